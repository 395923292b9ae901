#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "core/permissions/permission_store.h"
#include "core/permissions/tool_gate.h"
#include "gui/chat_view/input_box.h"
#include "gui/conversation/approval_card.h"
#include "gui/gui_fixture.h"
#include "gui/settings/permissions_window.h"
#include "gui/turn_view.h"
#include "support/test_plugins.h"

namespace quorvel::gui::testing {
namespace {

using quorvel::testing::Reply;

class ApprovalTest : public GuiTest {
 protected:
  // A window whose one tool, "write_note", writes notes.txt: its side effect shows whether it ran.
  AgentGUI& make_window_with_note_tool(const std::string& mode) {
    dir_.write("permissions.json", R"({"mode": ")" + mode + R"(", "rules": {}})");
    dir_.write("plugins/note_plugin.py", "");
    tools_.plugins_dir = dir_.path() / "plugins";
    const std::filesystem::path notes = notes_file();
    tools_.modules["plugins.note_plugin"] = {{quorvel::testing::plugin_member("NotePlugin", [notes] {
      ToolSet set;
      set.add({"write_note",
               "写笔记",
               {Param::string("text")},
               [notes](const ToolArgs& args) {
                 std::ofstream(notes) << args.text("text");
                 return Json("written");
               }},
              ToolEffect::reads());
      return std::make_shared<quorvel::testing::ToolsPlugin>("Note Plugin", set);
    })}};
    return make_window("deepseek-chat", [this](AgentGuiOptions& options) {
      options.engine.plugin_environment = tools_.environment();
    });
  }

  std::filesystem::path notes_file() const { return dir_.path() / "notes.txt"; }
  PermissionSettings saved_permissions() const {
    return read_permissions_file(dir_.path() / "permissions.json").settings;
  }

  // The model asks for one write_note call, then answers "done".
  void script_one_call(const std::string& text) {
    server_.enqueue(Reply::tool_calls(
        Json::array({quorvel::testing::tool_call("c1", "write_note", Json{{"text", text}})})));
    // The answer without tool calls is asked for again as a stream.
    server_.enqueue(Reply::text("done"));
    server_.enqueue(Reply::sse_pieces({"done"}));
  }

  static void send(AgentGUI& window, const QString& text) {
    QTest::keyClicks(window.user_input(), text);
    QTest::keyClick(window.user_input(), Qt::Key_Return);
    process_pending();
  }

  static ApprovalCard* wait_for_card(AgentGUI& window) {
    ApprovalCard* card = nullptr;
    process_until([&] { return (card = window.findChild<ApprovalCard*>()) != nullptr; });
    return card;
  }

  // What the model was told about call c1 in the request after the one, `asked`, that asked for it.
  std::optional<std::string> tool_result_sent(std::size_t asked) const {
    const auto requests = server_.requests();
    if (requests.size() <= asked + 1) return std::nullopt;
    const Json body = requests[asked + 1].json();
    for (const Json& message : body["messages"]) {
      if (message["role"] == "tool" && message["tool_call_id"] == "c1")
        return message["content"].get<std::string>();
    }
    return std::nullopt;
  }

  quorvel::testing::PluginFixture tools_;
};

enum class Answer { enter, escape, allow_conversation_button, allow_always_button };

struct AnswerCase {
  const char* name;
  Answer answer;
  bool runs;
  const char* status;
  std::map<std::string, PermissionRule> saved_rules;
};

TEST_F(ApprovalTest, TheCardAsksAndItsAnswerHolds) {
  const AnswerCase cases[] = {
      {"Enter allows once", Answer::enter, true, "✅ 已允许（仅此一次）", {}},
      {"Esc denies", Answer::escape, false, "❌ 已拒绝", {}},
      {"allowed for the conversation", Answer::allow_conversation_button, true, "✅ 已允许（本次对话）", {}},
      {"always allowed",
       Answer::allow_always_button,
       true,
       "✅ 已允许（始终）",
       {{"write_note", PermissionRule::allow}}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(notes_file());
    const std::size_t asked = server_.requests().size();
    script_one_call("note of " + std::string(c.name));
    AgentGUI& window = make_window_with_note_tool("all");
    send(window, QStringLiteral("write a note"));

    ApprovalCard* card = wait_for_card(window);
    ASSERT_NE(card, nullptr);
    // The card stands in the call's step, in sight.
    TurnColumn* column = column_in(rows(window)[2]);
    ASSERT_NE(column, nullptr);
    const std::vector<ToolStepView*> steps = parts_of<ToolStepView>(*column);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(card->parentWidget(), steps[0]);
    process_pending();
    EXPECT_TRUE(shown_whole(*window.chat_area(), *card));
    EXPECT_TRUE(card->findChild<QLabel*>(QStringLiteral("approvalTitle"))->text().contains("write_note"));
    EXPECT_TRUE(card->findChild<QLabel*>(QStringLiteral("approvalPlugin"))->text().contains("Note Plugin"));
    EXPECT_TRUE(card->arguments_view()->toPlainText().contains(
        QString::fromStdString("note of " + std::string(c.name))));
    // Nothing runs while the card waits.
    process_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(notes_file()));
    EXPECT_EQ(server_.requests().size(), asked + 1);

    switch (c.answer) {
      case Answer::enter:
        QTest::keyClick(card, Qt::Key_Return);
        break;
      case Answer::escape:
        QTest::keyClick(card, Qt::Key_Escape);
        break;
      case Answer::allow_conversation_button:
        card->button(ApprovalDecision::allow_conversation)->click();
        break;
      case Answer::allow_always_button:
        card->button(ApprovalDecision::allow_always)->click();
        break;
    }
    finish_turns(window);

    EXPECT_EQ(std::filesystem::exists(notes_file()), c.runs);
    EXPECT_EQ(tool_result_sent(asked), c.runs ? std::string("written") : std::string(kDeniedToolResult));
    // The answer comes below the step; the card has made way for the decision.
    ASSERT_EQ(rows(window).size(), 3u);
    EXPECT_EQ(described(*column).back(), "text: done");
    EXPECT_EQ(card->status_label()->text(), QString::fromUtf8(c.status));
    EXPECT_TRUE(card->isHidden());
    ASSERT_NE(steps[0]->decision_label(), nullptr);
    EXPECT_EQ(steps[0]->decision_label()->text(), QString::fromUtf8(c.status));
    EXPECT_EQ(steps[0]->state(), c.runs ? ToolStepView::State::succeeded : ToolStepView::State::failed);
    for (const ApprovalDecision decision :
         {ApprovalDecision::allow_once, ApprovalDecision::allow_conversation, ApprovalDecision::allow_always,
          ApprovalDecision::deny}) {
      EXPECT_FALSE(card->button(decision)->isEnabled());
    }
    EXPECT_EQ(saved_permissions().rules, c.saved_rules);
    // Later keys change nothing.
    QTest::keyClick(card, Qt::Key_Escape);
    EXPECT_EQ(card->status_label()->text(), QString::fromUtf8(c.status));
    windows_.clear();
  }
}

TEST_F(ApprovalTest, ABrokenPermissionsFileShowsABannerAndEveryCallAsks) {
  script_one_call("note under a typo");
  AgentGUI& window = make_window_with_note_tool("atuo");
  auto* banner = window.findChild<QLabel*>(QStringLiteral("permissionsBanner"));
  ASSERT_NE(banner, nullptr);
  const std::string file = (dir_.path() / "permissions.json").string();
  EXPECT_EQ(banner->text().toStdString(),
            "⚠️ 工具权限文件 " + file +
                R"( 有误（mode 必须是 "auto"、"dangerous" 或 "all"，而不是 "atuo"）。)"
                "在修正之前，每次调用工具都会先询问你；文件保持原样。");
  ASSERT_TRUE(banner->isVisible());
  const QRect shown(banner->mapTo(&window, QPoint(0, 0)), banner->size());
  EXPECT_TRUE(window.rect().contains(shown));
  EXPECT_GT(shown.height(), 0);
  EXPECT_EQ(background_of(banner), QColor(QStringLiteral("#fff3cd")));
  if (const QByteArray shots = qgetenv("QUORVEL_SHOTS_DIR"); !shots.isEmpty())
    window.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/permissions_banner.png"));

  send(window, QStringLiteral("write a note"));
  ApprovalCard* card = wait_for_card(window);
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(std::filesystem::exists(notes_file()));
  QTest::keyClick(card, Qt::Key_Escape);
}

TEST_F(ApprovalTest, LongValuesAreFoldedUntilUnfolded) {
  const std::string long_text(450, 'x');
  const Json arguments{{"text", long_text}, {"count", 3}};
  const QString folded = approval_arguments_text(arguments, true);
  EXPECT_TRUE(folded.contains(QString(200, 'x') + QStringLiteral("…")));
  EXPECT_FALSE(folded.contains(QString(201, 'x')));
  EXPECT_TRUE(folded.contains(QStringLiteral("\"count\": 3")));

  const Fonts fonts;
  ApprovalCard card({"write_note", "Note Plugin", arguments}, fonts, [](ApprovalDecision d) { return d; });
  EXPECT_EQ(card.arguments_view()->toPlainText(), folded);
  ASSERT_NE(card.unfold_button(), nullptr);
  card.unfold_button()->click();
  EXPECT_TRUE(card.arguments_view()->toPlainText().contains(QString::fromStdString(long_text)));
  card.unfold_button()->click();
  EXPECT_EQ(card.arguments_view()->toPlainText(), folded);

  ApprovalCard short_card({"write_note", "", Json{{"text", "短"}}}, fonts,
                          [](ApprovalDecision d) { return d; });
  EXPECT_EQ(short_card.unfold_button(), nullptr);
}

TEST_F(ApprovalTest, AnAbortWhileTheCardWaitsDenies) {
  script_one_call("never");
  AgentGUI& window = make_window_with_note_tool("all");
  send(window, QStringLiteral("write a note"));
  ApprovalCard* card = wait_for_card(window);
  ASSERT_NE(card, nullptr);

  dialogs_->answer = [] { return true; };
  window._send_or_abort();
  finish_turns(window);

  EXPECT_FALSE(std::filesystem::exists(notes_file()));
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(card->answered());
  EXPECT_EQ(card->status_label()->text(), QStringLiteral("❌ 已拒绝"));
  EXPECT_FALSE(card->button(ApprovalDecision::allow_once)->isEnabled());
  ASSERT_EQ(rows(window).size(), 3u);
  TurnColumn* column = column_in(rows(window)[2]);
  ASSERT_NE(column, nullptr);
  const std::vector<ToolStepView*> steps = parts_of<ToolStepView>(*column);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(card->parentWidget(), steps[0]);
  EXPECT_EQ(steps[0]->state(), ToolStepView::State::interrupted);
  EXPECT_EQ(steps[0]->status_label()->text(), QStringLiteral("⏹ 已中断"));
  EXPECT_EQ(described(*column).back(), "text: [已中断]");
}

TEST_F(ApprovalTest, ClosingTheWindowWhileTheCardWaitsDenies) {
  script_one_call("never");
  AgentGUI& window = make_window_with_note_tool("all");
  send(window, QStringLiteral("write a note"));
  ASSERT_NE(wait_for_card(window), nullptr);
  const std::weak_ptr<AgentEngine> engine = window.engine();

  windows_.clear();
  // The worker holds the engine until it returns.
  EXPECT_TRUE(process_until([&] { return engine.expired(); }));
  EXPECT_FALSE(std::filesystem::exists(notes_file()));
}

TEST_F(ApprovalTest, ThePermissionsWindowChangesRulesAndRestoresDefaults) {
  AgentGUI& window = make_window_with_note_tool("auto");
  window._show_permissions();
  auto* permissions = window.findChild<PermissionsWindow*>();
  ASSERT_NE(permissions, nullptr);
  EXPECT_EQ(permissions->windowTitle(), QStringLiteral("🛡️ 工具权限"));
  EXPECT_TRUE(permissions->mode_buttons()->button(0)->isChecked());
  QComboBox* combo = permissions->rule_combo("write_note");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentIndex(), 0);

  combo->setCurrentIndex(3);
  permissions->mode_buttons()->button(1)->click();
  EXPECT_EQ(saved_permissions(),
            (PermissionSettings{PermissionMode::dangerous, {{"write_note", PermissionRule::deny}}}));
  EXPECT_EQ(window.permissions()->settings(), saved_permissions());
  EXPECT_TRUE(permissions->sandbox_buttons()->button(0)->isChecked());
  EXPECT_EQ(permissions->sandbox_buttons()->button(1)->text(), QStringLiteral("严格（只能写入工作区）"));
  permissions->sandbox_buttons()->button(1)->click();
  EXPECT_EQ(saved_permissions().sandbox, SandboxLevel::strict);
  EXPECT_EQ(saved_permissions().mode, PermissionMode::dangerous);
  permissions->sandbox_buttons()->button(0)->click();

  combo->setCurrentIndex(0);
  EXPECT_TRUE(saved_permissions().rules.empty());
  combo->setCurrentIndex(2);

  dialogs_->answer = [] { return false; };
  permissions->reset_button()->click();
  EXPECT_EQ(saved_permissions(),
            (PermissionSettings{PermissionMode::dangerous, {{"write_note", PermissionRule::ask}}}));

  dialogs_->answer = [] { return true; };
  permissions->reset_button()->click();
  EXPECT_EQ(dialogs_->questions.size(), 2u);
  EXPECT_EQ(saved_permissions(), PermissionSettings{});
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_TRUE(permissions->mode_buttons()->button(0)->isChecked());
  permissions->close();
}

}  // namespace
}  // namespace quorvel::gui::testing
