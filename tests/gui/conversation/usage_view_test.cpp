// What a turn used, shown under its row, in the context meter beside the input box and in the
// history window; the same for a reopened conversation.
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "core/history/conversation_recorder.h"
#include "core/history/history_store.h"
#include "gui/chat_view/context_meter.h"
#include "gui/chat_view/input_box.h"
#include "gui/gui_fixture.h"
#include "gui/turn_view.h"
#include "gui/windows/history_window.h"

namespace quorvel::gui::testing {
namespace {

using quorvel::testing::Reply;

Json deepseek_usage(int prompt, int completion, int hit) {
  return {{"prompt_tokens", prompt},
          {"completion_tokens", completion},
          {"total_tokens", prompt + completion},
          {"prompt_cache_hit_tokens", hit},
          {"prompt_cache_miss_tokens", prompt - hit}};
}

Json whole_answer(const std::string& content, Json usage) {
  return {{"id", "chatcmpl-1"},
          {"object", "chat.completion"},
          {"choices", Json::array({{{"index", 0},
                                    {"message", {{"role", "assistant"}, {"content", content}}},
                                    {"finish_reason", "stop"}}})},
          {"usage", std::move(usage)}};
}

void save_screenshot(QWidget& widget, const std::string& name) {
  const QImage image = widget.grab().toImage();
  EXPECT_FALSE(image.isNull());
  if (const char* directory = std::getenv("QUORVEL_TEST_SCREENSHOTS"))
    image.save(QString::fromStdString(std::string(directory) + "/" + name), "PNG");
}

class UsageViewTest : public GuiTest {
 protected:
  AgentGUI& make_usage_window() {
    dir_.write("model_options.json", R"({"context_window": 100000})");
    return make_window("deepseek-chat", [this](AgentGuiOptions& options) {
      options.history = store_;
      options.engine.make_history_recorder = [store = store_](const std::string& model) {
        return std::make_shared<history::ConversationRecorder>(store, model);
      };
    });
  }

  // The answer whole, then asked for again as a stream: two requests, both reporting usage.
  void run_turn(AgentGUI& window) {
    server_.enqueue(Reply::json(whole_answer("现在三点", deepseek_usage(1200, 40, 0))));
    server_.enqueue(Reply::sse_deltas({{{"content", "现在"}}, {{"content", "三点"}}}, "stop",
                                      deepseek_usage(1400, 60, 1152)));
    window.user_input()->setPlainText(QStringLiteral("几点了？"));
    QTest::keyClick(window.user_input(), Qt::Key_Return);
    finish_turns(window);
  }

  std::shared_ptr<history::HistoryStore> store_ =
      history::HistoryStore::open(dir_.path() / "history.sqlite3");
};

// 2600 in, 100 out, 1152 from the cache: (1448 × ¥2 + 1152 × ¥0.04 + 100 × ¥8) per million.
constexpr const char* kLine = "输入 2.6k · 输出 100 · 缓存命中 1.2k · 上下文 1% · 约 ¥0.0037";
constexpr const char* kTip = "上下文：已用 1.4k / 100k tokens（1%）";

TEST_F(UsageViewTest, TheTurnsUsageStandsUnderItsBubbleAndTheMeterSaysHowFullTheWindowIs) {
  AgentGUI& window = make_usage_window();
  ContextMeter* meter = window.context_meter();
  ASSERT_NE(meter, nullptr);
  EXPECT_EQ(meter->toolTip().toStdString(), "上下文：尚未发送请求");
  run_turn(window);

  MessageRow* row = last_row(window);
  ASSERT_NE(bubble_in(row), nullptr);
  EXPECT_EQ(text_of(row->content()).toStdString(), "现在三点");
  QLabel* line = row->footer();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->objectName().toStdString(), "usageLine");
  EXPECT_EQ(line->text().toStdString(), kLine);
  EXPECT_TRUE(shown_whole(*window.chat_area(), *line));
  // Under the bubble and lined up with it, not under the avatar.
  const QRect bubble(row->content()->mapTo(row, QPoint(0, 0)), row->content()->size());
  const QRect under(line->mapTo(row, QPoint(0, 0)), line->size());
  EXPECT_GE(under.top(), bubble.bottom());
  EXPECT_EQ(under.left() + line->contentsMargins().left(), bubble.left());

  EXPECT_EQ(meter->toolTip().toStdString(), kTip);
  EXPECT_NEAR(meter->fill(), 0.014, 1e-9);
  // Beside the input box, inside the input strip, as tall as the box's row.
  const QRect box(window.user_input()->mapTo(&window, QPoint(0, 0)), window.user_input()->size());
  const QRect bar(meter->mapTo(&window, QPoint(0, 0)), meter->size());
  EXPECT_TRUE(meter->isVisible());
  EXPECT_EQ(bar.width(), ContextMeter::kWidth);
  EXPECT_GT(bar.left(), box.right());
  EXPECT_LT(bar.right(), window.think_btn()->mapTo(&window, QPoint(0, 0)).x());
  EXPECT_GE(bar.top(), box.top() - 1);
  EXPECT_LE(bar.bottom(), box.bottom() + 1);
  save_screenshot(window, "usage_line.png");

  // The history window adds up the conversation.
  const std::optional<history::ConversationId> id = store_->latest_conversation();
  ASSERT_TRUE(id);
  HistoryWindow history(&window, store_, *dialogs_, [](history::ConversationId) { return false; });
  history.show();
  history.select(*id);
  process_pending();
  EXPECT_EQ(history.usage_label()->text().toStdString(), std::string("本对话用量（2 次请求）：") + kLine);
  EXPECT_TRUE(history.usage_label()->isVisible());
  save_screenshot(history, "history_usage.png");

  // A new conversation has sent nothing yet; the stored one, reopened, shows what it showed.
  ASSERT_TRUE(window._new_conversation());
  process_pending();
  EXPECT_EQ(meter->toolTip().toStdString(), "上下文：尚未发送请求");
  EXPECT_EQ(meter->fill(), 0.0);
  ASSERT_TRUE(window.open_conversation(*id));
  process_pending();
  MessageRow* reopened = last_row(window);
  ASSERT_NE(reopened->footer(), nullptr);
  EXPECT_EQ(reopened->footer()->text().toStdString(), kLine);
  EXPECT_TRUE(process_until([&] { return shown_whole(*window.chat_area(), *reopened->footer()); }));
  EXPECT_EQ(meter->toolTip().toStdString(), kTip);
}

TEST_F(UsageViewTest, AServiceThatReportsNothingGetsEstimatesMarkedAsSuch) {
  AgentGUI& window = make_usage_window();
  server_.enqueue(Reply::text("现在三点"));
  server_.enqueue(Reply::sse_raw(
      {"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"现在三点\"}}]}\n\n", "data: [DONE]\n\n"}));
  window.user_input()->setPlainText(QStringLiteral("几点了？"));
  QTest::keyClick(window.user_input(), Qt::Key_Return);
  finish_turns(window);
  QLabel* line = last_row(window)->footer();
  ASSERT_NE(line, nullptr);
  const std::string text = line->text().toStdString();
  EXPECT_TRUE(text.starts_with("输入 ≈")) << text;
  EXPECT_NE(text.find("· 输出 ≈"), std::string::npos) << text;
  EXPECT_NE(text.find("· 上下文 ≈<1%"), std::string::npos) << text;
  EXPECT_EQ(text.find("缓存命中"), std::string::npos) << text;
  EXPECT_TRUE(window.context_meter()->toolTip().startsWith(QStringLiteral("上下文：已用约 ")))
      << window.context_meter()->toolTip().toStdString();
}

}  // namespace
}  // namespace quorvel::gui::testing
