#pragma once

#include <QPlainTextEdit>
#include <functional>

class QMimeData;

namespace quorvel::gui {

// The message input: Enter, Shift+Enter and Ctrl+Enter are told apart; every key release asks for
// a new height.
class InputBox : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int kMinLines = 3;
  static constexpr int kMaxLines = 8;

  explicit InputBox(QWidget* parent = nullptr);

  std::function<void()> on_enter;       // Enter without Shift or Ctrl
  std::function<void()> on_ctrl_enter;  // Ctrl+Enter
  std::function<void()> on_key_release;
  // What a paste brings that is not text to type (files, a picture); true when it was taken. Also
  // while the box is read-only during a turn: what is attached waits for the next message.
  std::function<bool(const QMimeData& data)> on_attachments;

  // The requested height in lines: lines of text + 1, within [3, 8].
  void resize_to_text();
  void set_height_lines(int lines);
  int height_lines() const { return height_lines_; }
  QSize sizeHint() const override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  int height_lines_ = kMinLines;
};

}  // namespace quorvel::gui
