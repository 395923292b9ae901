// Turns taken again in the window: a message edited in place, an answer regenerated, and the
// versions of a message switched with "‹ n/m ›".
#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/history/conversation_recorder.h"
#include "core/history/history_store.h"
#include "gui/chat_view/branch_bar.h"
#include "gui/chat_view/input_box.h"
#include "gui/chat_view/turn_column.h"
#include "gui/gui_fixture.h"
#include "gui/turn_view.h"
#include "support/test_plugins.h"

namespace quorvel::gui::testing {
namespace {

using quorvel::testing::Reply;
namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether `widget` lies whole inside the chat's viewport.
bool inside_viewport(const ChatArea& chat, const QWidget& widget) {
  const QRect in_viewport(widget.mapTo(chat.viewport(), QPoint(0, 0)), widget.size());
  return widget.isVisible() && chat.viewport()->rect().contains(in_viewport);
}

class BranchesTest : public GuiTest {
 protected:
  // A window that keeps its conversations in the test's store; its one tool, "write_file", appends to
  // a real file, and permissions.json lets it run without asking.
  AgentGUI& make_branch_window() {
    dir_.write("permissions.json", R"({"mode": "auto", "rules": {"write_file": "allow"}})");
    dir_.write("plugins/file_plugin.py", "");
    tools_.plugins_dir = dir_.path() / "plugins";
    const fs::path file = written_file();
    tools_.modules["plugins.file_plugin"] = {{quorvel::testing::plugin_member("FilePlugin", [file] {
      ToolSet set;
      set.add({"write_file",
               "写文件",
               {Param::string("content")},
               [file](const ToolArgs& args) {
                 std::ofstream(file, std::ios::app) << args.text("content");
                 return Json("✅ 已写入");
               }},
              ToolEffect::changes());
      return std::make_shared<quorvel::testing::ToolsPlugin>("File Plugin", set);
    })}};
    return make_window("deepseek-chat", [this](AgentGuiOptions& options) {
      options.engine.plugin_environment = tools_.environment();
      options.history = store_;
      options.engine.make_history_recorder = [store = store_](const std::string& model) {
        return std::make_shared<history::ConversationRecorder>(store, model);
      };
    });
  }

  fs::path written_file() const { return dir_.path() / "poem.txt"; }

  // The rows that say something, "你: …" and "Agent: …", with " n/m" where the row has versions.
  std::vector<std::string> shown(const AgentGUI& window) const {
    std::vector<std::string> lines;
    for (MessageRow* row : rows(window)) {
      if (row->branch_bar() == nullptr) continue;
      std::string line =
          (row->role() == BubbleRole::user ? "你: " : "Agent: ") + text_of(row->content()).toStdString();
      // A turn that ran a tool is a column: its answer is the last text.
      if (const auto* column = qobject_cast<const TurnColumn*>(row->content())) {
        for (const std::string& part : described(*column)) {
          if (part.starts_with("text: ")) line = "Agent: " + part.substr(6);
        }
      }
      const QLabel* versions = row->branch_bar()->versions_label();
      if (versions->isVisible()) line += " " + versions->text().toStdString();
      lines.push_back(line);
    }
    return lines;
  }

  MessageRow* row_saying(const AgentGUI& window, const QString& text) const {
    for (MessageRow* row : rows(window)) {
      if (row->branch_bar() != nullptr && text_of(row->content()) == text) return row;
    }
    return nullptr;
  }

  static void save_screenshot(QWidget& widget, const std::string& name) {
    const QImage image = widget.grab().toImage();
    EXPECT_FALSE(image.isNull());
    if (const char* directory = std::getenv("QUORVEL_TEST_SCREENSHOTS"))
      image.save(QString::fromStdString(std::string(directory) + "/" + name), "PNG");
  }

  std::shared_ptr<history::HistoryStore> store_ =
      history::HistoryStore::open(dir_.path() / "history.sqlite3");
  quorvel::testing::PluginFixture tools_;
};

TEST_F(BranchesTest, AnEditedMessageStartsASecondVersionAndTheSwitcherGoesBackToTheFirst) {
  AgentGUI& window = make_branch_window();
  window.resize(760, 620);
  window.show();
  script_answer("春天");
  send_and_finish(window, "哪个季节最暖和？");
  MessageRow* question = row_saying(window, "哪个季节最暖和？");
  ASSERT_NE(question, nullptr);
  BranchBar* bar = question->branch_bar();
  EXPECT_EQ(bar->take_again_button()->text(), "编辑");
  EXPECT_TRUE(bar->take_again_button()->isVisible());
  EXPECT_EQ(rows(window).back()->branch_bar()->take_again_button()->text(), "重新生成");
  EXPECT_TRUE(rows(window).back()->branch_bar()->take_again_button()->isVisible());

  // The user's bubble is copied like an answer.
  TextBubble* bubble = bubble_in(question);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), bubble->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(bubble, &enter);
  ASSERT_NE(bubble->copy_button(), nullptr);
  EXPECT_TRUE(bubble->copy_button()->isVisible());
  QApplication::clipboard()->clear();
  QTest::mouseClick(bubble->copy_button(), Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text(), "哪个季节最暖和？");

  // Esc puts the text back and sends nothing; a text emptied is not sent either.
  QTest::mouseClick(bar->take_again_button(), Qt::LeftButton);
  ASSERT_TRUE(bubble->editing());
  EXPECT_FALSE(bubble->isReadOnly());
  EXPECT_TRUE(bar->editing_hint()->isVisible());
  EXPECT_EQ(bar->editing_hint()->text(), "Enter 发送 · Esc 取消");
  EXPECT_FALSE(bar->take_again_button()->isVisible());
  bubble->insertPlainText(QStringLiteral("改掉"));
  QTest::keyClick(bubble, Qt::Key_Escape);
  EXPECT_FALSE(bubble->editing());
  EXPECT_EQ(bubble->text(), "哪个季节最暖和？");
  EXPECT_FALSE(bar->editing_hint()->isVisible());
  QTest::mouseClick(bar->take_again_button(), Qt::LeftButton);
  bubble->clear();
  QTest::keyClick(bubble, Qt::Key_Return);
  finish_turns(window);
  EXPECT_EQ(server_.requests().size(), 2U);
  EXPECT_EQ(window.engine()->chat_history().size(), 2U);

  // Enter sends the edited text as a new version of the message; the first stays in the store.
  QTest::mouseClick(bar->take_again_button(), Qt::LeftButton);
  bubble->insertPlainText(QStringLiteral("哪个季节最凉快？"));  // typed over the selected text
  save_screenshot(window, "branches_editing.png");
  script_answer("秋天");
  QTest::keyClick(bubble, Qt::Key_Return);
  finish_turns(window);
  ASSERT_TRUE(process_until([&] { return shown(window).size() == 2 && shown(window)[0].ends_with("2/2"); }));
  EXPECT_EQ(shown(window), (std::vector<std::string>{"你: 哪个季节最凉快？ 2/2", "Agent: 秋天"}));
  const Json sent = server_.requests()[2].json()["messages"];  // the first request of the edited turn
  EXPECT_EQ(sent, (Json::array({{{"role", "user"}, {"content", "哪个季节最凉快？"}}})));

  MessageRow* edited = row_saying(window, "哪个季节最凉快？");
  ASSERT_NE(edited, nullptr);
  const BranchBar* switcher = edited->branch_bar();
  EXPECT_EQ(switcher->versions_label()->text(), "2/2");
  EXPECT_TRUE(inside_viewport(*window.chat_area(), *switcher->versions_label()));
  EXPECT_TRUE(inside_viewport(*window.chat_area(), *switcher->previous_button()));
  // Under its bubble, at the bubble's right edge, on the user's side.
  const QRect bubble_box(edited->content()->mapTo(edited, QPoint(0, 0)), edited->content()->size());
  const QRect bar_box(switcher->mapTo(edited, QPoint(0, 0)), switcher->size());
  EXPECT_GE(bar_box.top(), bubble_box.bottom());
  EXPECT_LE(bar_box.right(), bubble_box.right() + 1);
  EXPECT_GT(bar_box.left(), edited->width() / 2);
  EXPECT_TRUE(switcher->previous_button()->isEnabled());
  EXPECT_FALSE(switcher->next_button()->isEnabled());
  save_screenshot(window, "branches_edited.png");

  QTest::mouseClick(switcher->previous_button(), Qt::LeftButton);
  process_pending();
  EXPECT_EQ(shown(window), (std::vector<std::string>{"你: 哪个季节最暖和？ 1/2", "Agent: 春天"}));
  EXPECT_EQ(window.engine()->chat_history().size(), 2U);
  EXPECT_EQ(window.engine()->chat_history()[1]["content"], "春天");
}

TEST_F(BranchesTest, RegeneratingATurnThatWroteAFileAsksFirstAndReusesTheResultOnAnswerOnly) {
  AgentGUI& window = make_branch_window();
  window.show();
  const Json write =
      Json::array({quorvel::testing::tool_call("w1", "write_file", {{"content", "床前明月光"}})});
  server_.enqueue(Reply::tool_calls(write));
  server_.enqueue(Reply::text("写好了"));
  server_.enqueue(Reply::sse_pieces({"写好了"}));
  send_and_finish(window, "写一句诗");
  ASSERT_EQ(read_text(written_file()), "床前明月光");

  struct Case {
    const char* name;
    int choice;
    std::string file_after;
    std::size_t requests_after;
  };
  const Case cases[] = {
      {"取消", 2, "床前明月光", 3},
      {"仅重新回答", 1, "床前明月光", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_->choice = c.choice;
    dialogs_->questions.clear();
    dialogs_->choices_offered.clear();
    if (c.choice != 2) {
      server_.enqueue(Reply::tool_calls(write));
      server_.enqueue(Reply::text("又写好了"));
      server_.enqueue(Reply::sse_pieces({"又写好了"}));
    }
    BranchBar* answer_bar = rows(window).back()->branch_bar();
    ASSERT_NE(answer_bar, nullptr);
    ASSERT_TRUE(answer_bar->take_again_button()->isVisible());
    QTest::mouseClick(answer_bar->take_again_button(), Qt::LeftButton);
    finish_turns(window);
    ASSERT_EQ(dialogs_->questions.size(), 1U);
    EXPECT_EQ(dialogs_->questions[0].first, "重新运行这一轮");
    EXPECT_TRUE(dialogs_->questions[0].second.contains("write_file {\"content\":\"床前明月光\"}"))
        << dialogs_->questions[0].second.toStdString();
    EXPECT_EQ(dialogs_->choices_offered[0], (QStringList{"重新执行", "仅重新回答", "取消"}));
    EXPECT_EQ(read_text(written_file()), c.file_after);
    EXPECT_EQ(server_.requests().size(), c.requests_after);
  }
  // The earlier result went to the model in place of a second write; both answers are kept.
  EXPECT_EQ(server_.requests()[4].json()["messages"][2]["content"], "✅ 已写入");
  ASSERT_TRUE(process_until([&] { return shown(window).back().ends_with("2/2"); }));
  EXPECT_EQ(shown(window), (std::vector<std::string>{"你: 写一句诗", "Agent: 又写好了 2/2"}));
  const auto* column = qobject_cast<const TurnColumn*>(rows(window).back()->content());
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(described(*column),
            (std::vector<std::string>{"step: 🔧 write_file · File Plugin | ✅ | ✅ 已写入", "text: 又写好了"}));
}

TEST_F(BranchesTest, ARegenerationThatFailsKeepsItsApologyAndCanBeTriedAgain) {
  AgentGUI& window = make_branch_window();
  window.show();
  script_answer("第一个回答");
  send_and_finish(window, "你好");
  server_.enqueue(Reply::status(500));
  QTest::mouseClick(rows(window).back()->branch_bar()->take_again_button(), Qt::LeftButton);
  finish_turns(window);
  MessageRow* apology = rows(window).back();
  EXPECT_TRUE(text_of(apology->content()).startsWith("抱歉，处理您的请求时出现了错误"))
      << text_of(apology->content()).toStdString();
  EXPECT_EQ(window.engine()->chat_history().size(), 1U);
  ASSERT_TRUE(apology->branch_bar()->take_again_button()->isVisible());

  script_answer("第二个回答");
  QTest::mouseClick(apology->branch_bar()->take_again_button(), Qt::LeftButton);
  finish_turns(window);
  EXPECT_EQ(shown(window), (std::vector<std::string>{"你: 你好", "Agent: 第二个回答 2/2"}));
}

}  // namespace
}  // namespace quorvel::gui::testing
