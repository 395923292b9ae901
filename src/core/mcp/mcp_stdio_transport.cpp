#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/mcp/login_shell_path.h"
#include "core/mcp/mcp_line_reader.h"
#include "core/mcp/mcp_transport.h"
#include "core/permissions/tool_guard_plan.h"
#include "core/platform/piped_child.h"
#include "core/platform/process.h"
#include "core/util/line_tail.h"

namespace quorvel {

namespace {

namespace fs = std::filesystem;

// What is kept of a server's log (its standard error): enough to show why it failed.
constexpr std::size_t kLogLines = 50;
constexpr std::size_t kLogBytes = std::size_t{8} * 1024;

bool found_through_login_shell(const std::string& command) {
  return command.find('/') == std::string::npos && !find_on_path(command);
}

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
    if (found_through_login_shell(config_.command) && !config_.env.contains("PATH")) {
      // npx and its kind start with "#!/usr/bin/env node": node lies beside them, not on our PATH.
      const char* ours = std::getenv("PATH");
      request.extra_env["PATH"] =
          program->parent_path().string() + (ours != nullptr && *ours != '\0' ? ":" + std::string(ours) : "");
    }
    request.working_dir = config_.cwd;
    try {
      if (config_.guarded) {
        // A server is no tool call of a turn: the level is the file's. It may write where it starts.
        const fs::path directory = config_.cwd.empty() ? fs::current_path() : config_.cwd;
        GuardedCommand guarded = guard_tool_command(request.argv, config_.cwd, directory);
        request.argv = std::move(guarded.argv);
        request.landlock = std::move(guarded.landlock);
      }
      child_ = std::make_unique<PipedChild>(request);
    } catch (const std::system_error& error) {
      throw McpError("无法启动 MCP 服务器 " + config_.name + ": " + error.what());
    }
    reader_ = std::thread([this, on_message = std::move(on_message), on_closed = std::move(on_closed)] {
      const std::optional<std::string> refused = read_until_finished(on_message);
      if (refused) {
        // What it sent cannot be read, so no answer of its can be trusted to arrive: the server is
        // ended and every waiting call fails now instead of at its time-out.
        {
          const std::lock_guard lock(log_mutex_);
          log_.add_line("（" + *refused + "）");
        }
        child_->stop(std::chrono::milliseconds(0));
      }
      if (!closing_) on_closed(refused ? *refused : exit_reason(child_->exit_status()));
    });
  }

  void send(const Json& message, const McpSendBound& bound) override {
    if (!child_) throw McpError("MCP 服务器 " + config_.name + " 尚未启动");
    const PipedWrite wrote = child_->write(to_json_text(message) + "\n", bound.deadline, bound.cancel);
    switch (wrote.end) {
      case PipedWrite::End::kWritten:
        return;
      case PipedWrite::End::kClosed:
        throw McpError("MCP 服务器 " + config_.name + " 已不再读取消息");
      case PipedWrite::End::kTimedOut:
      case PipedWrite::End::kCancelled:
        break;
    }
    if (wrote.written > 0) {
      {
        const std::lock_guard lock(log_mutex_);
        log_.add_line("（一条消息只写出了一部分，服务器不再读取输入，已结束该服务器）");
      }
      child_->stop(std::chrono::milliseconds(0));
    }
    throw McpError(wrote.end == PipedWrite::End::kCancelled
                       ? "向 MCP 服务器 " + config_.name + " 发送消息时已中止"
                       : "MCP 服务器 " + config_.name + " 未能及时读取消息");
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
  // Reads messages until the server's output ends; returns why reading was given up early.
  std::optional<std::string> read_until_finished(const MessageHandler& on_message) {
    McpLineReader lines(on_message, [this](const std::string& quoted) {
      const std::lock_guard lock(log_mutex_);
      log_.add_line("（已忽略标准输出中不是 JSON 消息的一行：" + quoted + "）");
    });
    while (true) {
      PipedOutput output = child_->read();
      if (!output.err.empty()) {
        const std::lock_guard lock(log_mutex_);
        log_.append(output.err);
      }
      if (auto refused = lines.feed(output.out)) return refused;
      if (output.finished) return lines.finish();
    }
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
