#include "gui/windows/history_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>
#include <fstream>
#include <sstream>

#include "core/history/conversation_recorder.h"
#include "core/history/history_store.h"
#include "gui/chat_view/foldable_bubble.h"
#include "gui/chat_view/input_box.h"
#include "gui/gui_fixture.h"
#include "gui/turn_view.h"
#include "support/temp_dir.h"

namespace quorvel::gui::testing {
namespace {

using quorvel::testing::read_bytes;

using quorvel::testing::Reply;

class HistoryWindowTest : public GuiTest {
 protected:
  // A window whose engines record into the test's own store.
  AgentGUI& make_history_window() {
    return make_window("deepseek-chat", [this](AgentGuiOptions& options) {
      options.history = store_;
      options.engine.make_history_recorder = [store = store_](const std::string& model) {
        return std::make_shared<history::ConversationRecorder>(store, model);
      };
    });
  }

  history::ConversationId stored(const std::vector<Json>& messages) {
    const history::ConversationId id = store_->create_conversation("deepseek-chat");
    for (std::size_t i = 0; i < messages.size(); ++i)
      store_->put_message(id, static_cast<std::int64_t>(i), messages[i]);
    return id;
  }

  static Json user(const std::string& text) { return {{"role", "user"}, {"content", text}}; }
  static Json assistant(const std::string& text) { return {{"role", "assistant"}, {"content", text}}; }

  HistoryWindow& history_window(AgentGUI& window) {
    window._show_history();
    process_pending();
    return *window.menu_windows().history_window();
  }

  std::vector<QString> listed_titles(const HistoryWindow& history) const {
    std::vector<QString> titles;
    for (int row = 0; row < history.list()->topLevelItemCount(); ++row)
      titles.push_back(history.list()->topLevelItem(row)->text(0));
    return titles;
  }

  std::vector<QString> bubble_texts(const AgentGUI& window) const {
    std::vector<QString> texts;
    // A rendered answer ends in a line break of its own.
    for (const MessageRow* row : rows(window)) texts.push_back(text_of(row->content()).trimmed());
    return texts;
  }

  // A turn asks twice: the whole answer first, then the same answer streamed.
  void answer_next_turn(const std::string& text) {
    server_.enqueue(Reply::text(text));
    server_.enqueue(Reply::sse_pieces({text}));
  }

  void send(AgentGUI& window, const QString& text) {
    // Typed keys reach only ASCII; the box takes the Chinese text as a paste would give it.
    window.user_input()->setPlainText(text);
    QTest::keyClick(window.user_input(), Qt::Key_Return);
    process_pending();
    finish_turns(window);
  }

  std::shared_ptr<history::HistoryStore> store_ =
      history::HistoryStore::open(dir_.path() / "history.sqlite3");
};

TEST_F(HistoryWindowTest, ListsSearchesOpensAndTheNextTurnCarriesTheWholeExchange) {
  std::string long_result;
  for (int line = 1; line <= 25; ++line) long_result += "第" + std::to_string(line) + "行\n";
  const history::ConversationId weather = stored({
      user("今天天气怎么样"),
      {{"role", "assistant"},
       {"content", nullptr},
       {"tool_calls",
        Json::array({{{"id", "c1"},
                      {"type", "function"},
                      {"function", {{"name", "get_weather"}, {"arguments", "{\"city\":\"北京\"}"}}}}})}},
      {{"role", "tool"}, {"tool_call_id", "c1"}, {"content", long_result}},
      assistant("北京**晴**，25 度。"),
  });
  const history::ConversationId poem = stored({user("写一首诗"), assistant("床前明月光")});
  const history::ConversationId pinned = stored({user("置顶的会话"), assistant("好")});
  store_->set_pinned(pinned, true);

  AgentGUI& window = make_history_window();
  HistoryWindow& history = history_window(window);
  // Pinned on top, then the newest.
  EXPECT_EQ(listed_titles(history), (std::vector<QString>{"📌 置顶的会话", "写一首诗", "今天天气怎么样"}));
  EXPECT_EQ(history.list()->topLevelItem(2)->text(2), "4");

  // Typing waits for a pause, then finds the two-character word in the title and the messages.
  history.search_field()->setText(QStringLiteral("天气"));
  EXPECT_TRUE(history.search_timer().isActive());
  ASSERT_TRUE(process_until([&] { return !history.search_timer().isActive(); }));
  EXPECT_EQ(listed_titles(history), std::vector<QString>{"今天天气怎么样"});
  history.search_field()->setText(QStringLiteral("明月"));
  ASSERT_TRUE(process_until([&] { return !history.search_timer().isActive(); }));
  EXPECT_EQ(listed_titles(history), std::vector<QString>{"写一首诗"});
  history.search_field()->clear();
  history.refresh();

  history.select(weather);
  history.open_selected();
  process_pending();
  // The user's message, then one agent row: the step with its result, then the answer.
  ASSERT_EQ(rows(window).size(), 2u);
  EXPECT_EQ(text_of(rows(window)[0]->content()), "今天天气怎么样");
  TurnColumn* column = column_in(rows(window)[1]);
  ASSERT_NE(column, nullptr);
  const std::vector<ToolStepView*> steps = parts_of<ToolStepView>(*column);
  ASSERT_EQ(steps.size(), 1u);
  // No plugin of this window offers the tool, so none is named.
  EXPECT_EQ(steps[0]->head_label()->text(), "🔧 get_weather");
  EXPECT_EQ(steps[0]->status_label()->text(), "✅");
  EXPECT_EQ(steps[0]->arguments_label()->text(), "{\"city\":\"北京\"}");
  EXPECT_EQ(steps[0]->details(), nullptr);
  // The rows are filled before they are shown: every part shows all the same, inside its row, and
  // the step's head line is as wide as its text needs.
  for (MessageRow* row : rows(window)) {
    ASSERT_TRUE(row->isVisible());
    const QRect content(row->content()->mapTo(row, QPoint(0, 0)), row->content()->size());
    EXPECT_TRUE(row->rect().contains(content));
    EXPECT_GT(content.height(), 0);
  }
  for (QWidget* part : column->parts()) {
    ASSERT_TRUE(part->isVisible());
    EXPECT_TRUE(column->rect().contains(QRect(part->mapTo(column, QPoint(0, 0)), part->size())));
  }
  for (QLabel* line : {steps[0]->head_label(), steps[0]->status_label()}) {
    ASSERT_TRUE(line->isVisible());
    EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(line->text()))
        << line->text().toStdString();
  }
  if (const QByteArray shots = qgetenv("QUORVEL_SHOTS_DIR"); !shots.isEmpty())
    window.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/reopened_conversation.png"));
  // Unfolded, the long result shows its first lines, and unfolds to the whole of it, and folds again.
  QTest::mouseClick(steps[0]->unfold_button(), Qt::LeftButton);
  ASSERT_TRUE(steps[0]->unfolded());
  auto* tool_result = steps[0]->details()->findChild<FoldableBubble*>();
  ASSERT_NE(tool_result, nullptr);
  const QString folded = text_of(tool_result);
  EXPECT_TRUE(folded.startsWith("第1行\n")) << folded.toStdString();
  EXPECT_TRUE(folded.endsWith("第20行\n…（已折叠，共 25 行）")) << folded.toStdString();
  EXPECT_EQ(tool_result->toggle_button()->text(), "展开");
  QTest::mouseClick(tool_result->toggle_button(), Qt::LeftButton);
  EXPECT_EQ(text_of(tool_result), QString::fromStdString(long_result));
  EXPECT_EQ(tool_result->toggle_button()->text(), "收起");
  QTest::mouseClick(tool_result->toggle_button(), Qt::LeftButton);
  EXPECT_EQ(text_of(tool_result), folded);
  QTest::mouseClick(steps[0]->unfold_button(), Qt::LeftButton);
  EXPECT_FALSE(steps[0]->unfolded());
  // The answer is rendered: no Markdown marks are left.
  EXPECT_EQ(described(*column).back(), "text: 北京晴，25 度。");
  EXPECT_EQ(window.engine()->chat_history().size(), 4u);

  answer_next_turn("明天也是晴天");
  send(window, QStringLiteral("明天呢"));
  ASSERT_EQ(server_.requests().size(), 2u);
  Json sent = server_.requests()[0].json()["messages"];
  std::vector<Json> without_system;
  for (const Json& message : sent)
    if (message["role"] != "system") without_system.push_back(message);
  ASSERT_EQ(without_system.size(), 5u);
  EXPECT_EQ(without_system[0]["content"], "今天天气怎么样");
  EXPECT_EQ(without_system[1]["tool_calls"][0]["id"], "c1");
  EXPECT_EQ(without_system[2]["tool_call_id"], "c1");
  EXPECT_EQ(without_system[3]["content"], "北京**晴**，25 度。");
  EXPECT_EQ(without_system[4]["content"], "明天呢");
  // The turn went on in the same stored conversation.
  EXPECT_EQ(store_->conversation(weather)->message_count, 6);
  EXPECT_EQ(store_->conversation(poem)->message_count, 2);
}

TEST_F(HistoryWindowTest, AConversationFoundByASearchOpensOnTheBranchThatHoldsTheText) {
  const history::ConversationId id = stored({user("讲个故事"), assistant("从前有座山")});
  store_->cut_branch(id, 1);
  store_->put_message(id, 1, assistant("很久很久以前"));
  AgentGUI& window = make_history_window();
  HistoryWindow& history = history_window(window);
  history.search_field()->setText(QStringLiteral("座山"));
  ASSERT_TRUE(process_until([&] { return !history.search_timer().isActive(); }));
  EXPECT_EQ(listed_titles(history), std::vector<QString>{"讲个故事"});
  history.select(id);
  history.open_selected();
  process_pending();
  EXPECT_EQ(bubble_texts(window), (std::vector<QString>{"讲个故事", "从前有座山"}));
  EXPECT_EQ(window.engine()->chat_history()[1]["content"], "从前有座山");
  // Opened without a search, it stays on the branch last shown.
  history.search_field()->clear();
  history.refresh();
  history.select(id);
  history.open_selected();
  process_pending();
  EXPECT_EQ(bubble_texts(window), (std::vector<QString>{"讲个故事", "从前有座山"}));
}

TEST_F(HistoryWindowTest, DeletesOnlyAfterAskingAndExportsToThePickedFile) {
  const history::ConversationId id = stored({user("导出这段对话"), assistant("# 标题\n内容")});
  AgentGUI& window = make_history_window();
  HistoryWindow& history = history_window(window);
  history.select(id);

  const std::filesystem::path markdown = dir_.path() / "out.md";
  dialogs_->save_as = QString::fromStdString(markdown.string());
  history.export_selected(HistoryWindow::ExportFormat::markdown);
  EXPECT_NE(read_bytes(markdown).find("导出这段对话"), std::string::npos);
  const std::filesystem::path json = dir_.path() / "out.json";
  dialogs_->save_as = QString::fromStdString(json.string());
  history.export_selected(HistoryWindow::ExportFormat::json);
  EXPECT_NE(read_bytes(json).find("# 标题\\n内容"), std::string::npos);
  EXPECT_TRUE(Json::parse(read_bytes(json)).is_object());
  EXPECT_TRUE(dialogs_->errors.empty());

  dialogs_->answer = [] { return false; };
  history.remove_selected();
  ASSERT_EQ(dialogs_->questions.size(), 1u);
  EXPECT_EQ(dialogs_->questions[0].first, "确认删除");
  EXPECT_TRUE(store_->conversation(id).has_value());
  EXPECT_EQ(history.list()->topLevelItemCount(), 1);

  dialogs_->answer = [] { return true; };
  history.remove_selected();
  EXPECT_FALSE(store_->conversation(id).has_value());
  EXPECT_EQ(history.list()->topLevelItemCount(), 0);
}

TEST_F(HistoryWindowTest, RenamesAndPinsTheSelectedConversationWithItsButtons) {
  const history::ConversationId older = stored({user("较早的会话"), assistant("好")});
  stored({user("较新的会话"), assistant("好")});
  AgentGUI& window = make_history_window();
  HistoryWindow& history = history_window(window);
  const auto click = [&](const QString& text) {
    for (QPushButton* button : history.findChildren<QPushButton*>()) {
      if (button->text() == text) return QTest::mouseClick(button, Qt::LeftButton);
    }
    ADD_FAILURE() << "no button " << text.toStdString();
  };
  history.select(older);

  // A cancelled or blank answer keeps the title.
  for (const std::optional<QString>& typed : {std::optional<QString>(), std::optional<QString>("  ")}) {
    dialogs_->typed_text = typed;
    click("重命名");
    EXPECT_EQ(dialogs_->offered_text, "较早的会话");
    EXPECT_EQ(store_->conversation(older)->title, "较早的会话");
  }
  dialogs_->typed_text = QStringLiteral(" 改过的标题 ");
  click("重命名");
  EXPECT_EQ(store_->conversation(older)->title, "改过的标题");
  // Renaming does not make it newer; the selection stays on it.
  EXPECT_EQ(listed_titles(history), (std::vector<QString>{"较新的会话", "改过的标题"}));
  EXPECT_EQ(history.selected(), older);

  click("置顶/取消置顶");
  EXPECT_TRUE(store_->conversation(older)->pinned);
  EXPECT_EQ(listed_titles(history), (std::vector<QString>{"📌 改过的标题", "较新的会话"}));
  EXPECT_EQ(history.selected(), older);
  click("置顶/取消置顶");
  EXPECT_FALSE(store_->conversation(older)->pinned);
  EXPECT_EQ(listed_titles(history), (std::vector<QString>{"较新的会话", "改过的标题"}));
  EXPECT_TRUE(dialogs_->errors.empty());
}

TEST_F(HistoryWindowTest, NewConversationAndNewEngineStartAFreshStoredConversation) {
  const history::ConversationId id = stored({user("旧的问题"), assistant("旧的回答")});
  AgentGUI& window = make_history_window();
  ASSERT_TRUE(window.open_conversation(id));
  process_pending();
  ASSERT_EQ(window.engine()->chat_history().size(), 2u);

  ASSERT_TRUE(window._new_conversation());
  process_pending();
  EXPECT_TRUE(window.engine()->chat_history().empty());
  ASSERT_EQ(rows(window).size(), 1u);
  EXPECT_TRUE(text_of(last_row(window)->content()).startsWith("你好！我是你的 AI 助手。"));

  answer_next_turn("新的回答");
  send(window, QStringLiteral("新的问题"));
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[0].json().dump().find("旧的"), std::string::npos);
  // The new turn went into a conversation of its own; the old one is unchanged.
  EXPECT_EQ(store_->conversation(id)->message_count, 2);
  ASSERT_EQ(store_->list(10).size(), 2u);
  EXPECT_EQ(store_->list(10)[0].message_count, 2);

  // A new engine (settings saved, plugins reloaded) starts a new conversation too.
  window._rebuild_engine();
  ASSERT_TRUE(wait_for_engine(window));
  EXPECT_TRUE(window.engine()->chat_history().empty());
  answer_next_turn("第三个回答");
  send(window, QStringLiteral("第三个问题"));
  ASSERT_EQ(server_.requests().size(), 4u);
  EXPECT_EQ(server_.requests()[2].json().dump().find("新的问题"), std::string::npos);
  EXPECT_EQ(store_->list(10).size(), 3u);
}

TEST_F(HistoryWindowTest, LongConversationShowsItsEndAndLoadsEarlierMessagesAtTheTop) {
  std::vector<Json> messages;
  for (int i = 0; i < 300; ++i)
    messages.push_back(i % 2 == 0 ? user("问题 " + std::to_string(i))
                                  : assistant("回答 " + std::to_string(i)));
  const history::ConversationId id = stored(messages);
  AgentGUI& window = make_history_window();
  ASSERT_TRUE(window.open_conversation(id));
  process_pending();
  ASSERT_EQ(rows(window).size(), 100u);
  EXPECT_EQ(bubble_texts(window).front(), "问题 200");
  EXPECT_EQ(bubble_texts(window).back(), "回答 299");
  // The engine continues with everything, not only what is shown.
  EXPECT_EQ(window.engine()->chat_history().size(), 300u);

  QScrollBar* bar = window.chat_area()->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
  for (const std::size_t expected : {200u, 300u, 300u}) {
    bar->setValue(bar->minimum());
    process_pending();
    ASSERT_EQ(rows(window).size(), expected);
    EXPECT_EQ(bubble_texts(window).front(), QString::fromStdString("问题 " + std::to_string(300 - expected)));
    if (expected == 200u) {
      // The messages the user was reading stay in view instead of jumping away.
      EXPECT_GT(bar->value(), bar->minimum());
    }
  }
}

TEST_F(HistoryWindowTest, UnavailableStoreIsSaidInsteadOfAList) {
  AgentGUI& window = make_window();
  HistoryWindow& history = history_window(window);
  EXPECT_EQ(history.list(), nullptr);
  ASSERT_NE(history.unavailable_label(), nullptr);
  EXPECT_TRUE(history.unavailable_label()->text().startsWith("会话历史不可用："));
}

}  // namespace
}  // namespace quorvel::gui::testing
