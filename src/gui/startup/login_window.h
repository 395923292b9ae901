#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "gui/dialogs/dialogs.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel::gui {

inline constexpr const char* kLoginWindowTitle = "Quorvel-AI秘书";

// The access gate: a window of its own asking for the deployment's password, with five attempts.
class LoginWindow : public QWidget {
  Q_OBJECT

 public:
  enum class Outcome { open, passed, failed };
  static constexpr int kMaxAttempts = 5;
  static constexpr int kExitDelayMs = 2000;

  // `login_password` must not be empty: an empty one could never be typed.
  LoginWindow(std::string login_password, std::shared_ptr<Dialogs> dialogs);

  // Shows the window centred, with the focus in the password entry, and returns at once.
  void open_centred();
  // Shows the window and runs its own event loop until it has closed; true only when the gate passed.
  bool run();

  // The "登录" button and Return in the entry.
  void verify_password();
  // The "取消" button and the close button: asks whether to leave the program.
  void cancel();

  Outcome outcome() const { return outcome_; }
  int attempts() const { return attempts_; }
  QLineEdit* password_entry() const { return password_entry_; }
  QLabel* message_label() const { return message_label_; }
  QPushButton* login_button() const { return login_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }

 Q_SIGNALS:
  // The window has closed for good, passed or failed.
  void finished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_contents();
  void set_message(const QString& text);
  void finish(Outcome outcome);

  std::string login_password_;
  std::shared_ptr<Dialogs> dialogs_;
  Outcome outcome_ = Outcome::open;
  int attempts_ = 0;
  QLineEdit* password_entry_ = nullptr;
  QLabel* message_label_ = nullptr;
  QPushButton* login_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
};

// Runs the gate with real message boxes unless `dialogs` is given; true only when it passed.
bool show_login_window(const std::string& login_password, std::shared_ptr<Dialogs> dialogs);

}  // namespace quorvel::gui
