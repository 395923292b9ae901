#pragma once

#include <QFrame>
#include <QString>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "gui/theme.h"

class QPushButton;

namespace quorvel::gui {

inline constexpr const char* kThinkingLiveText = "💭 深度思考中…";

// The folded line: "💭 已深度思考（用时 12 秒）", or without the time when it is not known.
QString thought_line(std::optional<std::chrono::milliseconds> time);
// The header while the model thinks: "💭 深度思考中…", with the seconds so far once there are any.
QString thinking_line(std::chrono::milliseconds so_far);

// Read-only plain text exactly as tall as its wrapped lines: nothing of it scrolls.
class GrowingText : public QTextEdit {
  Q_OBJECT

 public:
  explicit GrowingText(QWidget* parent = nullptr);
  void append_text(std::string_view text);
  std::string text() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit_height();
};

// The model's thinking above its answer: while it streams, a header saying so and the text growing
// under it; then folded to one line that unfolds and folds again on a click. Its time runs from the
// first to the last piece; reasoning that comes back after a fold (the next round of the tool loop)
// carries on below what was there.
class ThinkingBlock : public QFrame {
  Q_OBJECT

 public:
  using Clock = std::chrono::steady_clock;

  explicit ThinkingBlock(const Fonts& fonts, QWidget* parent = nullptr);

  // Pieces that arrived between `first` and `last`; the block is live (unfolded) until `conclude`.
  void append(std::string_view pieces, Clock::time_point first, Clock::time_point last);
  // The thinking is over (the answer began, a tool runs, the turn ended or was aborted): folded.
  void conclude();
  // A stored turn's thinking, folded.
  void show_past(std::string_view text, std::optional<std::chrono::milliseconds> time);

  bool live() const { return live_; }
  bool folded() const;
  void toggle();
  std::optional<std::chrono::milliseconds> thought_time() const;
  std::string text() const { return body_->text(); }

  QPushButton* header() const { return header_; }
  GrowingText* body() const { return body_; }

 private:
  void show_header();
  void remember_tail(std::string_view text);

  bool live_ = false;
  // The last characters of the text, which say whether a paragraph ended there.
  std::string tail_;
  std::optional<Clock::time_point> first_;
  Clock::time_point last_{};
  Clock::time_point live_since_{};
  // A stored turn's time, when it was kept.
  std::optional<std::chrono::milliseconds> past_time_;
  // While live, the header counts the seconds since the first piece.
  QTimer clock_;
  QPushButton* header_;
  GrowingText* body_;
};

}  // namespace quorvel::gui
