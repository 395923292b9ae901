#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/mcp/login_shell_path.h"
#include "core/mcp/mcp_transport.h"
#include "core/platform/piped_child.h"
#include "core/util/line_tail.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

// What is kept of a server's log (its standard error): enough to show why it failed.
constexpr std::size_t kLogLines = 50;
constexpr std::size_t kLogBytes = std::size_t{8} * 1024;
// How much of a line that is no message is quoted in the log.
constexpr std::size_t kQuotedCodePoints = 120;

std::string exit_reason(const std::optional<int>& status) {
  if (!status) return "关闭了输出";
  if (*status < 0) return "被信号 " + std::to_string(-*status) + " 终止";
  return "退出码 " + std::to_string(*status);
}

// A server over its standard input and output: one JSON-RPC message per line each way, its standard
// error kept as its log.
class StdioTransport : public McpTransport {
 public:
  explicit StdioTransport(McpServerConfig config) : config_(std::move(config)), log_(kLogLines, kLogBytes) {}
  ~StdioTransport() override { close(); }
  StdioTransport(const StdioTransport&) = delete;
  StdioTransport& operator=(const StdioTransport&) = delete;

  void start(MessageHandler on_message, ClosedHandler on_closed) override {
    const std::optional<std::filesystem::path> program = find_server_command(config_.command);
    if (!program) {
      throw McpError("找不到 MCP 服务器 " + config_.name + " 的命令 " + config_.command +
                     "（PATH 和登录 shell 的 PATH 中都没有）");
    }
    PipedChildRequest request;
    request.argv.push_back(program->string());
    request.argv.insert(request.argv.end(), config_.args.begin(), config_.args.end());
    request.extra_env = config_.env;
    request.working_dir = config_.cwd;
    try {
      child_ = std::make_unique<PipedChild>(request);
    } catch (const std::system_error& error) {
      throw McpError("无法启动 MCP 服务器 " + config_.name + ": " + error.what());
    }
    reader_ = std::thread([this, on_message = std::move(on_message), on_closed = std::move(on_closed)] {
      read_until_finished(on_message);
      if (!closing_) on_closed(exit_reason(child_->exit_status()));
    });
  }

  void send(const Json& message) override {
    if (!child_ || !child_->write(to_json_text(message) + "\n")) {
      throw McpError("MCP 服务器 " + config_.name + " 已不再读取消息");
    }
  }

  // The version matters to HTTP only; a stdio server learns it from initialize alone.
  void set_protocol_version(const std::string& /*version*/) override {}

  void close() override {
    const std::lock_guard lock(close_mutex_);
    closing_ = true;
    if (!child_) return;
    child_->stop();
    if (reader_.joinable()) reader_.join();
  }

  std::string log_tail() const override {
    const std::lock_guard lock(log_mutex_);
    return log_.text();
  }

 private:
  void read_until_finished(const MessageHandler& on_message) {
    std::string pending;
    std::size_t scanned = 0;  // no line end before this offset of `pending`
    while (true) {
      PipedOutput output = child_->read();
      if (!output.err.empty()) {
        const std::lock_guard lock(log_mutex_);
        log_.append(output.err);
      }
      pending += output.out;
      std::size_t start = 0;
      for (std::size_t end = pending.find('\n', scanned); end != std::string::npos;
           end = pending.find('\n', start)) {
        take_line(std::string_view(pending).substr(start, end - start), on_message);
        start = end + 1;
      }
      pending.erase(0, start);
      scanned = pending.size();
      if (output.finished) break;
    }
    if (!pending.empty()) take_line(pending, on_message);
  }

  // A line that is no JSON object (a server's stray print) is noted in its log and otherwise left.
  void take_line(std::string_view line, const MessageHandler& on_message) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return;
    Json message = Json::parse(line, nullptr, false);
    // Invalid UTF-8 fails the parse; a server's stray bytes in a string should not cost the message.
    if (message.is_discarded() && !utf8::is_valid(line))
      message = Json::parse(utf8::sanitized(line), nullptr, false);
    if (message.is_object()) {
      on_message(std::move(message));
      return;
    }
    const std::lock_guard lock(log_mutex_);
    log_.add_line("（已忽略标准输出中不是 JSON 消息的一行：" +
                  utf8::first_code_points(utf8::sanitized(line), kQuotedCodePoints) + "）");
  }

  McpServerConfig config_;
  std::unique_ptr<PipedChild> child_;
  std::thread reader_;
  std::atomic<bool> closing_{false};
  std::mutex close_mutex_;
  mutable std::mutex log_mutex_;
  LineTail log_;
};

}  // namespace

std::unique_ptr<McpTransport> make_stdio_transport(const McpServerConfig& config) {
  return std::make_unique<StdioTransport>(config);
}

}  // namespace quorvel
