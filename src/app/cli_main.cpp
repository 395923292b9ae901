// quorvel-cli: the agent in a terminal, over the same engine as the window.
//   quorvel-cli [--verbose] [--yes] [--think|--no-think] "message"   one turn; the answer streams to stdout
//   quorvel-cli [--verbose] [--yes] [--think|--no-think]             an interactive prompt that keeps the
//                                                                    conversation, with /help, /new,
//                                                                    /retry, /think, /compact, …
//   quorvel-cli --continue [...]                either of them, continuing the last stored conversation on
//                                               the branch last used
//   quorvel-cli --list | --search TEXT | --export ID | --usage
//                                               the stored conversations: list, find, print one as Markdown
//   quorvel-cli --models                        the models the service offers
// On a terminal the answer is drawn as Markdown and the reasoning shown dim on stderr; whatever comes
// from outside passes the terminal filter. Every turn is stored in history.sqlite3 in the data
// directory. Ctrl+C aborts the running turn; a second Ctrl+C quits. Tool calls that permissions.json
// says to ask about are asked on the terminal (denied without one); --yes says yes to every such
// question.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli_commands.h"
#include "cli_history.h"
#include "cli_options.h"
#include "cli_output.h"
#include "cli_turn.h"
#include "core/config/app_config.h"
#include "core/config/key_store.h"
#include "core/config/settings_files.h"
#include "core/engine/agent_engine.h"
#include "core/engine/attachments.h"
#include "core/engine/earlier_calls.h"
#include "core/engine/engine_assembly.h"
#include "core/engine/model_catalog.h"
#include "core/history/conversation_recorder.h"
#include "core/mcp/mcp_servers_beside.h"
#include "core/permissions/terminal_approver.h"
#include "core/platform/secret_environment.h"
#include "core/plugins/builtin/workspace_path.h"
#include "core/util/exit_joined_threads.h"
#include "core/util/local_time.h"
#include "core/version.h"
#include "keyring/system_keyring.h"
#include "media/qt_image_preparer.h"
#include "pyhost/python_host.h"
#include "terminal_root_window.h"

namespace {

using quorvel::AgentEngine;

using quorvel::cli::HistoryCommand;
using quorvel::cli::Options;
using quorvel::cli::Streams;

// Every log line on stderr, "[12:00:00] INFO: …", through the terminal filter: tool arguments and
// results, pages and server messages are in them.
quorvel::LogCallback stderr_log(const std::shared_ptr<Streams>& streams, bool verbose) {
  if (!verbose) return {};
  return [streams](const std::string& message, const std::string& level) {
    const std::string stamp = quorvel::local_time_text(std::chrono::system_clock::now(), "%H:%M:%S");
    streams->err.line("[" + stamp + "] " + level + ": " + message);
  };
}

// The MCP servers' failures (a bad mcp.json, a server that will not start) are said even without
// --verbose: without them the user would not know why the servers' tools are missing.
quorvel::LogCallback mcp_log(const std::shared_ptr<Streams>& streams, bool verbose) {
  if (verbose) return stderr_log(streams, true);
  return [all = stderr_log(streams, true)](const std::string& message, const std::string& level) {
    if (level == quorvel::level::kError) all(message, level);
  };
}

// Ctrl+C is taken by a thread of its own, so the engine is aborted outside a signal handler.
class InterruptWatcher {
 public:
  explicit InterruptWatcher(std::shared_ptr<Streams> streams) : streams_(std::move(streams)) {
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
      // Through the stream, which first ends a dim run of reasoning: the terminal is left plain.
      if (!running_ || interrupted_) {
        streams_->err.own("\n");
        std::_Exit(130);
      }
      interrupted_ = true;
      running_->abort();
      streams_->err.own("\n⏹ 正在中断…（再按一次 Ctrl+C 退出）\n");
    }
  }

  std::shared_ptr<Streams> streams_;
  sigset_t signals_{};
  std::mutex mutex_;
  std::shared_ptr<AgentEngine> running_;
  bool interrupted_ = false;
};

using TurnCall = std::function<std::optional<std::string>(AgentEngine&, const quorvel::TurnEvents&)>;

// Runs one turn, streaming the answer to stdout. Returns false when the turn failed. At the prompt
// (`at_prompt`) what the turn used follows its answer on a terminal's stderr.
bool run_turn(const std::shared_ptr<AgentEngine>& engine, const TurnCall& take_turn,
              InterruptWatcher& watcher, Streams& streams, const quorvel::LogCallback& verbose_log,
              bool at_prompt = false) {
  quorvel::cli::TurnPrinter printer(streams);
  const quorvel::TurnEvents events = printer.events();
  watcher.set_running_engine(engine);
  bool succeeded = true;
  try {
    const std::optional<std::string> answer = take_turn(*engine, events);
    watcher.set_running_engine(nullptr);
    printer.finish(answer, engine->aborted());
  } catch (const std::exception& error) {
    watcher.set_running_engine(nullptr);
    printer.fail();
    streams.err.line(std::string("❌ 抱歉，处理请求时出错: ") + error.what());
    succeeded = false;
  }
  if (verbose_log) verbose_log(quorvel::cli::usage_line(printer.usage()), quorvel::level::kInfo);
  // For the person at the prompt, dim like the tool steps; piped, stderr stays as it was.
  if (at_prompt && succeeded && streams.err.terminal() && printer.turn_usage().requests > 0)
    streams.err.styled_line("2", "📊 " + quorvel::usage_line(printer.turn_usage()));
  return succeeded;
}

constexpr const char* kNothingToCompact =
    "ℹ️ 没有可以压缩的内容：最后一轮对话之前还没有新的消息\n";

// /compact: the summary is asked for the way a turn runs, so Ctrl+C aborts it.
void run_compaction(const std::shared_ptr<AgentEngine>& engine, InterruptWatcher& watcher, Streams& streams) {
  if (engine->compactable_messages() == 0) {
    streams.out.own(kNothingToCompact);
    return;
  }
  streams.err.own("📝 正在请模型总结较早的对话…\n");
  watcher.set_running_engine(engine);
  try {
    const quorvel::Compaction compaction = engine->compact();
    watcher.set_running_engine(nullptr);
    switch (compaction.outcome) {
      case quorvel::Compaction::Outcome::summarised:
        streams.out.own("📝 已将较早的 " + std::to_string(compaction.messages) +
                        " 条消息压缩为摘要，此后用它代替这些消息发送给模型：\n");
        streams.out.text(compaction.summary + "\n");
        break;
      case quorvel::Compaction::Outcome::aborted:
        streams.out.own("⏹ 已中断压缩，对话保持不变\n");
        break;
      case quorvel::Compaction::Outcome::nothing_to_summarise:
        streams.out.own(kNothingToCompact);
        break;
    }
  } catch (const std::exception& error) {
    watcher.set_running_engine(nullptr);
    streams.err.line(std::string("❌ 压缩对话失败，对话保持不变: ") + error.what());
  }
}

bool run_turn(const std::shared_ptr<AgentEngine>& engine, const quorvel::UserInput& input,
              InterruptWatcher& watcher, Streams& streams, const quorvel::LogCallback& verbose_log,
              bool at_prompt = false) {
  return run_turn(
      engine,
      [&input](AgentEngine& running, const quorvel::TurnEvents& events) {
        return running.process_message(input, events);
      },
      watcher, streams, verbose_log, at_prompt);
}

// The files of --attach copied into the workspace, each named on stderr with what could not be done
// for it. Nothing when one cannot be attached: no turn goes out without a file the user meant it to
// carry.
std::optional<std::vector<quorvel::Attachment>> attach_files(const std::vector<std::string>& files,
                                                             Streams& streams) {
  std::vector<quorvel::Attachment> attachments;
  for (const std::string& file : files) {
    try {
      attachments.push_back(quorvel::attach_file(quorvel::workspace_dir(), file));
    } catch (const quorvel::AttachmentError& error) {
      streams.err.line(std::string("❌ 无法添加附件: ") + error.what());
      return std::nullopt;
    }
    const quorvel::Attachment& attached = attachments.back();
    std::string line = "📎 已附上 " + attached.path;
    if (!attached.text_path.empty()) line += "（文字已提取到 " + attached.text_path + "）";
    streams.err.line(line);
    if (!attached.note.empty()) streams.err.line("⚠️ " + attached.note);
  }
  return attachments;
}

// /retry: the last answer taken back (kept in the history as a branch of its own) and given again.
// Calls of the turn that changed or ran things are named first, and run again only when the user
// says so; otherwise their earlier results go to the model.
void retry_last_answer(const std::shared_ptr<AgentEngine>& engine, InterruptWatcher& watcher,
                       Streams& streams, const quorvel::LogCallback& verbose_log) {
  const std::optional<std::size_t> user = quorvel::last_user_message(engine->chat_history());
  if (!user) {
    streams.out.line("⚠️ 还没有可以重新生成的回答");
    return;
  }
  std::vector<quorvel::EarlierCall> earlier =
      quorvel::changing_calls(engine->chat_history(), *user, engine->tool_origins());
  bool reuse = false;
  if (!earlier.empty()) {
    std::string question = "⚠️ 上一个回答运行过会改动或执行操作的工具：\n";
    for (const quorvel::EarlierCall& call : earlier) question += "  · " + quorvel::call_line(call) + "\n";
    question +=
        "[1] 重新执行  [2] 仅重新回答（把上次的结果交给模型，不再运行）\n请选择 1 或 2（回车：仅重新回答）：";
    streams.out.own(question);
    std::string answer;
    if (!std::getline(std::cin, answer)) return;
    // Anything but a clear "1" keeps the side effects from happening twice.
    reuse = std::string(quorvel::cli::command_word(answer)) != "1";
  }
  engine->rewind(*user + 1);
  if (reuse) engine->reuse_earlier_results(std::move(earlier));
  run_turn(
      engine,
      [](AgentEngine& running, const quorvel::TurnEvents& events) { return running.answer_again(events); },
      watcher, streams, verbose_log, true);
}

int run_history_command(const Options& options, Streams& streams) {
  const auto store = quorvel::cli::open_history(streams);
  switch (options.history_command) {
    case HistoryCommand::list:
      return quorvel::cli::list_conversations(*store, streams);
    case HistoryCommand::search:
      return quorvel::cli::search_conversations(*store, options.history_argument, streams);
    case HistoryCommand::export_markdown:
      return quorvel::cli::export_conversation(*store, options.history_argument, streams);
    case HistoryCommand::usage:
      return quorvel::cli::print_usage(*store, streams);
    case HistoryCommand::none:
      break;
  }
  return 0;
}

int print_models(const quorvel::ModelEndpoint& endpoint, Streams& streams) {
  const quorvel::CancellationToken never;
  const quorvel::ModelList list = quorvel::list_models(endpoint, never);
  if (!list.error.empty()) {
    streams.err.line("❌ 无法获取模型列表: " + list.error);
    return 1;
  }
  if (list.models.empty()) {
    streams.err.line("⚠️ 服务没有列出任何模型");
    return 0;
  }
  std::string lines;
  for (const std::string& model : list.models) lines += model + "\n";
  streams.out.text(lines);
  return 0;
}

// Points the engine at the last stored conversation, its whole exchange included, and returns it.
// Throws HistoryError when it cannot.
std::optional<quorvel::history::ConversationSummary> continue_last_conversation(
    AgentEngine& engine, const std::shared_ptr<quorvel::history::HistoryStore>& store,
    const std::string& model_name, const std::shared_ptr<Streams>& streams) {
  const std::optional<quorvel::history::ConversationId> last = store->latest_conversation();
  if (!last) {
    streams->err.line("⚠️ 还没有保存的会话，开始新的会话");
    return std::nullopt;
  }
  auto recorder = std::make_shared<quorvel::history::ConversationRecorder>(
      store, model_name, quorvel::cli::history_warnings(streams));
  engine.resume(recorder->continue_conversation(*last), recorder);
  return store->conversation(*last);
}

std::string thinking_text(quorvel::ThinkingMode mode) {
  switch (mode) {
    case quorvel::ThinkingMode::on:
      return "开";
    case quorvel::ThinkingMode::off:
      return "关";
    case quorvel::ThinkingMode::automatic:
      break;
  }
  return "由服务决定";
}

// The interactive prompt: lines are messages for the model unless they are one of its commands.
int run_prompt(const std::shared_ptr<AgentEngine>& engine,
               std::optional<quorvel::history::ConversationSummary> conversation,
               std::vector<quorvel::Attachment> attachments, InterruptWatcher& watcher, Streams& streams,
               const quorvel::LogCallback& verbose_log) {
  using quorvel::cli::PromptCommand;
  streams.err.line("Quorvel · 模型 " + engine->model_name() + " · " +
                   (conversation ? "继续会话 " + quorvel::cli::conversation_name(*conversation) : "新会话") +
                   " · 深度思考：" + thinking_text(engine->model_options().thinking) +
                   " · 输入 /help 查看命令");
  std::string line;
  for (;;) {
    streams.out.own("> ");
    if (!std::getline(std::cin, line)) break;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    switch (quorvel::cli::prompt_command(line)) {
      case PromptCommand::message:
        run_turn(engine, quorvel::UserInput{line, std::move(attachments)}, watcher, streams, verbose_log,
                 true);
        attachments.clear();
        break;
      case PromptCommand::help:
        streams.out.own(quorvel::cli::prompt_help());
        break;
      case PromptCommand::new_conversation:
        engine->reset_history();
        streams.out.own("🆕 已开始新会话，之前的消息不再发给模型\n");
        break;
      case PromptCommand::exit:
        return 0;
      case PromptCommand::think: {
        quorvel::ModelOptions options = engine->model_options();
        options.thinking = options.thinking == quorvel::ThinkingMode::on ? quorvel::ThinkingMode::off
                                                                         : quorvel::ThinkingMode::on;
        engine->set_model_options(options);
        streams.out.own(options.thinking == quorvel::ThinkingMode::on ? "💭 深度思考已开启（本次运行有效）\n"
                                                                      : "💭 深度思考已关闭（本次运行有效）\n");
        break;
      }
      case PromptCommand::compact:
        run_compaction(engine, watcher, streams);
        break;
      case PromptCommand::retry:
        retry_last_answer(engine, watcher, streams, verbose_log);
        break;
      case PromptCommand::unknown: {
        const std::string word(quorvel::cli::command_word(line));
        streams.out.line("❓ 未知命令 " + word + "，输入 /help 查看可用命令");
        break;
      }
    }
  }
  streams.out.own("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "quorvel-cli " << quorvel::kVersionText << "\n";
    return 0;
  }
  // Servers still shutting down when the engine goes are waited for before the program ends.
  const quorvel::ExitJoin join_at_exit;
  // Shared by the log callbacks, which threads still running at exit may call.
  const auto streams = std::make_shared<Streams>();
  const Options options = quorvel::cli::parse_options(argc, argv);
  if (!options.error.empty()) {
    streams->err.own("❌ " + options.error + "\n" + quorvel::cli::kUsage);
    return 2;
  }
  if (options.help) {
    streams->out.own(quorvel::cli::kUsage);
    return 0;
  }
  if (options.history_command != HistoryCommand::none) return run_history_command(options, *streams);
  InterruptWatcher watcher(streams);
  try {
    const quorvel::StartupSettings startup = quorvel::StartupSettings::from_environment();
    quorvel::keep_memory_from_other_processes();
    quorvel::EngineSettings settings =
        quorvel::EngineSettings::read(quorvel::config_file_path(), startup.endpoint);
    // A key the window keeps in the keyring serves here too; asked only when no other is given.
    quorvel::SystemKeyring keyring;
    std::string keyring_problem;
    quorvel::take_missing_key_from(&keyring, settings.endpoint, &keyring_problem);
    if (!keyring_problem.empty()) streams->err.line("⚠️ 无法读取系统钥匙串: " + keyring_problem);
    if (options.list_models) return print_models(settings.endpoint, *streams);
    if (!settings.model_options_problem.empty())
      streams->err.line("⚠️ " + settings.model_options_problem);
    if (options.thinking) settings.model_options.thinking = *options.thinking;

    const auto store = quorvel::cli::open_history(*streams);
    if (options.continue_last && !store->available()) {
      streams->err.line("❌ 无法继续上次的会话: " + store->unavailable_reason());
      return 1;
    }
    quorvel::cli::warn_if_unavailable(*store, *streams);
    // Before the plugins load: a file that cannot be attached ends the run at once.
    std::optional<std::vector<quorvel::Attachment>> attachments =
        attach_files(options.attach_files, *streams);
    if (!attachments) return 1;

    const quorvel::LogCallback verbose_log = stderr_log(streams, options.verbose);
    quorvel::FrontEndParts front_end;
    front_end.log = verbose_log;
    front_end.root_window = std::make_shared<quorvel::TerminalRootWindow>(
        [streams](const std::string& line) { streams->err.line(line); });
    front_end.approver =
        options.yes ? std::shared_ptr<quorvel::ToolApprover>(std::make_shared<quorvel::ApproveEverything>())
                    : std::make_shared<quorvel::TerminalApprover>();
    front_end.make_history_recorder = [store, streams](const std::string& model) {
      return std::make_shared<quorvel::history::ConversationRecorder>(
          store, model, quorvel::cli::history_warnings(streams));
    };
    front_end.plugin_environment = quorvel::PluginEnvironment::standard(quorvel::python_plugin_file_loader());
    front_end.image_preparer = std::make_shared<quorvel::media::QtImagePreparer>();
    quorvel::EngineServices services;
    // A broken permissions.json is reported even without --verbose: the user's rules are not in force.
    services.permissions = quorvel::PermissionStore::open(
        quorvel::permissions_file_beside(settings.config_file), stderr_log(streams, true));
    services.mcp_servers =
        quorvel::start_mcp_servers_beside(settings.config_file, mcp_log(streams, options.verbose));
    const std::shared_ptr<AgentEngine> engine =
        quorvel::build_engine(settings, front_end, std::move(services));
    std::optional<quorvel::history::ConversationSummary> conversation;
    if (options.continue_last)
      conversation = continue_last_conversation(*engine, store, settings.endpoint.model_name, streams);

    if (!options.message_words.empty()) {
      if (conversation)
        streams->err.line("↩️ 继续会话 " + quorvel::cli::conversation_name(*conversation));
      quorvel::UserInput input;
      for (const std::string& word : options.message_words)
        input.text += (input.text.empty() ? "" : " ") + word;
      input.attachments = std::move(*attachments);
      return run_turn(engine, input, watcher, *streams, verbose_log) ? 0 : 1;
    }
    if (!attachments->empty()) streams->err.line("📎 附件将随第一条消息发送");
    return run_prompt(engine, conversation, std::move(*attachments), watcher, *streams, verbose_log);
  } catch (const std::exception& error) {
    streams->err.line(std::string("❌ 启动失败: ") + error.what());
    return 1;
  }
}
