// "保存到系统钥匙串" in the first-run dialog and the settings window, against a keyring in memory; the
// real keyring is tested on a private session bus in tests/keyring.

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/util/json.h"
#include "gui/gui_fixture.h"
#include "gui/settings/settings_window.h"
#include "gui/startup/first_run_dialog.h"
#include "support/fake_key_store.h"
#include "support/temp_dir.h"

namespace quorvel::gui::testing {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::FakeKeyStore;

constexpr const char* kUrl = "https://api.deepseek.com/chat/completions";

Json file_json(const fs::path& file) {
  std::ifstream in(file);
  return Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

bool lies_inside(const QWidget& control, const QWidget& window) {
  const QRect area(control.mapTo(&window, QPoint(0, 0)), control.size());
  return window.rect().contains(area) && control.isVisible();
}

class KeyringChoiceTest : public GuiTest {
 protected:
  fs::path config_file() const { return dir_.path() / "config.json"; }

  std::unique_ptr<FirstRunDialog> open_dialog() {
    auto dialog = std::make_unique<FirstRunDialog>(ModelEndpoint{"", kUrl, "deepseek-v4-flash"}, dialogs_,
                                                   config_file(), ModelCatalog{}, keyring_);
    dialog->open_centred();
    process_pending();
    return dialog;
  }

  SettingsWindow& open_settings(AgentGUI& window) {
    window._show_config();
    process_pending();
    return *window.findChild<SettingsWindow*>();
  }

  std::shared_ptr<FakeKeyStore> keyring_ = std::make_shared<FakeKeyStore>();
};

TEST_F(KeyringChoiceTest, TheFirstRunDialogOffersTheKeyringUntickedAndKeepsTheKeyOutOfTheFile) {
  const auto dialog = open_dialog();
  QCheckBox* box = dialog->keyring_box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "保存到系统钥匙串");
  EXPECT_FALSE(box->isChecked());
  EXPECT_TRUE(lies_inside(*box, *dialog));
  EXPECT_TRUE(lies_inside(*dialog->confirm_button(), *dialog));
  // Below the key, above the URL.
  EXPECT_GT(box->mapTo(dialog.get(), QPoint()).y(), dialog->key_entry()->mapTo(dialog.get(), QPoint()).y());
  EXPECT_LT(box->mapTo(dialog.get(), QPoint()).y(), dialog->url_entry()->mapTo(dialog.get(), QPoint()).y());

  box->setChecked(true);
  dialog->key_entry()->setText(QStringLiteral("sk-secret"));
  dialog->confirm();
  EXPECT_TRUE(dialog->confirmed());
  EXPECT_EQ(dialog->entries().api_key, "sk-secret");
  EXPECT_EQ(keyring_->held, std::optional<std::string>("sk-secret"));
  EXPECT_EQ(file_json(config_file()).at("api_key"), "");
  EXPECT_TRUE(dialogs_->warnings.empty());
}

TEST_F(KeyringChoiceTest, ASilentKeyringIsToldAndTheKeyGoesToTheFile) {
  keyring_->answers = false;
  const auto dialog = open_dialog();
  dialog->keyring_box()->setChecked(true);
  dialog->key_entry()->setText(QStringLiteral("sk-secret"));
  dialog->confirm();
  EXPECT_TRUE(dialog->confirmed());
  EXPECT_EQ(file_json(config_file()).at("api_key"), "sk-secret");
  ASSERT_EQ(dialogs_->warnings.size(), 1u);
  EXPECT_EQ(dialogs_->warnings[0].second,
            "无法保存到系统钥匙串：The name org.freedesktop.secrets was not provided\nAPI Key 已保存到 "
            "config.json。");
}

TEST_F(KeyringChoiceTest, WithoutAKeyringNothingIsOffered) {
  FirstRunDialog dialog(ModelEndpoint{"", kUrl, "m"}, dialogs_, config_file());
  EXPECT_EQ(dialog.keyring_box(), nullptr);
  AgentGUI& window = make_window();
  EXPECT_EQ(open_settings(window).keyring_box(), nullptr);
}

TEST_F(KeyringChoiceTest, TheWindowUsesTheKeyringsKeyAndTheSettingsMoveItBackToTheFile) {
  std::ofstream(config_file()) << Json{
      {"api_key", ""},
      {"api_url", server_.url()},
      {"model_name", "m"},
      {"custom_plugin_paths",
       Json::array()}}.dump();
  keyring_->held = "sk-in-keyring";
  AgentGUI& window = make_window("m", [this](AgentGuiOptions& options) { options.key_store = keyring_; });
  EXPECT_EQ(window.api_key(), "sk-in-keyring");
  EXPECT_TRUE(window.key_in_keyring());

  SettingsWindow& settings = open_settings(window);
  ASSERT_NE(settings.keyring_box(), nullptr);
  EXPECT_TRUE(settings.keyring_box()->isChecked());
  EXPECT_TRUE(lies_inside(*settings.keyring_box(), settings));
  EXPECT_TRUE(lies_inside(*settings.save_button(), settings));
  EXPECT_EQ(settings.key_entry()->text(), "sk-in-keyring");

  settings.keyring_box()->setChecked(false);
  settings.save();
  process_pending();
  EXPECT_EQ(file_json(config_file()).at("api_key"), "sk-in-keyring");
  EXPECT_FALSE(keyring_->held.has_value());
  EXPECT_FALSE(window.key_in_keyring());

  // And into the keyring again: a later save of the plugin list keeps it out of the file.
  SettingsWindow& again = open_settings(window);
  EXPECT_FALSE(again.keyring_box()->isChecked());
  again.keyring_box()->setChecked(true);
  again.save();
  process_pending();
  EXPECT_EQ(keyring_->held, std::optional<std::string>("sk-in-keyring"));
  EXPECT_TRUE(window._save_config());
  EXPECT_EQ(file_json(config_file()).at("api_key"), "");
}

}  // namespace
}  // namespace quorvel::gui::testing
