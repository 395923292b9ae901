#pragma once

#include <QTextCharFormat>
#include <QTextEdit>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/chat_view/bubble_scroll_style.h"
#include "gui/markdown_renderer.h"
#include "gui/theme.h"

namespace quorvel::gui {

enum class BubbleRole { agent, user };

inline constexpr int kMaxBubbleLines = 15;
inline constexpr int kMaxBubbleLinesAfterAbort = 20;

// Lines of a text as the height rule counts them: its line breaks plus one.
int count_text_lines(std::string_view text);
// The height rule: the number of text lines, at least 1 and at most `cap`.
int bubble_height_lines(int text_lines, int cap = kMaxBubbleLines);

// The formats of the Markdown tags ("" is untagged text in the bubble's own font) and the scrollbar
// style, made once and shared by every bubble.
class TagFormats {
 public:
  explicit TagFormats(const Fonts& fonts);
  const QTextCharFormat& of(const std::string& tag) const;
  const QFont& chat_font() const { return chat_font_; }
  BubbleScrollStyle& scroll_style() const { return *scroll_style_; }

 private:
  QFont chat_font_;
  std::vector<std::pair<std::string, QTextCharFormat>> formats_;
  std::unique_ptr<BubbleScrollStyle> scroll_style_ = std::make_unique<BubbleScrollStyle>();
};

// A message bubble: read-only rich text with its own scrollbar, as tall as the height rule says.
// Agent bubbles carry the Markdown tag formats; user bubbles show text unformatted.
class TextBubble : public QTextEdit {
  Q_OBJECT

 public:
  TextBubble(BubbleRole role, const TagFormats& formats, QWidget* parent = nullptr);

  BubbleRole role() const { return role_; }

  // Appends text at the end, untagged.
  void append_plain(std::string_view text);
  // Replaces the whole content with these runs, each in its tag's format.
  void set_runs(const std::vector<MarkdownRun>& runs);
  // The runs as the document holds them, adjacent runs of one tag merged.
  std::vector<MarkdownRun> runs() const;

  // The whole text, lines joined by "\n".
  std::string text() const;
  int text_lines() const;

  void set_height_lines(int lines);
  int height_lines() const { return height_lines_; }
  // The height in pixels that `lines` lines take, margins included.
  int pixel_height_for(int lines) const;

  void scroll_to_end();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void apply_colors();
  void insert_run(QTextCursor& cursor, const QString& text, const QTextCharFormat& format, bool list);
  void paint_code_borders();

  BubbleRole role_;
  const TagFormats& formats_;
  int height_lines_ = 1;
  bool has_code_ = false;
};

}  // namespace quorvel::gui
