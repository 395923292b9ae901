#include "gui/startup/login_window.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/util/secret_compare.h"
#include "core/util/unicode_strip.h"
#include "gui/startup/centring.h"
#include "gui/startup/gate_button.h"
#include "gui/startup/local_loop.h"
#include "gui/startup/window_metrics.h"
#include "gui/theme.h"

namespace quorvel::gui {

namespace {

constexpr const char* kTitleText = "🔐 用户登录";
constexpr const char* kHintText = "请输入密码以访问 AI Agent";
constexpr const char* kEmptyPassword = "⚠️ 请输入密码";
constexpr const char* kWrongPassword = "❌ 密码错误，还剩 %1 次尝试机会";
constexpr const char* kTooManyAttempts = "❌ 密码错误次数过多，程序将退出";
constexpr const char* kExitTitle = "退出";
constexpr const char* kExitQuestion = "确定要退出程序吗？";

QString style_sheet() {
  return QStringLiteral(
      "LoginWindow, QWidget#loginContent { background: #fafafa; }"
      "QLabel#loginTitle { color: #333333; background: #f5f5f5; }"
      "QLabel#loginHint { color: #888888; background: #f5f5f5; }"
      "QWidget#inputStrip, QWidget#buttonStrip { background: #f5f5f5; }"
      "QLineEdit#passwordEntry { color: #333333; background: #ffffff; border: 1px solid #e7e7e7;"
      "  padding: 10px 1px; }"
      "QLineEdit { lineedit-password-character: 42; }"
      "QLineEdit#passwordEntry:focus { border-color: #07c160; }"
      "QLabel#loginMessage { color: #ff4444; background: #f5f5f5; }"
      "QPushButton#loginButton { color: white; background: #07c160; border: none; padding: 12px 0; }"
      "QPushButton#loginButton:pressed { background: #06ad56; }"
      "QPushButton#cancelButton { color: #666666; background: #ffffff; border: 1px solid #e7e7e7;"
      "  padding: 10px 0; }"
      "QPushButton#cancelButton:pressed { color: #333333; background: #f0f0f0; }");
}

QLabel* make_label(const char* object_name, const QString& text, const QFont& font, QWidget* parent) {
  QLabel* label = make_gate_label(text, font, parent);
  label->setObjectName(QLatin1String(object_name));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

LoginWindow::LoginWindow(std::string login_password, std::shared_ptr<Dialogs> dialogs)
    : login_password_(std::move(login_password)),
      dialogs_(dialogs ? std::move(dialogs) : std::make_shared<MessageBoxDialogs>()) {
  setWindowTitle(QString::fromUtf8(kLoginWindowTitle));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(style_sheet());
  build_contents();
  fix_size_fitting_contents(*this, QSize(400, 320));
  password_entry_->setFocus();
}

void LoginWindow::build_contents() {
  const ContentColumn area = add_content_column(*this, "loginContent", 40);
  QWidget* content = area.content;
  QVBoxLayout* column = area.column;
  column->addWidget(
      make_label("loginTitle", QString::fromUtf8(kTitleText), make_font(FontFamily::ui, 18, true), content),
      0, Qt::AlignHCenter);
  column->addSpacing(25);
  column->addWidget(
      make_label("loginHint", QString::fromUtf8(kHintText), make_font(FontFamily::ui, 10), content), 0,
      Qt::AlignHCenter);
  column->addSpacing(20);

  QWidget* input_strip = make_styled_area("inputStrip", content);
  auto* input_row = new QHBoxLayout(input_strip);
  input_row->setContentsMargins(0, 0, 0, 0);
  password_entry_ = new QLineEdit(input_strip);
  password_entry_->setObjectName(QStringLiteral("passwordEntry"));
  password_entry_->setFont(make_font(FontFamily::ui, 12));
  password_entry_->setEchoMode(QLineEdit::Password);
  connect(password_entry_, &QLineEdit::returnPressed, this, [this] { verify_password(); });
  input_row->addWidget(password_entry_);
  column->addWidget(input_strip);
  column->addSpacing(15);

  message_label_ = make_label("loginMessage", QString(), make_font(FontFamily::ui, 9), content);
  message_label_->setFixedHeight(message_label_->fontMetrics().lineSpacing() * 2);
  column->addWidget(message_label_, 0, Qt::AlignHCenter);
  column->addSpacing(15 + 10);

  QWidget* button_strip = make_styled_area("buttonStrip", content);
  auto* buttons = new QVBoxLayout(button_strip);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(10);
  login_button_ = make_gate_button("loginButton", QStringLiteral("登录"), make_font(FontFamily::ui, 12, true),
                                   button_strip);
  connect(login_button_, &QPushButton::clicked, this, [this] { verify_password(); });
  buttons->addWidget(login_button_);
  cancel_button_ =
      make_gate_button("cancelButton", QStringLiteral("取消"), make_font(FontFamily::ui, 11), button_strip);
  connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel(); });
  buttons->addWidget(cancel_button_);
  column->addWidget(button_strip);
  column->addStretch(1);
}

void LoginWindow::open_centred() {
  gui::open_centred(*this, *password_entry_);
}

bool LoginWindow::run() {
  const KeepApplicationRunning keep_running;
  QEventLoop loop;
  connect(this, &LoginWindow::finished, &loop, &QEventLoop::quit);
  open_centred();
  if (outcome_ == Outcome::open) loop.exec();
  return outcome_ == Outcome::passed;
}

void LoginWindow::verify_password() {
  // Once the gate has failed, nothing typed during the exit delay counts.
  if (outcome_ != Outcome::open) return;
  const std::string typed = password_entry_->text().toStdString();
  const std::string_view password = unicode_strip(typed);
  if (password.empty()) {
    set_message(QString::fromUtf8(kEmptyPassword));
    return;
  }
  if (secrets_equal(password, login_password_)) {
    finish(Outcome::passed);
    return;
  }
  ++attempts_;
  const int remaining = kMaxAttempts - attempts_;
  if (remaining > 0) {
    set_message(QString::fromUtf8(kWrongPassword).arg(remaining));
    password_entry_->clear();
    password_entry_->setFocus();
    return;
  }
  set_message(QString::fromUtf8(kTooManyAttempts));
  outcome_ = Outcome::failed;
  // The window stays responsive and keeps showing the message until the timer ends the gate.
  QTimer::singleShot(kExitDelayMs, this, [this] { finish(Outcome::failed); });
}

void LoginWindow::cancel() {
  if (outcome_ != Outcome::open) return;
  if (!dialogs_->ask_ok_cancel(this, QString::fromUtf8(kExitTitle), QString::fromUtf8(kExitQuestion))) return;
  // The question may have stayed open across the end of the gate.
  if (outcome_ != Outcome::open) return;
  finish(Outcome::failed);
}

void LoginWindow::set_message(const QString& text) {
  message_label_->setText(text);
}

void LoginWindow::finish(Outcome outcome) {
  outcome_ = outcome;
  password_entry_->clear();
  close();
  Q_EMIT finished();
}

void LoginWindow::closeEvent(QCloseEvent* event) {
  // A window the program hides (Qt closes it on the way) is not the user asking to leave.
  if (!isVisible()) {
    event->accept();
    return;
  }
  // The close button asks first; the window stays unless the user confirms. A confirmed exit closes
  // through this very event (a nested close() does nothing).
  if (outcome_ == Outcome::open) cancel();
  if (outcome_ == Outcome::open) {
    event->ignore();
    return;
  }
  event->accept();
}

bool show_login_window(const std::string& login_password, std::shared_ptr<Dialogs> dialogs) {
  LoginWindow window(login_password, std::move(dialogs));
  return window.run();
}

}  // namespace quorvel::gui
