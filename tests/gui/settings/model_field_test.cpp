// The model field of the settings window and the first-run dialog: the service's models fetched for
// what is typed, the connection test, and a window that never waits for the service.

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/util/exit_joined_threads.h"
#include "gui/gui_fixture.h"
#include "gui/settings/settings_window.h"
#include "gui/startup/first_run_dialog.h"

namespace quorvel::gui::testing {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::Reply;

constexpr const char* kFetching = "正在获取模型列表…";
constexpr const char* kTesting = "正在测试连接…";

// A service that answers only when the test lets it, and says what it was asked.
class HeldService {
 public:
  ModelList models{{"deepseek-v4-flash", "deepseek-v4-pro"}, ""};
  ConnectionCheck check{ConnectionCheck::Verdict::works, "✅ 连接成功"};

  ModelCatalog catalog() {
    return {[state = state_, this](const ModelEndpoint& asked, const CancellationToken& token) {
              wait(*state, asked, token);
              return models;
            },
            [state = state_, this](const ModelEndpoint& asked, const CancellationToken& token) {
              wait(*state, asked, token);
              return check;
            }};
  }
  void answer() {
    const std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->changed.notify_all();
  }
  std::vector<ModelEndpoint> asked() const {
    const std::lock_guard lock(state_->mutex);
    return state_->asked;
  }
  bool saw_cancel() const {
    const std::lock_guard lock(state_->mutex);
    return state_->saw_cancel;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool saw_cancel = false;
    std::vector<ModelEndpoint> asked;
  };

  static void wait(State& state, const ModelEndpoint& asked, const CancellationToken& token) {
    std::unique_lock lock(state.mutex);
    state.asked.push_back(asked);
    while (!state.open && !token.cancelled()) state.changed.wait_for(lock, 5ms);
    state.saw_cancel = token.cancelled();
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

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
  // A window whose API windows ask `service_`.
  AgentGUI& window_asking_held_service(const std::string& model = "my-model") {
    return make_window(model,
                       [this](AgentGuiOptions& options) { options.model_catalog = service_.catalog(); });
  }
  SettingsWindow& open_settings(AgentGUI& window) {
    window._show_config();
    process_pending();
    return *window.findChild<SettingsWindow*>();
  }

  HeldService service_;
};

TEST_F(ModelFieldTest, TheRefreshButtonListsTheModelsForWhatIsTypedWithoutTheWindowWaiting) {
  AgentGUI& window = window_asking_held_service("my-model");
  SettingsWindow& settings = open_settings(window);
  ModelField& field = *settings.model_field();
  EXPECT_TRUE(field.combo()->isEditable());
  EXPECT_EQ(settings.model_entry()->text(), "my-model");
  settings.key_entry()->setText(QStringLiteral(" sk-typed "));
  settings.url_entry()->setText(QStringLiteral("http://127.0.0.1:9/v1/chat/completions "));

  field.refresh_button()->click();
  // The service has not answered, and the window goes on.
  EXPECT_EQ(field.status_label()->text(), kFetching);
  EXPECT_FALSE(field.refresh_button()->isEnabled());
  EXPECT_EQ(field.combo()->count(), 0);
  service_.answer();
  ASSERT_TRUE(process_until([&] { return settled(field); }));
  EXPECT_EQ(items_of(*field.combo()), QStringList({"deepseek-v4-flash", "deepseek-v4-pro"}));
  EXPECT_EQ(settings.model_entry()->text(), "my-model");
  EXPECT_EQ(field.status_label()->text(), "已获取 2 个模型");
  EXPECT_TRUE(field.refresh_button()->isEnabled());
  ASSERT_EQ(service_.asked().size(), 1u);
  EXPECT_EQ(service_.asked()[0].api_key, "sk-typed");
  EXPECT_EQ(service_.asked()[0].api_url, "http://127.0.0.1:9/v1/chat/completions");

  // Picked from the list, it is what Save takes.
  field.combo()->setCurrentIndex(1);
  EXPECT_EQ(settings.model_entry()->text(), "deepseek-v4-pro");
  settings.save();
  EXPECT_EQ(window.model_name(), "deepseek-v4-pro");
}

TEST_F(ModelFieldTest, OpeningTheListAsksAgainOnlyWhenTheKeyOrUrlChanged) {
  service_.answer();
  AgentGUI& window = window_asking_held_service();
  SettingsWindow& settings = open_settings(window);
  ModelField& field = *settings.model_field();
  field.combo()->showPopup();
  ASSERT_TRUE(process_until([&] { return field.combo()->count() == 2; }));
  field.combo()->hidePopup();
  field.combo()->showPopup();
  field.combo()->hidePopup();
  process_pending();
  EXPECT_EQ(service_.asked().size(), 1u);

  settings.key_entry()->setText(QStringLiteral("sk-other"));
  field.combo()->showPopup();
  ASSERT_TRUE(process_until([&] { return service_.asked().size() == 2 && settled(field); }));
  field.combo()->hidePopup();
  EXPECT_EQ(service_.asked()[1].api_key, "sk-other");
}

TEST_F(ModelFieldTest, AListForAKeyOrUrlNoLongerTypedIsNotOffered) {
  AgentGUI& window = window_asking_held_service();
  SettingsWindow& settings = open_settings(window);
  ModelField& field = *settings.model_field();
  field.refresh_button()->click();
  settings.url_entry()->setText(QStringLiteral("http://elsewhere/chat/completions"));
  service_.answer();
  ASSERT_TRUE(process_until([&] { return settled(field); }));
  EXPECT_EQ(field.combo()->count(), 0);
  EXPECT_EQ(field.status_label()->text(), "");
}

TEST_F(ModelFieldTest, WhatTheServiceSaidIsShownAndWithoutAUrlNothingIsAsked) {
  struct Case {
    const char* name;
    ModelList models;
    ConnectionCheck::Verdict verdict;
    const char* check_message;
    QString listed;
    QString checked;
  };
  const Case cases[] = {
      {"works",
       {{"a"}, ""},
       ConnectionCheck::Verdict::works,
       "✅ 连接成功：a 可以使用",
       "已获取 1 个模型",
       "✅ 连接成功：a 可以使用"},
      {"key refused",
       {{}, "❌ API Key 无效"},
       ConnectionCheck::Verdict::key_refused,
       "❌ API Key 无效",
       "❌ API Key 无效",
       "❌ API Key 无效"},
      {"lists nothing",
       {{}, ""},
       ConnectionCheck::Verdict::unreachable,
       "❌ 无法连接",
       "服务没有列出任何模型，请直接输入模型名称",
       "❌ 无法连接"},
  };
  service_.answer();
  AgentGUI& window = window_asking_held_service();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.models = c.models;
    service_.check.verdict = c.verdict;
    service_.check.message = c.check_message;
    SettingsWindow& settings = open_settings(window);
    ModelField& field = *settings.model_field();
    field.refresh_button()->click();
    ASSERT_TRUE(process_until([&] { return settled(field); }));
    EXPECT_EQ(field.status_label()->text(), c.listed);
    field.test_button()->click();
    EXPECT_FALSE(field.test_button()->isEnabled());
    ASSERT_TRUE(process_until([&] { return settled(field); }));
    EXPECT_EQ(field.status_label()->text(), c.checked);
    EXPECT_TRUE(field.test_button()->isEnabled());
    delete &settings;
  }

  const std::size_t asked = service_.asked().size();
  SettingsWindow& settings = open_settings(window);
  settings.url_entry()->setText(QStringLiteral("  "));
  settings.model_field()->refresh_button()->click();
  EXPECT_EQ(settings.model_field()->status_label()->text(), "请先填写 API URL");
  settings.model_field()->test_button()->click();
  EXPECT_EQ(settings.model_field()->status_label()->text(), "请先填写 API URL");
  process_pending();
  EXPECT_EQ(service_.asked().size(), asked);
}

TEST_F(ModelFieldTest, ClosingTheWindowEndsItsRequestsAndTheirLateResultsTouchNothing) {
  AgentGUI& window = window_asking_held_service();
  QPointer<SettingsWindow> settings = &open_settings(window);
  settings->model_field()->refresh_button()->click();
  settings->model_field()->test_button()->click();
  ASSERT_TRUE(process_until([&] { return service_.asked().size() == 2; }));
  delete settings.data();
  // Both requests have returned and posted what they had; nothing of it reaches a widget.
  join_threads_run_for_exit();
  process_pending();
  EXPECT_TRUE(service_.saw_cancel());
  EXPECT_TRUE(window.isVisible());
  SettingsWindow& again = open_settings(window);
  EXPECT_EQ(again.model_field()->combo()->count(), 0);
  EXPECT_EQ(again.model_field()->status_label()->text(), "");
}

TEST(FirstRunModelField, OpeningTheEmptyListFetchesTheModelsForTheTypedKeyAndOpensItWhenTheyCome) {
  quorvel::testing::TempDir dir;
  HeldService service;
  service.answer();
  auto dialogs = std::make_shared<ScriptedDialogs>();
  FirstRunDialog dialog(ModelEndpoint{"", "http://127.0.0.1:9/chat/completions", "deepseek-chat"}, dialogs,
                        dir.path() / "config.json", service.catalog());
  dialog.open_centred();
  dialog.key_entry()->setText(QStringLiteral("sk-first"));
  ModelField& field = *dialog.model_field();
  field.combo()->showPopup();
  ASSERT_TRUE(process_until([&] { return settled(field); }));
  EXPECT_EQ(items_of(*field.combo()), QStringList({"deepseek-v4-flash", "deepseek-v4-pro"}));
  EXPECT_TRUE(field.combo()->view()->isVisible());
  EXPECT_EQ(dialog.model_entry()->text(), "deepseek-chat");
  ASSERT_EQ(service.asked().size(), 1u);
  EXPECT_EQ(service.asked()[0].api_key, "sk-first");
  field.combo()->hidePopup();
}

// Against a service on loopback that serves the models resource as the chat-completions services do.
TEST_F(ModelFieldTest, TheServicesOwnModelsResourceFillsTheList) {
  AgentGUI& window = make_window("my-model");
  SettingsWindow& settings = open_settings(window);
  ModelField& field = *settings.model_field();
  server_.enqueue(
      Reply::json({{"object", "list"},
                   {"data",
                    {{{"id", "deepseek-v4-flash"}, {"object", "model"}, {"owned_by", "deepseek"}},
                     {{"id", "deepseek-v4-pro"}, {"object", "model"}, {"owned_by", "deepseek"}}}}}));
  field.refresh_button()->click();
  ASSERT_TRUE(process_until([&] { return settled(field); }));
  EXPECT_EQ(items_of(*field.combo()), QStringList({"deepseek-v4-flash", "deepseek-v4-pro"}));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "GET");
  EXPECT_EQ(server_.requests()[0].path, "/v1/models");
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer sk-test");
}

TEST_F(ModelFieldTest, TheConnectionTestSaysWhatTheServiceAnswered) {
  const std::function<Reply()> replies[] = {
      [] { return Reply::text("ok"); },
      [] {
        return Reply::json(
            {{"error", {{"message", "Authentication Fails"}, {"type", "authentication_error"}}}}, 401);
      },
      [] {
        return Reply::json({{"error", {{"message", "Model Not Exist"}, {"type", "invalid_request_error"}}}},
                           400);
      },
      [] { return Reply::raw(404, "Not Found"); },
  };
  AgentGUI& window = make_window("deepseek-v4-flash");
  SettingsWindow& settings = open_settings(window);
  ModelField& field = *settings.model_field();
  for (const auto& reply : replies) {
    // What the check itself says for this answer, asked once directly.
    server_.enqueue(reply());
    const std::string expected =
        check_connection({"sk-test", server_.url(), "deepseek-v4-flash"}, {}).message;
    ASSERT_FALSE(expected.empty());
    server_.enqueue(reply());
    field.test_button()->click();
    ASSERT_TRUE(process_until([&] { return settled(field); }));
    EXPECT_EQ(field.status_label()->text(), QString::fromStdString(expected));
    EXPECT_FALSE(field.status_label()->text().contains("sk-test"));
  }
}

}  // namespace
}  // namespace quorvel::gui::testing
