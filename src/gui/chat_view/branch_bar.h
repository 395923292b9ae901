#pragma once

#include <QWidget>
#include <functional>

#include "gui/theme.h"

class QLabel;
class QToolButton;

namespace quorvel::gui {

inline constexpr const char* kEditText = "编辑";
inline constexpr const char* kRegenerateText = "重新生成";
inline constexpr const char* kEditingHintText = "Enter 发送 · Esc 取消";

// The quiet line under a message: "编辑" on the user's, "重新生成" under the last answer, and
// "‹ 2/3 ›" where the message has other versions. Hidden while it has nothing to offer.
class BranchBar : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> take_again;         // edit (a user's row) or regenerate (an answer)
    std::function<void(int step)> switch_by;  // -1: the version before, +1: the one after
  };

  // `take_again_text` is "编辑" or "重新生成".
  BranchBar(const Fonts& fonts, const char* take_again_text, Actions actions, QWidget* parent = nullptr);

  // Which version of how many the row shows; one of one hides the switcher.
  void set_versions(int number, int count);
  void set_take_again_shown(bool shown);
  // While the row's bubble is edited in place, the line says how the editing ends instead.
  void set_editing(bool editing);

  QToolButton* take_again_button() const { return take_again_; }
  QToolButton* previous_button() const { return previous_; }
  QToolButton* next_button() const { return next_; }
  QLabel* versions_label() const { return versions_; }
  QLabel* editing_hint() const { return editing_hint_; }

 private:
  void update_visibility();

  Actions actions_;
  QToolButton* take_again_;
  QToolButton* previous_;
  QLabel* versions_;
  QToolButton* next_;
  QLabel* editing_hint_;
  bool take_again_shown_ = false;
  bool editing_ = false;
  int count_ = 1;
};

}  // namespace quorvel::gui
