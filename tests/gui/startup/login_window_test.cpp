#include "gui/startup/login_window.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "gui/gui_fixture.h"
#include "gui/startup/centring.h"

namespace quorvel::gui::testing {
namespace {

using namespace std::chrono_literals;
using Outcome = LoginWindow::Outcome;

constexpr const char* kPassword = "开门 sesame";

class LoginWindowTest : public ::testing::Test {
 protected:
  LoginWindowTest() { window_->open_centred(); }
  ~LoginWindowTest() override { process_pending(); }

  // Types into the entry and presses Return, as a user does.
  void type_and_enter(const QString& text) {
    window_->password_entry()->setText(text);
    QTest::keyClick(window_->password_entry(), Qt::Key_Return);
  }
  QString message() const { return window_->message_label()->text(); }

  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  std::unique_ptr<LoginWindow> window_ = std::make_unique<LoginWindow>(kPassword, dialogs_);
};

TEST_F(LoginWindowTest, OpensCentredWithTheFocusInTheMaskedEntry) {
  EXPECT_EQ(window_->windowTitle(), "Quorvel-AI秘书");
  // 400 × 320, taller only where the fonts here need it to show every control whole.
  EXPECT_EQ(window_->width(), 400);
  EXPECT_GE(window_->height(), 320);
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
  for (QWidget* control :
       std::initializer_list<QWidget*>{window_->login_button(), window_->cancel_button()}) {
    const QRect area(control->mapTo(window_.get(), QPoint(0, 0)), control->size());
    EXPECT_TRUE(window_->rect().contains(area));
    EXPECT_GE(control->height(), control->sizeHint().height());
  }
  EXPECT_EQ(window_->password_entry()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(window_->focusWidget(), window_->password_entry());
  const QRect screen = window_->screen()->geometry();
  EXPECT_EQ(window_->pos(), QPoint(screen.width() / 2 - 200, screen.height() / 2 - window_->height() / 2));
  EXPECT_EQ(message(), "");
  // What is typed never shows: the entry draws one "*" per character.
  window_->password_entry()->setText(QStringLiteral("abc"));
  EXPECT_EQ(window_->password_entry()->displayText(), "***");
}

TEST_F(LoginWindowTest, TheRightPasswordPassesWhateverBlanksSurroundIt) {
  for (const char* typed : {"开门 sesame", "  开门 sesame\t", "\u3000开门 sesame "}) {
    SCOPED_TRACE(typed);
    LoginWindow window(kPassword, dialogs_);
    window.open_centred();
    window.password_entry()->setText(QString::fromUtf8(typed));
    window.login_button()->click();
    EXPECT_EQ(window.outcome(), Outcome::passed);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.password_entry()->text(), "");
  }
}

TEST_F(LoginWindowTest, BlankInputCostsNoAttempt) {
  for (const char* typed : {"", "   ", "\t"}) {
    type_and_enter(QString::fromUtf8(typed));
    EXPECT_EQ(message(), "⚠️ 请输入密码");
  }
  EXPECT_EQ(window_->attempts(), 0);
  EXPECT_EQ(window_->outcome(), Outcome::open);
}

TEST_F(LoginWindowTest, WrongPasswordsCountDownThenTheGateFailsAfterTheExitDelay) {
  const std::vector<QString> expected = {"❌ 密码错误，还剩 4 次尝试机会", "❌ 密码错误，还剩 3 次尝试机会",
                                         "❌ 密码错误，还剩 2 次尝试机会", "❌ 密码错误，还剩 1 次尝试机会"};
  for (const QString& line : expected) {
    // Case and a missing blank both make a password wrong.
    type_and_enter(QStringLiteral("开门sesame"));
    EXPECT_EQ(message(), line);
    EXPECT_EQ(window_->password_entry()->text(), "");
    EXPECT_EQ(window_->focusWidget(), window_->password_entry());
  }
  window_->password_entry()->setText(QStringLiteral("开门 SESAME"));
  window_->login_button()->click();
  EXPECT_EQ(message(), "❌ 密码错误次数过多，程序将退出");
  EXPECT_EQ(window_->outcome(), Outcome::failed);

  // The window stays up showing the message; the right password no longer passes.
  bool finished = false;
  QObject::connect(window_.get(), &LoginWindow::finished, [&] { finished = true; });
  EXPECT_TRUE(window_->isVisible());
  type_and_enter(QString::fromUtf8(kPassword));
  EXPECT_EQ(window_->outcome(), Outcome::failed);
  EXPECT_EQ(message(), "❌ 密码错误次数过多，程序将退出");
  ASSERT_TRUE(process_until([&] { return finished; }));
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->outcome(), Outcome::failed);
  EXPECT_TRUE(dialogs_->questions.empty());
}

TEST_F(LoginWindowTest, FourWrongThenTheRightOnePasses) {
  for (int i = 0; i < 4; ++i) type_and_enter(QStringLiteral("wrong"));
  type_and_enter(QString::fromUtf8(kPassword));
  EXPECT_EQ(window_->outcome(), Outcome::passed);
}

TEST_F(LoginWindowTest, TheExitQuestionKeepsTheWindowAndCounterOnCancelAndEndsTheGateOnOk) {
  type_and_enter(QStringLiteral("wrong"));
  struct Way {
    const char* name;
    std::function<void(LoginWindow&)> leave;
  };
  const Way ways[] = {{"取消 button", [](LoginWindow& w) { w.cancel_button()->click(); }},
                      {"close button", [](LoginWindow& w) { w.close(); }}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    dialogs_->questions.clear();
    dialogs_->answer = [] { return false; };
    way.leave(*window_);
    ASSERT_EQ(dialogs_->questions.size(), 1u);
    EXPECT_EQ(dialogs_->questions[0],
              std::make_pair(QStringLiteral("退出"), QStringLiteral("确定要退出程序吗？")));
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(window_->outcome(), Outcome::open);
  }
  type_and_enter(QStringLiteral("wrong again"));
  EXPECT_EQ(message(), "❌ 密码错误，还剩 3 次尝试机会");

  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    LoginWindow window(kPassword, dialogs_);
    window.open_centred();
    dialogs_->answer = [] { return true; };
    way.leave(window);
    EXPECT_EQ(window.outcome(), Outcome::failed);
    EXPECT_FALSE(window.isVisible());
  }
}

TEST(CentredPosition, HalvesEachSideRoundedDown) {
  struct Case {
    QSize screen;
    QSize window;
    QPoint position;
  };
  const Case cases[] = {{{1280, 800}, {400, 320}, {440, 240}},
                        {{1281, 801}, {401, 321}, {440, 240}},
                        {{300, 200}, {400, 321}, {-50, -60}}};
  for (const Case& c : cases) EXPECT_EQ(centred_position(c.screen, c.window), c.position);
}

// The blocking form, as start-up runs it: its own event loop until the window has closed.
TEST(ShowLoginWindow, ReturnsWhetherTheGatePassed) {
  struct Case {
    const char* name;
    std::vector<QString> typed;
    bool passed;
  };
  const Case cases[] = {
      {"right", {QStringLiteral(" 口令 ")}, true},
      {"five wrong", std::vector<QString>(5, QStringLiteral("x")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTimer::singleShot(0, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* login = qobject_cast<LoginWindow*>(widget);
        if (login == nullptr || !login->isVisible()) continue;
        for (const QString& text : c.typed) {
          login->password_entry()->setText(text);
          login->login_button()->click();
        }
      }
    });
    EXPECT_EQ(show_login_window("口令", std::make_shared<ScriptedDialogs>()), c.passed);
    for (QWidget* widget : QApplication::topLevelWidgets())
      EXPECT_EQ(qobject_cast<LoginWindow*>(widget), nullptr);
  }
}

}  // namespace
}  // namespace quorvel::gui::testing
