// "压缩对话": the model's summary of the earlier conversation, shown as such, sent in its place.

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "core/engine/conversation_summary.h"
#include "core/history/conversation_recorder.h"
#include "gui/chat_view/input_box.h"
#include "gui/chat_view/summary_card.h"
#include "gui/gui_fixture.h"

namespace quorvel::gui::testing {
namespace {

using quorvel::testing::Reply;

// Long enough to wrap at the test's width: the card must grow with its text, not cut it.
constexpr const char* kSummary =
    "用户先让我记住数字 42，又让我记住颜色蓝。两件都已记下，没有未完成的事。之后的问题多半会问起这两件事，"
    "回答时直接给出数字和颜色即可，不必再次确认。";

class CompactTest : public GuiTest {
 protected:
  AgentGUI& make_stored_window() {
    return make_window("deepseek-chat", [this](AgentGuiOptions& options) {
      options.history = store_;
      options.engine.make_history_recorder = [store = store_](const std::string& model) {
        return std::make_shared<history::ConversationRecorder>(store, model);
      };
    });
  }

  void turn(AgentGUI& window, const std::string& text, const std::string& answer) {
    server_.enqueue(Reply::text(answer));
    server_.enqueue(Reply::sse_pieces({answer}));
    window.user_input()->setPlainText(QString::fromStdString(text));
    QTest::keyClick(window.user_input(), Qt::Key_Return);
    finish_turns(window);
  }

  static QAction* compact_action(AgentGUI& window) {
    auto* action = window.findChild<QAction*>(QStringLiteral("compactAction"));
    EXPECT_NE(action, nullptr);
    return action;
  }

  // Whether the entry may be chosen, as the menu decides when it opens.
  static bool offered(AgentGUI& window) {
    QAction* action = compact_action(window);
    for (QObject* owner : action->associatedObjects()) {
      if (auto* menu = qobject_cast<QMenu*>(owner)) Q_EMIT menu->aboutToShow();
    }
    return action->isEnabled();
  }

  static void save_screenshot(QWidget& widget, const std::string& name) {
    const QImage image = widget.grab().toImage();
    EXPECT_FALSE(image.isNull());
    if (const char* directory = std::getenv("QUORVEL_TEST_SCREENSHOTS"))
      image.save(QString::fromStdString(std::string(directory) + "/" + name), "PNG");
  }

  // The summary card of the row, after checking that the row is one.
  static SummaryCard* card_in(MessageRow* row) {
    EXPECT_EQ(row->objectName(), QStringLiteral("summaryRow"));
    EXPECT_FALSE(row->avatar()->isVisible());
    return qobject_cast<SummaryCard*>(row->content());
  }

  static bool inside_viewport(const ChatArea& area, const QWidget& widget) {
    const QRect shown(widget.mapTo(area.viewport(), QPoint(0, 0)), widget.size());
    return area.viewport()->rect().contains(shown);
  }

  std::shared_ptr<history::HistoryStore> store_ =
      history::HistoryStore::open(dir_.path() / "history.sqlite3");
};

TEST_F(CompactTest, TheSummaryShowsAsSuchIsSentInPlaceOfTheEarlierTurnAndLooksTheSameReopened) {
  AgentGUI& window = make_stored_window();
  window.resize(900, 700);
  turn(window, "记住数字 42", "记住了");
  turn(window, "再记住颜色蓝", "记住了蓝");
  ASSERT_TRUE(offered(window));

  server_.enqueue(Reply::text(kSummary));
  compact_action(window)->trigger();
  EXPECT_EQ(text_of(last_row(window)->content()), QStringLiteral("📝 正在压缩对话..."));
  EXPECT_TRUE(window.user_input()->isReadOnly());
  EXPECT_FALSE(offered(window));
  finish_turns(window);

  SummaryCard* card = card_in(last_row(window));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->heading()->text(), QStringLiteral("📝 对话摘要（代替较早的 2 条消息发送给模型）"));
  EXPECT_EQ(card->text()->text(), QString::fromUtf8(kSummary));
  EXPECT_TRUE(inside_viewport(*window.chat_area(), *card));
  // Wrapped onto lines of its own and shown whole.
  EXPECT_GE(card->text()->height(), 2 * card->text()->fontMetrics().height());
  EXPECT_GE(card->text()->height(), card->text()->heightForWidth(card->text()->width()));
  EXPECT_FALSE(window.user_input()->isReadOnly());
  save_screenshot(window, "compact_summary.png");

  turn(window, "都记得吗", "都记得");
  const Json sent = server_.requests().at(server_.requests().size() - 2).json()["messages"];
  ASSERT_EQ(sent.size(), 4U);
  EXPECT_EQ(sent[0], summary_as_sent(kSummary));
  EXPECT_EQ(sent[1], (Json{{"role", "user"}, {"content", "再记住颜色蓝"}}));
  EXPECT_EQ(sent[3], (Json{{"role", "user"}, {"content", "都记得吗"}}));

  // Opened again from the history: the same card between the turns, and the summary still sent.
  AgentGUI& reopened = make_stored_window();
  reopened.resize(900, 700);
  ASSERT_TRUE(reopened.open_conversation(*store_->latest_conversation()));
  process_pending();
  std::vector<MessageRow*> summaries;
  for (MessageRow* row : rows(reopened))
    if (row->objectName() == QStringLiteral("summaryRow")) summaries.push_back(row);
  ASSERT_EQ(summaries.size(), 1U);
  SummaryCard* reopened_card = card_in(summaries.front());
  ASSERT_NE(reopened_card, nullptr);
  EXPECT_EQ(reopened_card->heading()->text(), card->heading()->text());
  EXPECT_EQ(reopened_card->text()->text(), QString::fromUtf8(kSummary));
  save_screenshot(reopened, "compact_summary_reopened.png");
  turn(reopened, "颜色是什么", "蓝");
  EXPECT_EQ(server_.requests().at(server_.requests().size() - 2).json()["messages"][0],
            summary_as_sent(kSummary));
}

TEST_F(CompactTest, NothingToSummariseIsSaidAndNothingIsAsked) {
  AgentGUI& window = make_stored_window();
  const std::size_t rows_before = rows(window).size();
  compact_action(window)->trigger();
  turn(window, "你好", "你好！");
  compact_action(window)->trigger();
  process_pending();
  ASSERT_EQ(dialogs_->informations.size(), 2U);
  EXPECT_EQ(dialogs_->informations[0].first, QStringLiteral("压缩对话"));
  EXPECT_EQ(dialogs_->informations[0].second,
            QStringLiteral("没有可以压缩的内容：最后一轮对话之前还没有新的消息。\n对话再长一些后，可以把较早"
                           "的部分压缩为摘要。"));
  // Only the turn's two requests and its two rows.
  EXPECT_EQ(server_.requests().size(), 2U);
  EXPECT_EQ(rows(window).size(), rows_before + 2);
}

TEST_F(CompactTest, AbortingTheSummaryLeavesTheConversationAsItWas) {
  AgentGUI& window = make_stored_window();
  turn(window, "记住数字 42", "记住了");
  turn(window, "再记住颜色蓝", "记住了蓝");
  const Json before = window.engine()->chat_history();
  server_.enqueue(Reply::text(kSummary).delay_headers(std::chrono::hours(1)));
  const std::size_t asked = server_.requests().size();
  compact_action(window)->trigger();
  ASSERT_TRUE(process_until([&] { return server_.requests().size() > asked; }));
  QTest::mouseClick(window.send_btn(), Qt::LeftButton);
  finish_turns(window);
  EXPECT_EQ(text_of(last_row(window)->content()), QStringLiteral("[已中断]"));
  EXPECT_EQ(window.engine()->chat_history(), before);
  EXPECT_FALSE(window.user_input()->isReadOnly());
  EXPECT_TRUE(offered(window));
}

TEST_F(CompactTest, AFailedSummaryIsAnApologyInChinese) {
  AgentGUI& window = make_stored_window();
  turn(window, "记住数字 42", "记住了");
  turn(window, "再记住颜色蓝", "记住了蓝");
  server_.enqueue(Reply::text("   "));
  compact_action(window)->trigger();
  finish_turns(window);
  EXPECT_EQ(text_of(last_row(window)->content()),
            QStringLiteral("抱歉，压缩对话时出现了错误：模型没有给出摘要\n"
                           "对话保持不变，仍按原样发送。如果您需要帮助，请查看运行日志获取详细信息。"));
  EXPECT_EQ(window.engine()->compactable_messages(), 2U);
}

}  // namespace
}  // namespace quorvel::gui::testing
