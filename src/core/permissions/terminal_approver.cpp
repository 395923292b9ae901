#include "core/permissions/terminal_approver.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "core/platform/unique_fd.h"
#include "core/util/terminal_text.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

// Each look at the abort between keys; short enough that an abort answers at once to a person.
constexpr int kCancellationCheckMs = 100;
constexpr std::size_t kShownHead = 2000;
constexpr std::size_t kShownTail = 2000;
constexpr std::string_view kResetStyle = "\x1b[0m";

std::string folded(const std::string& text) {
  const std::u32string code_points = utf8::to_u32(text);
  if (code_points.size() <= kShownHead + kShownTail) return text;
  const std::size_t left_out = code_points.size() - kShownHead - kShownTail;
  return utf8::from_u32(std::u32string_view(code_points).substr(0, kShownHead)) + "\n…（中间省略 " +
         std::to_string(left_out) + " 字符）…\n" +
         utf8::from_u32(std::u32string_view(code_points).substr(code_points.size() - kShownTail));
}

// Single keys without echo for as long as it lives; the terminal's own settings come back after.
// Signals stay on, so Ctrl+C still reaches the program and aborts the turn.
class SingleKeyMode {
 public:
  explicit SingleKeyMode(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios keys = saved_;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    // Flushing drops keys typed before the question, which must not answer it.
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &keys) == 0;
  }
  ~SingleKeyMode() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  SingleKeyMode(const SingleKeyMode&) = delete;
  SingleKeyMode& operator=(const SingleKeyMode&) = delete;

  bool active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

void write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

ApprovalDecision read_decision(int fd, const CancellationToken& cancellation) {
  for (;;) {
    if (cancellation.cancelled()) return ApprovalDecision::deny;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, kCancellationCheckMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return ApprovalDecision::deny;
    if (polled == 0) continue;
    char key = 0;
    const ssize_t got = ::read(fd, &key, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return ApprovalDecision::deny;
    if (const std::optional<ApprovalDecision> decision = decision_for_key(key)) return *decision;
  }
}

std::string_view answer_text(ApprovalDecision decision) {
  switch (decision) {
    case ApprovalDecision::allow_once:
      return "允许一次";
    case ApprovalDecision::allow_conversation:
      return "本次对话允许";
    case ApprovalDecision::allow_always:
      return "始终允许";
    case ApprovalDecision::deny:
      break;
  }
  return "拒绝";
}

}  // namespace

std::string terminal_question(const ApprovalRequest& request) {
  return "\n🛡️ 工具调用需要确认: " + terminal_safe(request.tool_name, LineBreaks::escaped) +
         "（插件: " + terminal_safe(request.plugin_name, LineBreaks::escaped) + "）\n参数:\n" +
         terminal_safe(folded(to_pretty_json(request.arguments))) +
         "\n[y] 允许一次  [a] 本次对话允许  [A] 始终允许  [n] 拒绝 > ";
}

std::optional<ApprovalDecision> decision_for_key(char key) {
  switch (key) {
    case 'y':
    case 'Y':
      return ApprovalDecision::allow_once;
    case 'a':
      return ApprovalDecision::allow_conversation;
    case 'A':
      return ApprovalDecision::allow_always;
    case 'n':
    case 'N':
    case '\x1b':  // Esc
    case '\x04':  // Ctrl+D
      return ApprovalDecision::deny;
    default:
      return std::nullopt;
  }
}

TerminalApprover::TerminalApprover(std::filesystem::path terminal) : terminal_(std::move(terminal)) {}

ApprovalDecision TerminalApprover::approve(const ApprovalRequest& request,
                                           const CancellationToken& cancellation) {
  const UniqueFd fd(::open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  std::optional<SingleKeyMode> keys;
  if (fd.is_open()) keys.emplace(fd.get());
  if (!keys || !keys->active()) {
    std::fputs(("🛡️ 没有终端可以确认工具调用，已拒绝: " +
                terminal_safe(request.tool_name, LineBreaks::escaped) + "\n")
                   .c_str(),
               stderr);
    return ApprovalDecision::deny;
  }
  // Whatever colour the answer or the reasoning left on, the question is read in the plain style.
  write_text(fd.get(), std::string(kResetStyle) + terminal_question(request));
  const ApprovalDecision decision = read_decision(fd.get(), cancellation);
  write_text(fd.get(), std::string(answer_text(decision)) + "\n");
  return decision;
}

}  // namespace quorvel
