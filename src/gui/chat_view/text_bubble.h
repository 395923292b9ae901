#pragma once

#include <QTextEdit>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/markdown/document_writer.h"
#include "gui/markdown/tag_formats.h"
#include "gui/markdown_renderer.h"
#include "gui/theme.h"

class QMenu;
class QToolButton;

namespace quorvel::gui {

class CodeBlockView;

enum class BubbleRole { agent, user };

inline constexpr int kMaxBubbleLines = 15;
inline constexpr int kMaxBubbleLinesAfterAbort = 20;
inline constexpr const char* kCopyAllText = "复制全文";

// Lines of a text counted by its line breaks plus one.
int count_text_lines(std::string_view text);
// A line count of at least 1 and at most `cap`.
int bubble_height_lines(int text_lines, int cap = kMaxBubbleLines);

// A message bubble: read-only rich text as tall as its laid-out content at its width, so that it
// never scrolls and never hides a line. Agent bubbles show Markdown; user bubbles show text
// unformatted.
class TextBubble : public QTextEdit {
  Q_OBJECT

 public:
  TextBubble(BubbleRole role, const TagFormats& formats, QWidget* parent = nullptr);
  ~TextBubble() override;

  BubbleRole role() const { return role_; }

  // Appends text at the end, untagged.
  void append_plain(std::string_view text);
  // Replaces the whole content with these runs, each in its tag's format.
  void set_runs(const std::vector<MarkdownRun>& runs);
  // Replaces the whole content with `content` rendered as Markdown.
  void set_markdown(std::string_view content);
  // The runs as the document shows them, adjacent runs of one tag merged; a code block is one
  // "code" run.
  std::vector<MarkdownRun> runs() const;

  // The whole text, lines joined by "\n".
  std::string text() const;
  int text_lines() const;
  // What "复制" puts on the clipboard: the Markdown an answer was rendered from, else the text.
  std::string copy_text() const;
  void copy_all() const;

  // The height follows the content; a line count no longer sets it. Kept for callers that still
  // pass one.
  void set_height_lines(int lines);
  // The lines shown, as laid out at the bubble's width.
  int height_lines() const;
  // The height in pixels that `lines` lines of the bubble's font take, margins included.
  int pixel_height_for(int lines) const;
  // The height the content takes at the current width, margins included.
  int content_height() const;

  // Puts the text cursor at the end. The bubble shows all of its text, so nothing scrolls.
  void scroll_to_end();

  // The bubble's context menu: the standard entries and "复制全文".
  std::unique_ptr<QMenu> make_context_menu(const QPoint& position);

  // A bubble far from the view lets go of its laid-out document and keeps only what it was made
  // from, at the height it had; coming near, it is made again. Reading it wakes it too.
  void sleep();
  void wake();
  bool asleep() const { return asleep_; }

  const std::vector<CodeBlockView*>& code_blocks() const {
    ensure_awake();
    return code_views_;
  }
  QToolButton* copy_button() const { return copy_button_; }

  // A user's bubble becomes editable in place with its text selected: Enter (without Shift) ends the
  // editing and hands the text over, Esc puts the text back as it was and hands over nothing.
  void start_editing(std::function<void(const std::optional<std::string>& text)> on_end);
  bool editing() const { return static_cast<bool>(on_end_); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void apply_colors();
  void insert_run(QTextCursor& cursor, const QString& text, const QTextCharFormat& format, bool list);
  void drop_code_blocks();
  void fit_height();
  void place_code_blocks();
  void paint_code_borders(QPainter& painter, const QRect& area);
  void paint_quotes_and_rules(QPainter& painter, const QRect& area);
  void show_copy_button();
  void ensure_awake() const;

  BubbleRole role_;
  const TagFormats& formats_;
  bool has_code_ = false;
  bool has_marks_ = false;  // quotes or rules to paint
  bool fitting_ = false;
  bool asleep_ = false;
  bool can_sleep_ = true;                       // runs set from outside have no text to make them from again
  std::unique_ptr<std::string> markdown_;       // only for rendered answers
  std::unique_ptr<std::string> sleeping_text_;  // a sleeping plain bubble's text
  std::vector<CodeBlockPlace> code_places_;
  std::vector<CodeBlockView*> code_views_;
  QToolButton* copy_button_ = nullptr;
  QPoint press_position_;
  std::function<void(const std::optional<std::string>&)> on_end_;
  std::string text_before_editing_;
};

}  // namespace quorvel::gui
