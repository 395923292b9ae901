#include "gui/gui_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include "gui/chat_view/foldable_bubble.h"
#include "gui/chat_view/input_box.h"

namespace quorvel::gui::testing {

// The condition is tested before the clock, so one that already holds succeeds without processing
// events; false means the bound passed.
bool process_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > bound.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void process_for(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Several passes, because handling one event may post another.
void process_pending() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Null when the row holds something else, such as the thinking label.
TextBubble* bubble_in(const MessageRow* row) {
  return qobject_cast<TextBubble*>(row->content());
}

QString text_of(const QWidget* content) {
  if (const auto* bubble = qobject_cast<const TextBubble*>(content))
    return QString::fromStdString(bubble->text());
  if (const auto* foldable = qobject_cast<const FoldableBubble*>(content))
    return QString::fromStdString(foldable->bubble()->text());
  if (const auto* label = qobject_cast<const QLabel*>(content)) return label->text();
  return {};
}

QColor background_of(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  // Samples near the left edge at mid-height, so the widget must be at least 4 pixels wide.
  return image.pixelColor(3, image.height() / 2);
}

GuiTest::GuiTest() {
  dir_.write("plugins/.keep", "");
}

GuiTest::~GuiTest() {
  // Workers must be done before the members they use are destroyed.
  for (const auto& window : windows_) finish_turns(*window);
}

AgentGUI& GuiTest::make_window(const std::string& model_name,
                               const std::function<void(AgentGuiOptions&)>& adjust, bool wait_for_plugins) {
  AgentGuiOptions options;
  options.config_file = dir_.path() / "config.json";
  options.engine.plugin_environment.plugins_dir = dir_.path() / "plugins";
  options.engine.client.retry.total = 0;
  options.dialogs = dialogs_;
  if (adjust) adjust(options);
  auto window =
      std::make_unique<AgentGUI>(ModelEndpoint{"sk-test", server_.url(), model_name}, std::move(options));
  window->show();
  process_pending();
  windows_.push_back(std::move(window));
  if (wait_for_plugins) wait_for_engine(*windows_.back());
  return *windows_.back();
}

bool wait_for_engine(const AgentGUI& window) {
  return process_until([&] { return !window.plugins_loading(); });
}

void GuiTest::finish_turns(AgentGUI& window) {
  EXPECT_TRUE(process_until([&] { return window.conversation().running_workers() == 0; }));
  // Delivers what the workers posted just before ending.
  process_pending();
}

void GuiTest::script_answer(const std::string& answer) {
  server_.enqueue(quorvel::testing::Reply::text("whole " + answer));
  server_.enqueue(quorvel::testing::Reply::sse_pieces({answer}));
}

void GuiTest::send_and_finish(AgentGUI& window, const QString& text) {
  window.user_input()->setPlainText(text);
  QTest::keyClick(window.user_input(), Qt::Key_Return);
  finish_turns(window);
}

}  // namespace quorvel::gui::testing
