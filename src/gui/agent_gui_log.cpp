// The run log: add_log from any thread, the capped history, the log window.

#include <ctime>

#include "gui/agent_gui.h"
#include "gui/log_window.h"
#include "gui/qt_root_window.h"
#include "gui/turn_state.h"

namespace quorvel::gui {

namespace {
// Lines applied per queued drain; the event loop handles input between two drains.
constexpr std::size_t kLogDrainBatch = 500;
}  // namespace

LogCallback AgentGUI::make_log_callback() {
  std::shared_ptr<QtRootWindow> root = root_;
  std::shared_ptr<PostedLogs> posted = posted_logs_;
  AgentGUI* window = this;  // used on the UI thread while the window is attached, or in queued calls
  return [root, posted, window](const std::string& message, const std::string& level) {
    LogLine line{format_log_entry(std::time(nullptr), level, message), lower_level(level)};
    if (root->on_ui_thread()) {
      if (!root->attached()) return;
      window->drain_posted_logs();
      window->apply_log_line(line);
      return;
    }
    const std::lock_guard lock(posted->mutex);
    posted->lines.push_back(std::move(line));
    if (posted->drain_posted) return;
    posted->drain_posted = true;
    root->after(0, [window] { window->drain_posted_logs(); });
  };
}

void AgentGUI::add_log(const std::string& msg, const std::string& level) {
  log_callback_(msg, level);
}

void AgentGUI::drain_posted_logs() {
  std::deque<LogLine> batch;
  {
    const std::lock_guard lock(posted_logs_->mutex);
    std::deque<LogLine>& lines = posted_logs_->lines;
    const std::size_t count = std::min(lines.size(), kLogDrainBatch);
    batch.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.begin() + count));
    lines.erase(lines.begin(), lines.begin() + count);
    if (lines.empty()) {
      posted_logs_->drain_posted = false;
    } else {
      root_->after(0, [this] { drain_posted_logs(); });
    }
  }
  for (const LogLine& line : batch) apply_log_line(line);
}

void AgentGUI::apply_log_line(const LogLine& line) {
  log_history_.push(line);
  if (log_window_ == nullptr) return;
  try {
    log_window_->append(line.entry, line.level);
  } catch (...) {
    // A failure to show the line never reaches the caller; the history keeps it.
  }
}

void AgentGUI::_toggle_log_window() {
  if (log_window_ != nullptr) {
    log_window_->close();
    log_window_ = nullptr;
    return;
  }
  log_window_ = new LogWindow(log_history_, fonts_, this);
  log_window_->show();
}

}  // namespace quorvel::gui
