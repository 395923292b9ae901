// quorvel-cli: the agent in a terminal, over the same engine as the window.
//   quorvel-cli [--verbose] [--yes] "message"   one turn; the answer streams to stdout
//   quorvel-cli [--verbose] [--yes]             an interactive prompt that keeps the conversation
//   quorvel-cli --continue [...]                either of them, continuing the last stored conversation
//   quorvel-cli --list | --search TEXT | --export ID
//                                               the stored conversations: list, find, print one as Markdown
// Every turn is stored in history.sqlite3 in the data directory.
// Ctrl+C aborts the running turn; a second Ctrl+C quits. Tool calls that permissions.json says to ask
// about are asked on the terminal (denied without one); --yes says yes to every such question.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli_history.h"
#include "core/config/app_config.h"
#include "core/engine/agent_engine.h"
#include "core/history/conversation_recorder.h"
#include "core/mcp/mcp_servers_beside.h"
#include "core/permissions/terminal_approver.h"
#include "core/platform/secret_environment.h"
#include "core/util/exit_joined_threads.h"
#include "core/util/local_time.h"
#include "core/version.h"
#include "pyhost/python_host.h"
#include "terminal_root_window.h"

namespace {

using quorvel::AgentEngine;

constexpr const char* kUsage =
    "用法: quorvel-cli [--verbose] [--yes] [--continue] [消息]\n"
    "      quorvel-cli --list | --search 文本 | --export 会话编号\n"
    "      quorvel-cli --version\n";

// A command on the stored conversations instead of a turn.
enum class HistoryCommand { none, list, search, export_markdown };

struct Options {
  bool verbose = false;
  bool yes = false;
  bool continue_last = false;
  HistoryCommand history_command = HistoryCommand::none;
  std::string history_argument;
  std::vector<std::string> message_words;
  bool help = false;
  std::string error;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--verbose" || argument == "-v") {
      options.verbose = true;
    } else if (argument == "--yes" || argument == "-y") {
      options.yes = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--continue" || argument == "-c") {
      options.continue_last = true;
    } else if (argument == "--list") {
      options.history_command = HistoryCommand::list;
    } else if (argument == "--search" || argument == "--export") {
      if (i + 1 == argc) {
        options.error = "选项 " + argument + " 需要一个参数";
        break;
      }
      options.history_command =
          argument == "--search" ? HistoryCommand::search : HistoryCommand::export_markdown;
      options.history_argument = argv[++i];
    } else {
      options.message_words.push_back(argument);
    }
  }
  return options;
}

quorvel::LogCallback stderr_log(bool verbose) {
  if (!verbose) return {};
  auto mutex = std::make_shared<std::mutex>();
  return [mutex](const std::string& message, const std::string& level) {
    const std::string stamp = quorvel::local_time_text(std::chrono::system_clock::now(), "%H:%M:%S");
    const std::lock_guard lock(*mutex);
    std::cerr << "[" << stamp << "] " << level << ": " << message << std::endl;
  };
}

// The MCP servers' failures (a bad mcp.json, a server that will not start) are said even without
// --verbose: without them the user would not know why the servers' tools are missing.
quorvel::LogCallback mcp_log(bool verbose) {
  if (verbose) return stderr_log(true);
  return [all = stderr_log(true)](const std::string& message, const std::string& level) {
    if (level == quorvel::level::kError) all(message, level);
  };
}

// Ctrl+C is taken by a thread of its own, so the engine is aborted outside a signal handler.
class InterruptWatcher {
 public:
  InterruptWatcher() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    std::thread([this] { watch(); }).detach();
  }

  void set_running_engine(std::shared_ptr<AgentEngine> engine) {
    const std::lock_guard lock(mutex_);
    running_ = std::move(engine);
    interrupted_ = false;
  }

 private:
  void watch() {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals_, &signal) != 0) continue;
      const std::lock_guard lock(mutex_);
      if (!running_ || interrupted_) {
        std::fputs("\n", stderr);
        std::_Exit(130);
      }
      interrupted_ = true;
      running_->abort();
      std::fputs("\n⏹ 正在中断…（再按一次 Ctrl+C 退出）\n", stderr);
    }
  }

  sigset_t signals_{};
  std::mutex mutex_;
  std::shared_ptr<AgentEngine> running_;
  bool interrupted_ = false;
};

// Runs one turn, streaming the answer to stdout. Returns false when the turn failed.
bool run_turn(const std::shared_ptr<AgentEngine>& engine, const std::string& message,
              InterruptWatcher& watcher) {
  bool streamed = false;
  watcher.set_running_engine(engine);
  try {
    const std::optional<std::string> answer = engine->process_message(message, [&](const std::string& piece) {
      streamed = true;
      std::fwrite(piece.data(), 1, piece.size(), stdout);
      std::fflush(stdout);
    });
    watcher.set_running_engine(nullptr);
    if (engine->aborted()) {
      std::fputs(streamed ? "\n\n[已中断]\n" : "[已中断]\n", stdout);
    } else if (!streamed && answer) {
      std::fputs((*answer + "\n").c_str(), stdout);
    } else {
      std::fputs("\n", stdout);
    }
    std::fflush(stdout);
    return true;
  } catch (const std::exception& error) {
    watcher.set_running_engine(nullptr);
    if (streamed) std::fputs("\n", stdout);
    std::fflush(stdout);
    std::cerr << "❌ 抱歉，处理请求时出错: " << error.what() << std::endl;
    return false;
  }
}

int run_history_command(const Options& options) {
  const auto store = quorvel::cli::open_history();
  switch (options.history_command) {
    case HistoryCommand::list:
      return quorvel::cli::list_conversations(*store);
    case HistoryCommand::search:
      return quorvel::cli::search_conversations(*store, options.history_argument);
    case HistoryCommand::export_markdown:
      return quorvel::cli::export_conversation(*store, options.history_argument);
    case HistoryCommand::none:
      break;
  }
  return 0;
}

// Points the engine at the last stored conversation, its whole exchange included. Throws
// HistoryError when it cannot.
void continue_last_conversation(AgentEngine& engine,
                                const std::shared_ptr<quorvel::history::HistoryStore>& store,
                                const std::string& model_name) {
  const std::optional<quorvel::history::ConversationId> last = store->latest_conversation();
  if (!last) {
    std::cerr << "⚠️ 还没有保存的会话，开始新的会话" << std::endl;
    return;
  }
  auto recorder = std::make_shared<quorvel::history::ConversationRecorder>(store, model_name,
                                                                           quorvel::cli::history_warnings());
  engine.resume(recorder->continue_conversation(*last), recorder);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "quorvel-cli " << quorvel::kVersionText << "\n";
    return 0;
  }
  // Servers still shutting down when the engine goes are waited for before the program ends.
  const quorvel::ExitJoin join_at_exit;
  const Options options = parse_options(argc, argv);
  if (!options.error.empty()) {
    std::cerr << "❌ " << options.error << "\n" << kUsage;
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.history_command != HistoryCommand::none) return run_history_command(options);
  InterruptWatcher watcher;
  try {
    quorvel::StartupSettings settings = quorvel::StartupSettings::from_environment();
    quorvel::keep_memory_from_other_processes();
    const auto config_file = quorvel::config_file_path();
    quorvel::load_config(config_file, settings.endpoint);
    const std::vector<std::string> custom_plugin_paths = quorvel::load_plugin_config(config_file);

    const auto store = quorvel::cli::open_history();
    if (options.continue_last && !store->available()) {
      std::cerr << "❌ 无法继续上次的会话: " << store->unavailable_reason() << std::endl;
      return 1;
    }
    quorvel::cli::warn_if_unavailable(*store);

    auto root_window = std::make_shared<quorvel::TerminalRootWindow>();
    quorvel::EngineOptions engine_options;
    engine_options.plugin_environment =
        quorvel::PluginEnvironment::standard(quorvel::python_plugin_file_loader());
    engine_options.make_history_recorder = [store](const std::string& model) {
      return std::make_shared<quorvel::history::ConversationRecorder>(store, model,
                                                                      quorvel::cli::history_warnings());
    };
    engine_options.mcp_servers = quorvel::start_mcp_servers_beside(config_file, mcp_log(options.verbose));
    auto engine = std::make_shared<AgentEngine>(settings.endpoint, stderr_log(options.verbose), nullptr,
                                                custom_plugin_paths, std::move(engine_options));
    engine->set_root_window(root_window);
    engine->set_tool_permissions(
        // A broken permissions.json is reported even without --verbose: the user's rules are not in force.
        quorvel::PermissionStore::open(quorvel::permissions_file_path(), stderr_log(true)),
        options.yes ? std::shared_ptr<quorvel::ToolApprover>(std::make_shared<quorvel::ApproveEverything>())
                    : std::make_shared<quorvel::TerminalApprover>());
    if (options.continue_last) continue_last_conversation(*engine, store, settings.endpoint.model_name);

    if (!options.message_words.empty()) {
      std::string message;
      for (const std::string& word : options.message_words) message += (message.empty() ? "" : " ") + word;
      return run_turn(engine, message, watcher) ? 0 : 1;
    }
    std::string line;
    for (;;) {
      std::fputs("> ", stdout);
      std::fflush(stdout);
      if (!std::getline(std::cin, line)) break;
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      run_turn(engine, line, watcher);
    }
    std::fputs("\n", stdout);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "❌ 启动失败: " << error.what() << std::endl;
    return 1;
  }
}
