/*
 * Exercises the first-run dialog alone, then the start-up gates that open it. The dialog tests
 * drive its entries and buttons directly and read the result from confirmed() and entries(), while
 * refusals land as warnings in the shared ScriptedDialogs. The gate tests call run_startup_gates,
 * which returns only once its windows are answered, so a StartupDriver has to exist before the
 * call. Its timer fires inside the loops of those windows and passes each open one to the handler
 * the test has set.
 */
#include "gui/startup/first_run_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "gui/startup/login_window.h"
#include "gui/startup/startup_sequence.h"
#include "gui_fixture.h"

namespace quorvel::gui::testing {
namespace {

constexpr const char* kUrl = "https://api.deepseek.com/chat/completions";

// Member order matters: dialogs_ is initialised before dialog_, whose initialiser passes it on,
// and the constructor body opens the dialog once both exist.
class FirstRunDialogTest : public ::testing::Test {
 protected:
  FirstRunDialogTest() { dialog_->open_centred(); }

  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  // The placeholder key that calls for the dialog is never shown in it.
  std::unique_ptr<FirstRunDialog> dialog_ =
      std::make_unique<FirstRunDialog>(ModelEndpoint{"YOUR_API_KEY", kUrl, "deepseek-chat"}, dialogs_);
};

TEST(NeedsFirstRun, OnlyAMissingOrPlaceholderKey) {
  EXPECT_TRUE(needs_first_run(""));
  EXPECT_TRUE(needs_first_run("YOUR_API_KEY"));
  // The placeholder is matched case-sensitively, so a lower-case spelling counts as a real key.
  EXPECT_FALSE(needs_first_run("your_api_key"));
  EXPECT_FALSE(needs_first_run("sk-1"));
}

TEST_F(FirstRunDialogTest, OpensModalAndCentredWithTheStartUpUrlAndModel) {
  EXPECT_EQ(dialog_->windowTitle(), "配置 API");
  EXPECT_EQ(dialog_->width(), 450);
  EXPECT_GE(dialog_->height(), 350);
  // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
  EXPECT_EQ(dialog_->minimumSize(), dialog_->maximumSize());
  for (QWidget* control :
       std::initializer_list<QWidget*>{dialog_->key_entry(), dialog_->model_entry(),
                                       dialog_->confirm_button(), dialog_->cancel_button()}) {
    // Positions are relative to a control's parent, so they are mapped to the dialog before
    // testing that the fixed size cuts nothing off.
    const QRect area(control->mapTo(dialog_.get(), QPoint(0, 0)), control->size());
    EXPECT_TRUE(dialog_->rect().contains(area));
  }
  EXPECT_TRUE(dialog_->isModal());
  const QRect screen = dialog_->screen()->geometry();
  // 225 is half the fixed width of 450. On a 1920 by 1080 screen a dialog 350 high would sit at
  // (735, 365).
  EXPECT_EQ(dialog_->pos(), QPoint(screen.width() / 2 - 225, screen.height() / 2 - dialog_->height() / 2));
  EXPECT_EQ(dialog_->key_entry()->text(), "");
  EXPECT_EQ(dialog_->key_entry()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog_->url_entry()->text(), kUrl);
  EXPECT_EQ(dialog_->model_entry()->text(), "deepseek-chat");
  EXPECT_EQ(dialog_->focusWidget(), dialog_->key_entry());
}

TEST_F(FirstRunDialogTest, ReturnInEveryEntryConfirmsOnlyWithAKey) {
  // The fixture's dialog only supplies the object names here. A confirmed dialog closes, so each
  // entry is tried on a fresh one, where findChild looks up its counterpart by name.
  for (QLineEdit* entry : {dialog_->key_entry(), dialog_->url_entry(), dialog_->model_entry()}) {
    SCOPED_TRACE(entry->objectName().toStdString());
    FirstRunDialog dialog(ModelEndpoint{"", kUrl, "m"}, dialogs_);
    dialog.open_centred();
    QLineEdit* same_entry = dialog.findChild<QLineEdit*>(entry->objectName());
    // The warnings are shared by all the dialogs of this test, so those of the previous entry must
    // go before counting.
    dialogs_->warnings.clear();
    // A key of nothing but spaces and tabs counts as missing.
    dialog.key_entry()->setText(QStringLiteral("  \t "));
    QTest::keyClick(same_entry, Qt::Key_Return);
    ASSERT_EQ(dialogs_->warnings.size(), 1u);
    EXPECT_EQ(dialogs_->warnings[0],
              std::make_pair(QStringLiteral("警告"), QStringLiteral("请输入 API Key!")));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.confirmed());

    dialog.key_entry()->setText(QStringLiteral("sk-typed"));
    QTest::keyClick(same_entry, Qt::Key_Return);
    EXPECT_TRUE(dialog.confirmed());
    EXPECT_FALSE(dialog.isVisible());
    // Still the one warning from the blank key: a successful confirmation adds none.
    EXPECT_EQ(dialogs_->warnings.size(), 1u);
  }
}

TEST_F(FirstRunDialogTest, ConfirmHandsOnTheStrippedEntriesEmptyUrlAndModelIncluded) {
  dialog_->key_entry()->setText(QStringLiteral(" sk-密钥 "));
  // Only the key is required. A blank URL is accepted and handed on as an empty string, not
  // replaced by the start-up value.
  dialog_->url_entry()->setText(QStringLiteral("   "));
  dialog_->model_entry()->setText(QStringLiteral("\tmy-model\n"));
  dialog_->confirm_button()->click();
  ASSERT_TRUE(dialog_->confirmed());
  const ModelEndpoint entries = dialog_->entries();
  EXPECT_EQ(entries.api_key, "sk-密钥");
  EXPECT_EQ(entries.api_url, "");
  EXPECT_EQ(entries.model_name, "my-model");
  EXPECT_TRUE(dialogs_->warnings.empty());
}

TEST_F(FirstRunDialogTest, CancelAndTheCloseButtonLeaveItUnconfirmed) {
  // A valid key is typed first, so it is the way of closing, not a missing key, that leaves the
  // dialog unconfirmed.
  dialog_->key_entry()->setText(QStringLiteral("sk-typed"));
  dialog_->cancel_button()->click();
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_FALSE(dialog_->confirmed());

  FirstRunDialog dialog(ModelEndpoint{"", kUrl, "m"}, dialogs_);
  dialog.open_centred();
  dialog.key_entry()->setText(QStringLiteral("sk-typed"));
  dialog.close();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(dialog.confirmed());
}

// Answers the start-up windows as they appear, polling from inside the loops they run. A window
// nobody answers is cancelled, so that a fault cannot leave a test waiting.
class StartupDriver {
 public:
  std::function<void(LoginWindow&)> on_login = [](LoginWindow& login) { login.close(); };
  std::function<void(FirstRunDialog&)> on_first_run = [](FirstRunDialog& dialog) { dialog.reject(); };
  // Both counters go up once per poll that finds an open window, not once per window: a handler
  // that leaves its window open is called and counted again at the next tick.
  int logins_seen = 0;
  int first_runs_seen = 0;

  StartupDriver() {
    // The timer is a member, so the connection that captures this ends together with the driver.
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(5);
  }

 private:
  void poll() {
    // topLevelWidgets returns a list by value, so a handler can close its window without
    // disturbing the loop.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible()) continue;
      // A login window can still be visible after its outcome is decided. Checking for open keeps
      // it from being answered twice.
      if (auto* login = qobject_cast<LoginWindow*>(widget);
          login && login->outcome() == LoginWindow::Outcome::open) {
        ++logins_seen;
        on_login(*login);
      } else if (auto* dialog = qobject_cast<FirstRunDialog*>(widget)) {
        ++first_runs_seen;
        on_first_run(*dialog);
      }
    }
  }

  QTimer timer_;
};

TEST(StartupGates, TheDialogAppearsOnlyForAMissingKeyAndItsEntriesReplaceTheStartUpValues) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  StartupSettings startup{{"YOUR_API_KEY", kUrl, "deepseek-chat"}};
  {
    // Each block has its own driver, so the counters start at zero and the previous timer is gone
    // before the next run.
    StartupDriver driver;
    driver.on_first_run = [](FirstRunDialog& dialog) {
      dialog.key_entry()->setText(QStringLiteral(" sk-new "));
      // The model entry is left alone, so the start-up model must come back unchanged below.
      dialog.url_entry()->setText(QStringLiteral("http://127.0.0.1:9/chat/completions"));
      dialog.confirm();
    };
    const std::optional<StartupSettings> confirmed = run_startup_gates(startup, dialogs);
    ASSERT_TRUE(confirmed.has_value());
    EXPECT_EQ(confirmed->endpoint.api_key, "sk-new");
    EXPECT_EQ(confirmed->endpoint.api_url, "http://127.0.0.1:9/chat/completions");
    EXPECT_EQ(confirmed->endpoint.model_name, "deepseek-chat");
    EXPECT_EQ(driver.logins_seen, 0);
  }
  {
    StartupDriver driver;
    // The default handler rejects the dialog, which ends start-up without settings.
    EXPECT_FALSE(run_startup_gates(startup, dialogs).has_value());
    EXPECT_EQ(driver.first_runs_seen, 1);
  }
  {
    // A key at start-up opens no window at all.
    StartupDriver driver;
    // This changes the shared start-up values, so it has to come after the blocks that need the
    // placeholder key.
    startup.endpoint.api_key = "sk-start";
    const std::optional<StartupSettings> kept = run_startup_gates(startup, dialogs);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->endpoint.api_key, "sk-start");
    EXPECT_EQ(driver.first_runs_seen, 0);
  }
}

TEST(StartupGates, ThePasswordGateComesFirstAndAFailedGateOpensNothingElse) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  // An empty key and a password together make both gates due, which lets the order show.
  const StartupSettings startup{{"", kUrl, "deepseek-chat"}, "pw"};
  {
    StartupDriver driver;
    EXPECT_FALSE(run_startup_gates(startup, dialogs).has_value());
    // The default handler closes the login window, and the key dialog must then never appear
    // although the key is missing.
    EXPECT_EQ(driver.logins_seen, 1);
    EXPECT_EQ(driver.first_runs_seen, 0);
  }
  {
    StartupDriver driver;
    driver.on_login = [](LoginWindow& login) {
      login.password_entry()->setText(QStringLiteral("pw"));
      login.verify_password();
    };
    driver.on_first_run = [](FirstRunDialog& dialog) {
      dialog.key_entry()->setText(QStringLiteral("sk-1"));
      dialog.confirm();
    };
    const std::optional<StartupSettings> passed = run_startup_gates(startup, dialogs);
    ASSERT_TRUE(passed.has_value());
    EXPECT_EQ(passed->endpoint.api_key, "sk-1");
    EXPECT_EQ(driver.logins_seen, 1);
    EXPECT_EQ(driver.first_runs_seen, 1);
  }
}

}  // namespace
}  // namespace quorvel::gui::testing
