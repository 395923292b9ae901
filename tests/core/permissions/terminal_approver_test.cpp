#include "core/permissions/terminal_approver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "core/platform/unique_fd.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal: the approver asks on its terminal end, the test types on the other.
class PseudoTerminal {
 public:
  // The terminal end can be opened only after grantpt and unlockpt. O_NOCTTY keeps the test
  // process from taking it as its controlling terminal.
  PseudoTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (!master_.is_open() || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    // ptsname returns a pointer to a static buffer, so the name is copied at once.
    terminal_ = ::ptsname(master_.get());
    // Held open so the terminal end keeps its settings between the approver's opens.
    held_ = UniqueFd(::open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  }

  const std::string& terminal() const { return terminal_; }

  // Reads what the approver wrote until it holds `text`.
  bool read_until(const std::string& text, std::chrono::milliseconds limit) {
    // One deadline covers the whole wait, however many reads it takes.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (shown_.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd ready{master_.get(), POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the deadline decides whether
      // to give up.
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(master_.get(), buffer, sizeof buffer);
      // Output is only ever appended, so a text split over two reads is still found, and later
      // searches also see what was shown before.
      if (got > 0) shown_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  void type(const std::string& keys) const {
    ASSERT_EQ(::write(master_.get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  termios settings() const {
    termios now{};
    ::tcgetattr(held_.get(), &now);
    return now;
  }

  const std::string& shown() const { return shown_; }

 private:
  UniqueFd master_;
  std::string terminal_;
  UniqueFd held_;
  std::string shown_;
};

// The closing "> " matters to the tests: the echoed answer follows it directly, so "> 允许一次"
// matches the echo and not the "[y] 允许一次" of the menu.
constexpr const char* kKeysLine = "[y] 允许一次  [a] 本次对话允许  [A] 始终允许  [n] 拒绝 > ";

ApprovalRequest shell_request() {
  return {"execute_shell", "Code Executor", {{"command", "rm -rf build"}, {"timeout", 30}}};
}

TEST(TerminalApprover, OneKeyAnswersAndTheTerminalIsRestored) {
  struct KeyCase {
    std::string keys;
    ApprovalDecision decision;
    std::string echoed;
  };
  const KeyCase cases[] = {
      {"y", ApprovalDecision::allow_once, "> 允许一次"},
      {"Y", ApprovalDecision::allow_once, "> 允许一次"},
      {"a", ApprovalDecision::allow_conversation, "> 本次对话允许"},
      {"A", ApprovalDecision::allow_always, "> 始终允许"},
      {"n", ApprovalDecision::deny, "> 拒绝"},
      {"\x1b", ApprovalDecision::deny, "> 拒绝"},
      {"x\ry", ApprovalDecision::allow_once, "> 允许一次"},  // keys that answer nothing are passed over
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.keys);
    PseudoTerminal pty;
    const termios before = pty.settings();
    ASSERT_TRUE(before.c_lflag & ICANON);
    TerminalApprover approver(pty.terminal());
    const CancellationToken never;
    auto decision = std::async(std::launch::async, [&] { return approver.approve(shell_request(), never); });
    ASSERT_TRUE(pty.read_until(kKeysLine, 10s)) << pty.shown();
    pty.type(c.keys);
    ASSERT_EQ(decision.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(decision.get(), c.decision);
    ASSERT_TRUE(pty.read_until(c.echoed, 10s)) << pty.shown();
    // Whatever style the answer left on the terminal, the question is read plain (the terminal
    // writes its line feeds as CR LF).
    EXPECT_TRUE(pty.shown().starts_with("\x1b[0m\r\n🛡️ 工具调用需要确认: execute_shell"))
        << pty.shown();
    const termios after = pty.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  }
}

TEST(TerminalApprover, AnAbortWhileWaitingDenies) {
  PseudoTerminal pty;
  const termios before = pty.settings();
  TerminalApprover approver(pty.terminal());
  const CancellationToken turn;
  auto decision = std::async(std::launch::async, [&] { return approver.approve(shell_request(), turn); });
  ASSERT_TRUE(pty.read_until(kKeysLine, 10s));
  // Cancelled only after the question has appeared, so this tests waking a waiting call and not a
  // token that was cancelled beforehand.
  turn.cancel();
  ASSERT_EQ(decision.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(decision.get(), ApprovalDecision::deny);
  EXPECT_EQ(pty.settings().c_lflag, before.c_lflag);
}

TEST(TerminalApprover, WithoutATerminalEveryQuestionIsDenied) {
  testing::TempDir dir;
  const CancellationToken never;
  // The plain file holds "y", the key that allows, yet must not be taken for an answer, because it
  // is not a terminal.
  for (const std::filesystem::path& path : {dir.path() / "no-such-tty", dir.write("plain-file", "y")}) {
    SCOPED_TRACE(path);
    TerminalApprover approver(path);
    EXPECT_EQ(approver.approve(shell_request(), never), ApprovalDecision::deny);
  }
}

TEST(TerminalQuestion, ShowsToolPluginAndArgumentsWithControlsEscapedAndLongTextsFolded) {
  const std::string expected =
      "\n🛡️ 工具调用需要确认: execute_shell（插件: Code Executor）\n参数:\n"
      "{\n  \"command\": \"rm -rf build\",\n  \"timeout\": 30\n}\n";
  EXPECT_EQ(terminal_question(shell_request()), expected + kKeysLine);

  // A model must not repaint the screen, hide text or reverse what the user reads.
  const std::string sneaky = terminal_question({"execute_shell",
                                                "Code Executor",
                                                {{"command",
                                                  "ls\x1b[2J\r\xC2\x9B"
                                                  "1A\xE2\x80\xAE"
                                                  "fr- mr"}}});
  // Raw forms of ESC, carriage return, U+009B (a one-character control sequence start) and U+202E
  // (right-to-left override). The literal above is split after \x9B and \xAE because a hex escape
  // would swallow the digits "1A" and the letter "f" that follow.
  for (const std::string raw : {"\x1b", "\r", "\xC2\x9B", "\xE2\x80\xAE"}) {
    EXPECT_EQ(sneaky.find(raw), std::string::npos) << sneaky;
  }
  EXPECT_NE(sneaky.find(R"(ls\u001b[2J\r\u009B1A\u202Efr- mr)"), std::string::npos) << sneaky;

  // 10,008 characters must shrink to under 5000 bytes with both ends kept, so that text hidden at
  // the tail still shows.
  const std::string long_text = "HEAD" + std::string(10'000, 'x') + "TAIL";
  const std::string folded = terminal_question({"write_file", "File Manager", {{"content", long_text}}});
  EXPECT_NE(folded.find("HEAD"), std::string::npos);
  EXPECT_NE(folded.find("TAIL"), std::string::npos);
  EXPECT_NE(folded.find("…（中间省略 "), std::string::npos);
  EXPECT_LT(folded.size(), 5000U);
}

}  // namespace
}  // namespace quorvel
