#include "gui/startup/first_run_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "core/config/app_config.h"
#include "gui/gui_fixture.h"
#include "gui/startup/login_window.h"
#include "gui/startup/startup_sequence.h"
#include "support/fake_key_store.h"
#include "support/temp_dir.h"

namespace quorvel::gui::testing {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_bytes;
using quorvel::testing::TempDir;

constexpr const char* kUrl = "https://api.deepseek.com/chat/completions";

class FirstRunDialogTest : public ::testing::Test {
 protected:
  FirstRunDialogTest() { dialog_->open_centred(); }

  fs::path config_file() const { return dir_.path() / "config.json"; }

  TempDir dir_;
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  // The placeholder key that calls for the dialog is never shown in it.
  std::unique_ptr<FirstRunDialog> dialog_ = std::make_unique<FirstRunDialog>(
      ModelEndpoint{"YOUR_API_KEY", kUrl, "deepseek-chat"}, dialogs_, config_file());
};

TEST_F(FirstRunDialogTest, OpensModalAndCentredWithTheStartUpUrlAndModel) {
  EXPECT_EQ(dialog_->windowTitle(), "配置 API");
  EXPECT_EQ(dialog_->width(), 450);
  EXPECT_GE(dialog_->height(), 350);
  EXPECT_EQ(dialog_->minimumSize(), dialog_->maximumSize());
  for (QWidget* control :
       std::initializer_list<QWidget*>{dialog_->key_entry(), dialog_->model_entry(),
                                       dialog_->confirm_button(), dialog_->cancel_button()}) {
    const QRect area(control->mapTo(dialog_.get(), QPoint(0, 0)), control->size());
    EXPECT_TRUE(dialog_->rect().contains(area));
  }
  EXPECT_TRUE(dialog_->isModal());
  const QRect screen = dialog_->screen()->geometry();
  EXPECT_EQ(dialog_->pos(), QPoint(screen.width() / 2 - 225, screen.height() / 2 - dialog_->height() / 2));
  EXPECT_EQ(dialog_->key_entry()->text(), "");
  EXPECT_EQ(dialog_->key_entry()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog_->url_entry()->text(), kUrl);
  EXPECT_EQ(dialog_->model_entry()->text(), "deepseek-chat");
  EXPECT_EQ(dialog_->focusWidget(), dialog_->key_entry());
}

TEST_F(FirstRunDialogTest, ReturnInEveryEntryConfirmsOnlyWithAKey) {
  for (QLineEdit* entry : {dialog_->key_entry(), dialog_->url_entry(), dialog_->model_entry()}) {
    SCOPED_TRACE(entry->objectName().toStdString());
    FirstRunDialog dialog(ModelEndpoint{"", kUrl, "m"}, dialogs_, config_file());
    dialog.open_centred();
    QLineEdit* text_field = dialog.findChild<QLineEdit*>(entry->objectName());
    // The model list's text field passes its focus to the list, which takes the keys.
    QWidget* same_entry = text_field->focusProxy() != nullptr ? text_field->focusProxy() : text_field;
    dialogs_->warnings.clear();
    dialog.key_entry()->setText(QStringLiteral("  \t "));
    QTest::keyClick(same_entry, Qt::Key_Return);
    ASSERT_EQ(dialogs_->warnings.size(), 1u);
    EXPECT_EQ(dialogs_->warnings[0],
              std::make_pair(QStringLiteral("警告"), QStringLiteral("请输入 API Key!")));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.confirmed());

    dialog.key_entry()->setText(QStringLiteral("sk-typed"));
    QTest::keyClick(same_entry, Qt::Key_Return);
    EXPECT_TRUE(dialog.confirmed());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialogs_->warnings.size(), 1u);
  }
}

TEST_F(FirstRunDialogTest, ConfirmHandsOnTheStrippedEntriesEmptyUrlAndModelIncluded) {
  dialog_->key_entry()->setText(QStringLiteral(" sk-密钥 "));
  dialog_->url_entry()->setText(QStringLiteral("   "));
  dialog_->model_entry()->setText(QStringLiteral("\tmy-model\n"));
  dialog_->confirm_button()->click();
  ASSERT_TRUE(dialog_->confirmed());
  const ModelEndpoint entries = dialog_->entries();
  EXPECT_EQ(entries.api_key, "sk-密钥");
  EXPECT_EQ(entries.api_url, "");
  EXPECT_EQ(entries.model_name, "my-model");
  EXPECT_TRUE(dialogs_->warnings.empty());
}

TEST_F(FirstRunDialogTest, ConfirmSavesWhatWasTypedToConfigJsonOwnerOnlyKeepingThePluginPaths) {
  save_config(config_file(), {{"", "http://old/chat/completions", "old"}, {"/opt/插件/a.py", "/opt/b"}});
  dialog_->key_entry()->setText(QStringLiteral(" sk-密钥 "));
  dialog_->url_entry()->setText(QStringLiteral("http://127.0.0.1:9/v1/chat/completions"));
  dialog_->model_entry()->setText(QStringLiteral("my-model"));
  dialog_->confirm_button()->click();
  ASSERT_TRUE(dialog_->confirmed());
  EXPECT_EQ(read_bytes(config_file()),
            config_text({{"sk-密钥", "http://127.0.0.1:9/v1/chat/completions", "my-model"},
                         {"/opt/插件/a.py", "/opt/b"}}));
  EXPECT_EQ(fs::status(config_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(dialogs_->errors.empty());
}

TEST_F(FirstRunDialogTest, AFailedSaveIsSaidAndTheTypedValuesStillServeThisRun) {
  dir_.write("not-a-directory", "");
  FirstRunDialog dialog(ModelEndpoint{"", kUrl, "m"}, dialogs_,
                        dir_.path() / "not-a-directory" / "config.json");
  dialog.open_centred();
  dialog.key_entry()->setText(QStringLiteral("sk-typed"));
  dialog.confirm();
  EXPECT_TRUE(dialog.confirmed());
  EXPECT_EQ(dialog.entries().api_key, "sk-typed");
  ASSERT_EQ(dialogs_->errors.size(), 1u);
  EXPECT_EQ(dialogs_->errors[0].first, "错误");
  EXPECT_TRUE(dialogs_->errors[0].second.startsWith("保存配置失败:\n"))
      << dialogs_->errors[0].second.toStdString();
  EXPECT_TRUE(dialogs_->errors[0].second.endsWith("\n本次运行仍使用输入的设置，下次启动时需要重新输入。"));
  EXPECT_FALSE(dialogs_->errors[0].second.contains("sk-typed"));
}

TEST_F(FirstRunDialogTest, CancelEscAndTheCloseButtonSayTheProgramQuitsAndCloseOnlyWhenAgreed) {
  const std::pair<QString, QString> question{QStringLiteral("退出"),
                                             QStringLiteral("未配置 API Key，程序将退出。\n确定要退出吗？")};
  const std::function<void(FirstRunDialog&)> ways[] = {
      [](FirstRunDialog& dialog) { dialog.cancel_button()->click(); },
      [](FirstRunDialog& dialog) { QTest::keyClick(dialog.key_entry(), Qt::Key_Escape); },
      [](FirstRunDialog& dialog) { dialog.close(); },
  };
  for (const auto& cancel : ways) {
    FirstRunDialog dialog(ModelEndpoint{"", kUrl, "m"}, dialogs_, config_file());
    dialog.open_centred();
    dialog.key_entry()->setText(QStringLiteral("sk-typed"));
    dialogs_->questions.clear();
    dialogs_->answer = [] { return false; };
    cancel(dialog);
    ASSERT_EQ(dialogs_->questions.size(), 1u);
    EXPECT_EQ(dialogs_->questions[0], question);
    EXPECT_TRUE(dialog.isVisible());

    dialogs_->answer = [] { return true; };
    cancel(dialog);
    EXPECT_EQ(dialogs_->questions.size(), 2u);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.confirmed());
  }
  EXPECT_FALSE(fs::exists(config_file()));
}

// Answers the start-up windows as they appear, polling from inside the loops they run. A window
// nobody answers is cancelled, so that a fault cannot leave a test waiting.
class StartupDriver {
 public:
  std::function<void(LoginWindow&)> on_login = [](LoginWindow& login) { login.close(); };
  std::function<void(FirstRunDialog&)> on_first_run = [](FirstRunDialog& dialog) { dialog.reject(); };
  int logins_seen = 0;
  int first_runs_seen = 0;

  StartupDriver() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(5);
  }

 private:
  void poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible()) continue;
      if (auto* login = qobject_cast<LoginWindow*>(widget);
          login && login->outcome() == LoginWindow::Outcome::open) {
        ++logins_seen;
        on_login(*login);
      } else if (auto* dialog = qobject_cast<FirstRunDialog*>(widget)) {
        ++first_runs_seen;
        on_first_run(*dialog);
      }
    }
  }

  QTimer timer_;
};

TEST(StartupGates, TheDialogAppearsOnlyForAMissingKeyAndItsEntriesReplaceTheStartUpValues) {
  const TempDir dir;
  const fs::path config = dir.path() / "config.json";
  auto dialogs = std::make_shared<ScriptedDialogs>();
  StartupSettings startup{{"YOUR_API_KEY", kUrl, "deepseek-chat"}};
  {
    StartupDriver driver;
    driver.on_first_run = [](FirstRunDialog& dialog) {
      dialog.key_entry()->setText(QStringLiteral(" sk-new "));
      dialog.url_entry()->setText(QStringLiteral("http://127.0.0.1:9/chat/completions"));
      dialog.confirm();
    };
    const std::optional<StartupSettings> confirmed = run_startup_gates(startup, config, dialogs);
    ASSERT_TRUE(confirmed.has_value());
    EXPECT_EQ(confirmed->endpoint.api_key, "sk-new");
    EXPECT_EQ(confirmed->endpoint.api_url, "http://127.0.0.1:9/chat/completions");
    EXPECT_EQ(confirmed->endpoint.model_name, "deepseek-chat");
    EXPECT_EQ(driver.logins_seen, 0);
  }
  {
    // What was confirmed above is saved; without it the dialog asks again.
    fs::remove(config);
    StartupDriver driver;
    EXPECT_FALSE(run_startup_gates(startup, config, dialogs).has_value());
    EXPECT_EQ(driver.first_runs_seen, 1);
  }
  {
    // A key at start-up opens no window at all.
    StartupDriver driver;
    startup.endpoint.api_key = "sk-start";
    const std::optional<StartupSettings> kept = run_startup_gates(startup, config, dialogs);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->endpoint.api_key, "sk-start");
    EXPECT_EQ(driver.first_runs_seen, 0);
  }
}

TEST(StartupGates, AKeyInTheKeyringIsEnoughAndASilentKeyringAsksForOne) {
  const TempDir dir;
  const fs::path config = dir.path() / "config.json";
  auto dialogs = std::make_shared<ScriptedDialogs>();
  auto keyring = std::make_shared<quorvel::testing::FakeKeyStore>();
  keyring->held = "sk-in-keyring";
  const StartupSettings startup{{"", kUrl, "deepseek-v4-flash"}};
  {
    StartupDriver driver;
    const std::optional<StartupSettings> passed = run_startup_gates(startup, config, dialogs, keyring);
    ASSERT_TRUE(passed.has_value());
    EXPECT_EQ(passed->endpoint.api_key, "sk-in-keyring");
    EXPECT_EQ(driver.first_runs_seen, 0);
  }
  {
    keyring->answers = false;
    StartupDriver driver;
    EXPECT_FALSE(run_startup_gates(startup, config, dialogs, keyring).has_value());
    EXPECT_EQ(driver.first_runs_seen, 1);
  }
}

TEST(StartupGates, ThePasswordGateComesFirstAndAFailedGateOpensNothingElse) {
  const TempDir dir;
  const fs::path config = dir.path() / "config.json";
  auto dialogs = std::make_shared<ScriptedDialogs>();
  const StartupSettings startup{{"", kUrl, "deepseek-chat"}, "pw"};
  {
    StartupDriver driver;
    EXPECT_FALSE(run_startup_gates(startup, config, dialogs).has_value());
    EXPECT_EQ(driver.logins_seen, 1);
    EXPECT_EQ(driver.first_runs_seen, 0);
  }
  {
    StartupDriver driver;
    driver.on_login = [](LoginWindow& login) {
      login.password_entry()->setText(QStringLiteral("pw"));
      login.verify_password();
    };
    driver.on_first_run = [](FirstRunDialog& dialog) {
      dialog.key_entry()->setText(QStringLiteral("sk-1"));
      dialog.confirm();
    };
    const std::optional<StartupSettings> passed = run_startup_gates(startup, config, dialogs);
    ASSERT_TRUE(passed.has_value());
    EXPECT_EQ(passed->endpoint.api_key, "sk-1");
    EXPECT_EQ(driver.logins_seen, 1);
    EXPECT_EQ(driver.first_runs_seen, 1);
  }
}

TEST(StartupGates, TheDialogAsksOnlyWhenNeitherTheEnvironmentNorConfigJsonHoldsAKeyAndShowsTheSavedValues) {
  struct Case {
    const char* name;
    const char* start_up_key;
    std::optional<std::string> config;  // config.json's text; none: no file
    bool asks;
  };
  const Case cases[] = {
      {"key in the environment", "sk-env", std::nullopt, false},
      {"key in the environment, none saved", "sk-env", R"({"api_key": ""})", false},
      {"key saved, none in the environment", "", R"({"api_key": "sk-saved"})", false},
      {"key saved, placeholder in the environment", "YOUR_API_KEY", R"({"api_key": "sk-saved"})", false},
      {"no key anywhere", "", std::nullopt, true},
      {"empty key saved", "", R"({"api_key": "", "api_url": "http://saved/chat/completions"})", true},
      {"placeholder saved", "", R"({"api_key": "YOUR_API_KEY", "model_name": "saved-model"})", true},
      {"config.json unreadable", "", "{not json", true},
      // A server on this machine takes no key.
      {"local server saved without a key", "",
       R"({"api_key": "", "api_url": "http://127.0.0.1:11434/v1/chat/completions"})", false},
      {"known service saved without a key", "",
       R"({"api_key": "", "api_url": "https://api.moonshot.cn/v1/chat/completions"})", true},
  };
  auto dialogs = std::make_shared<ScriptedDialogs>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const fs::path config = dir.path() / "config.json";
    if (c.config) dir.write("config.json", *c.config);
    ModelEndpoint shown;
    StartupDriver driver;
    driver.on_first_run = [&shown](FirstRunDialog& dialog) {
      shown = dialog.entries();
      dialog.key_entry()->setText(QStringLiteral("sk-typed"));
      dialog.confirm();
    };
    const std::optional<StartupSettings> settings =
        run_startup_gates(StartupSettings{{c.start_up_key, kUrl, "deepseek-chat"}}, config, dialogs);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(driver.first_runs_seen, c.asks ? 1 : 0);
    if (!c.asks) {
      // The main window lays config.json over these, as it always did.
      EXPECT_EQ(settings->endpoint.api_key, c.start_up_key);
      EXPECT_EQ(read_bytes(config), c.config.value_or(""));
      continue;
    }
    // The saved URL and model stand in the entries; the key entry is empty.
    ModelEndpoint saved{"", kUrl, "deepseek-chat"};
    load_config(config, saved);
    EXPECT_EQ(shown.api_key, "");
    EXPECT_EQ(shown.api_url, saved.api_url);
    EXPECT_EQ(shown.model_name, saved.model_name);
    EXPECT_EQ(settings->endpoint.api_key, "sk-typed");
    EXPECT_EQ(settings->endpoint.api_url, saved.api_url);
    ModelEndpoint written;
    load_config(config, written);
    EXPECT_EQ(written.api_key, "sk-typed");
    EXPECT_EQ(written.api_url, saved.api_url);
    EXPECT_EQ(written.model_name, saved.model_name);
  }
}

}  // namespace
}  // namespace quorvel::gui::testing
