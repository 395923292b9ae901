#include "gui/run_log.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <iterator>
#include <mutex>

#include "gui/qt_root_window.h"

namespace quorvel::gui {

namespace {
// Lines applied per queued drain; the event loop handles input between two drains.
constexpr std::size_t kDrainBatch = 500;
}  // namespace

// Log lines from other threads, waiting for the UI thread. Drained in batches, so that a flood of
// lines does not hold the event loop in one go.
struct RunLog::PostedLines {
  std::mutex mutex;
  std::deque<LogLine> lines;
  bool drain_posted = false;
};

RunLog::RunLog(std::shared_ptr<QtRootWindow> root, const Fonts& fonts, QWidget& main_window)
    : root_(std::move(root)),
      fonts_(fonts),
      main_window_(main_window),
      posted_(std::make_shared<PostedLines>()),
      callback_(make_callback()) {}

LogCallback RunLog::make_callback() {
  std::shared_ptr<QtRootWindow> root = root_;
  std::shared_ptr<PostedLines> posted = posted_;
  RunLog* log = this;  // used on the UI thread while the window is attached, or in queued calls
  return [root, posted, log](const std::string& message, const std::string& level) {
    LogLine line{format_log_entry(std::time(nullptr), level, message), lower_level(level)};
    if (root->on_ui_thread()) {
      if (!root->attached()) return;
      log->drain_posted();
      log->apply(line);
      return;
    }
    const std::lock_guard lock(posted->mutex);
    posted->lines.push_back(std::move(line));
    if (posted->drain_posted) return;
    posted->drain_posted = true;
    root->after(0, [log] { log->drain_posted(); });
  };
}

void RunLog::drain_posted() {
  std::deque<LogLine> batch;
  {
    const std::lock_guard lock(posted_->mutex);
    std::deque<LogLine>& lines = posted_->lines;
    const std::size_t count = std::min(lines.size(), kDrainBatch);
    batch.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.begin() + count));
    lines.erase(lines.begin(), lines.begin() + count);
    if (lines.empty()) {
      posted_->drain_posted = false;
    } else {
      root_->after(0, [this] { drain_posted(); });
    }
  }
  for (const LogLine& line : batch) apply(line);
}

void RunLog::apply(const LogLine& line) {
  history_.push(line);
  if (window_ == nullptr) return;
  try {
    window_->append(line.entry, line.level);
  } catch (...) {
    // A failure to show the line never reaches the caller; the history keeps it.
  }
}

void RunLog::toggle_window() {
  if (window_ != nullptr) {
    window_->close();
    window_ = nullptr;
    return;
  }
  window_ = new LogWindow(history_, fonts_, &main_window_);
  window_->show();
}

}  // namespace quorvel::gui
