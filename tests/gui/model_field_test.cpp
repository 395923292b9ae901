// The model field of the settings window and the first-run dialog: the service's models fetched for
// what is typed, the connection test, and a window that never waits for the service.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <string>
#include <vector>

#include "core/util/exit_joined_threads.h"
#include "gui/settings/settings_window.h"
#include "gui/startup/first_run_dialog.h"
#include "gui_fixture.h"

namespace quorvel::gui::testing {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::Reply;

constexpr const char* kFetching = "正在获取模型列表…";
constexpr const char* kTesting = "正在测试连接…";

Reply model_list(const std::vector<std::string>& ids) {
  Json data = Json::array();
  for (const std::string& id : ids)
    data.push_back({{"id", id}, {"object", "model"}, {"owned_by", "deepseek"}});
  return Reply::json({{"object", "list"}, {"data", data}});
}

QStringList items_of(const QComboBox& combo) {
  QStringList items;
  for (int i = 0; i < combo.count(); ++i) items << combo.itemText(i);
  return items;
}

bool settled(const ModelField& field) {
  const QString status = field.status_label()->text();
  return status != kFetching && status != kTesting;
}

class ModelFieldTest : public GuiTest {
 protected:
  SettingsWindow& open_settings(AgentGUI& window) {
    window._show_config();
    process_pending();
    return *window.findChild<SettingsWindow*>();
  }
};

TEST_F(ModelFieldTest, TheRefreshButtonFillsTheListWithTheServiceModelsAndKeepsWhatIsTyped) {
  AgentGUI& window = make_window("my-model");
  SettingsWindow& settings = open_settings(window);
  ModelField& field = *settings.model_field();
  EXPECT_TRUE(field.combo()->isEditable());
  EXPECT_EQ(settings.model_entry()->text(), "my-model");

  server_.enqueue(model_list({"deepseek-v4-flash", "deepseek-v4-pro"}).delay_headers(200ms));
  field.refresh_button()->click();
  // The click returned before the service answered: the window goes on meanwhile.
  EXPECT_EQ(field.status_label()->text(), kFetching);
  EXPECT_FALSE(field.refresh_button()->isEnabled());
  ASSERT_TRUE(process_until([&] { return settled(field); }));
  EXPECT_EQ(items_of(*field.combo()), QStringList({"deepseek-v4-flash", "deepseek-v4-pro"}));
  EXPECT_EQ(settings.model_entry()->text(), "my-model");
  EXPECT_EQ(field.status_label()->text(), "已获取 2 个模型");
  EXPECT_TRUE(field.refresh_button()->isEnabled());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "GET");
  EXPECT_EQ(server_.requests()[0].path, "/v1/models");
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer sk-test");

  // Picked from the list, it is what Save takes.
  field.combo()->setCurrentIndex(1);
  EXPECT_EQ(settings.model_entry()->text(), "deepseek-v4-pro");
}

TEST_F(ModelFieldTest, OpeningTheListAsksForTheKeyAndUrlTypedNowAndOnlyWhenTheyChanged) {
  AgentGUI& window = make_window();
  SettingsWindow& settings = open_settings(window);
  ModelField& field = *settings.model_field();
  settings.key_entry()->setText(QStringLiteral(" sk-typed "));
  server_.enqueue(model_list({"a"}));
  field.combo()->showPopup();
  ASSERT_TRUE(process_until([&] { return field.combo()->count() == 1; }));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer sk-typed");
  field.combo()->hidePopup();

  // Same key and URL: the list is already there.
  field.combo()->showPopup();
  field.combo()->hidePopup();
  process_pending();
  EXPECT_EQ(server_.requests().size(), 1u);

  settings.key_entry()->setText(QStringLiteral("sk-other"));
  server_.enqueue(model_list({"b", "c"}));
  field.combo()->showPopup();
  ASSERT_TRUE(process_until([&] { return field.combo()->count() == 2; }));
  field.combo()->hidePopup();
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[1].header("Authorization"), "Bearer sk-other");
}

TEST_F(ModelFieldTest, WithoutAUrlNothingIsAskedAndTheFieldSaysWhy) {
  AgentGUI& window = make_window();
  SettingsWindow& settings = open_settings(window);
  settings.url_entry()->setText(QStringLiteral("  "));
  settings.model_field()->refresh_button()->click();
  settings.model_field()->test_button()->click();
  EXPECT_EQ(settings.model_field()->status_label()->text(), "请先填写 API URL");
  process_pending();
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ModelFieldTest, TheConnectionTestSaysWhatTheServiceAnswered) {
  struct Case {
    const char* name;
    std::function<Reply()> reply;
  };
  const Case cases[] = {
      {"works", [] { return Reply::text("ok"); }},
      {"key refused",
       [] {
         return Reply::json(
             {{"error", {{"message", "Authentication Fails"}, {"type", "authentication_error"}}}}, 401);
       }},
      {"model unknown",
       [] {
         return Reply::json({{"error", {{"message", "Model Not Exist"}, {"type", "invalid_request_error"}}}},
                            400);
       }},
      {"url wrong", [] { return Reply::raw(404, "Not Found"); }},
      {"dropped", [] { return Reply::drop(); }},
  };
  AgentGUI& window = make_window("deepseek-v4-flash");
  SettingsWindow& settings = open_settings(window);
  ModelField& field = *settings.model_field();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What the check itself says for this answer, asked once directly.
    server_.enqueue(c.reply());
    const std::string expected =
        check_connection({"sk-test", server_.url(), "deepseek-v4-flash"}, {}).message;
    ASSERT_FALSE(expected.empty());
    server_.enqueue(c.reply());
    field.test_button()->click();
    EXPECT_EQ(field.status_label()->text(), kTesting);
    EXPECT_FALSE(field.test_button()->isEnabled());
    ASSERT_TRUE(process_until([&] { return settled(field); }));
    EXPECT_EQ(field.status_label()->text(), QString::fromStdString(expected));
    EXPECT_FALSE(field.status_label()->text().contains("sk-test"));
    EXPECT_TRUE(field.test_button()->isEnabled());
  }
}

TEST_F(ModelFieldTest, AResultThatArrivesAfterTheWindowClosedIsDropped) {
  AgentGUI& window = make_window();
  QPointer<SettingsWindow> settings = &open_settings(window);
  server_.enqueue(model_list({"late"}).delay_headers(300ms));
  server_.enqueue(Reply::text("late").delay_headers(300ms));
  settings->model_field()->refresh_button()->click();
  settings->model_field()->test_button()->click();
  ASSERT_TRUE(process_until([&] { return server_.requests().size() == 2; }));
  delete settings.data();
  // Both requests have ended and posted whatever they had; nothing of it reaches a widget.
  join_threads_run_for_exit();
  process_pending();
  EXPECT_TRUE(window.isVisible());
  // A window opened afterwards starts clean.
  SettingsWindow& again = open_settings(window);
  EXPECT_EQ(again.model_field()->combo()->count(), 0);
  EXPECT_EQ(again.model_field()->status_label()->text(), "");
}

TEST(FirstRunModelField, OpeningTheListFetchesTheModelsForTheTypedKeyAndOpensItWhenTheyCome) {
  quorvel::testing::TempDir dir;
  quorvel::testing::ScriptedChatServer server;
  auto dialogs = std::make_shared<ScriptedDialogs>();
  FirstRunDialog dialog(ModelEndpoint{"", server.url(), "deepseek-chat"}, dialogs,
                        dir.path() / "config.json");
  dialog.open_centred();
  dialog.key_entry()->setText(QStringLiteral("sk-first"));
  ModelField& field = *dialog.model_field();
  server.enqueue(model_list({"deepseek-v4-flash", "deepseek-v4-pro"}));
  field.combo()->showPopup();
  ASSERT_TRUE(process_until([&] { return settled(field); }));
  EXPECT_EQ(items_of(*field.combo()), QStringList({"deepseek-v4-flash", "deepseek-v4-pro"}));
  EXPECT_EQ(dialog.model_entry()->text(), "deepseek-chat");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer sk-first");
  field.combo()->hidePopup();

  server.enqueue(Reply::text("ok"));
  field.test_button()->click();
  ASSERT_TRUE(process_until([&] { return settled(field); }));
  EXPECT_FALSE(field.status_label()->text().isEmpty());
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace quorvel::gui::testing
