#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config/model_endpoint.h"
#include "core/config/model_options.h"
#include "core/engine/attachment_parts.h"
#include "core/engine/attachments.h"
#include "core/engine/context_window.h"
#include "core/engine/conversation_summary.h"
#include "core/engine/earlier_calls.h"
#include "core/engine/history_recorder.h"
#include "core/engine/image_preparer.h"
#include "core/engine/model_client.h"
#include "core/engine/request_fitting.h"
#include "core/engine/service_profiles.h"
#include "core/engine/service_window.h"
#include "core/engine/turn_events.h"
#include "core/engine/turn_usage.h"
#include "core/permissions/tool_gate.h"
#include "core/permissions/tool_origins.h"
#include "core/plugins/base_plugin.h"
#include "core/plugins/plugin_loader.h"
#include "core/plugins/root_window.h"
#include "core/plugins/tool_source.h"
#include "core/util/cancellation.h"
#include "core/util/json.h"
#include "core/util/log.h"

namespace quorvel {

struct EngineOptions {
  PluginEnvironment plugin_environment = PluginEnvironment::standard();
  ModelClientOptions client;
  // Called once per engine; none (the default) records nothing.
  HistoryRecorderFactory make_history_recorder{};
  // The MCP servers whose tools join those of the plugins; none: only the plugins' tools.
  std::shared_ptr<ToolSource> mcp_servers{};
  // How the model is asked (thinking, effort); model_options.json as it was read at start.
  ModelOptions model_options{};
  // The retired model names found refused, shared by every engine of one front end; none: the engine
  // keeps its own.
  std::shared_ptr<ModelSubstitution> model_substitution{};
  // The context windows learnt from refusals, shared by every engine of one front end and kept for
  // the next run when it has a file; none: the engine keeps its own for its life.
  std::shared_ptr<LearnedWindows> learned_windows{};
  // Which calls may run (none: every call runs, as before rules existed), and who is asked about the
  // others (none: a call that needs asking is refused).
  std::shared_ptr<PermissionStore> permissions{};
  std::shared_ptr<ToolApprover> approver{};
  // What the services said of their models' windows, asked once per run; shared like the learnt
  // windows. None: the engine asks for itself.
  std::shared_ptr<ServiceWindows> service_windows{};
  // Reads the images a user attached and makes them fit what the service takes (src/media); none:
  // images go to every model as files only, and the user is told.
  std::shared_ptr<const ImagePreparer> image_preparer{};
  // Where attached files lie; empty: the workspace the file tools work in.
  std::filesystem::path workspace{};

  // Every default but where the plugins come from. Built member by member: a braced list that names
  // only the first members leaves GCC's release build unsure the shared pointers behind are set.
  static EngineOptions with_plugins(PluginEnvironment environment);
};

// What a request for a summary of the earlier conversation came to.
struct Compaction {
  enum class Outcome { summarised, nothing_to_summarise, aborted };
  Outcome outcome = Outcome::nothing_to_summarise;
  // The model's summary, kept in the history as its last message.
  std::string summary;
  // The messages it stands for from now on, counted from the start of the conversation (an earlier
  // summary among them).
  std::size_t messages = 0;
};

// The conversation with the model and the tool loop. One turn at a time; `abort` may be called from
// another thread while a turn runs: it ends a model request or back-off wait under way at once, and
// tools see it through `current_cancellation()`.
class AgentEngine {
 public:
  static constexpr int kMaxIterations = 20;
  static constexpr std::size_t kMaxToolResultLength = 10'000;
  // How long a turn waits for MCP servers still starting before its first request.
  static constexpr std::chrono::seconds kMcpStartWait{30};
  // How long a request waits for the service to say its window when the lookup is still under way;
  // a lookup that takes longer is used from a later request on.
  static constexpr std::chrono::milliseconds kServiceWindowWait{2'000};

  AgentEngine(ModelEndpoint endpoint, LogCallback log_callback, RootWindowPtr root_window = nullptr,
              std::vector<std::string> custom_plugin_paths = {}, EngineOptions options = {});
  ~AgentEngine();
  AgentEngine(const AgentEngine&) = delete;
  AgentEngine& operator=(const AgentEngine&) = delete;

  // Runs one user turn and returns the final answer; empty when the service answered with a null
  // content. Raises the model client's errors.
  std::optional<std::string> process_message(const std::string& user_input,
                                             const StreamCallback& stream_callback = {});
  // The same turn, telling `events` of its reasoning, tool steps, notices and usage as they happen.
  std::optional<std::string> process_message(const std::string& user_input, const TurnEvents& events);
  // A turn with files: the message's content names them and keeps them in its "attachments" member;
  // its images go to a model that can see as image parts of the message.
  std::optional<std::string> process_message(const UserInput& input, const TurnEvents& events);
  // Whether the current model is sent images as image parts (its service and model name, or
  // "vision" in model_options.json).
  bool sees_images() const;
  // Runs the turn of the history's last message, a user's, once more: after `rewind` to just past it.
  // Throws std::logic_error when the history does not end with a user message.
  std::optional<std::string> answer_again(const TurnEvents& events);

  // Between turns: keeps the history's first `length` messages. The recorder keeps what followed as
  // a branch of its own; the next message starts another beside it.
  void rewind(std::size_t length);
  // For the next turn only: a call of one of these tools with the same arguments is answered with
  // its earlier result instead of running again (each result once).
  void reuse_earlier_results(std::vector<EarlierCall> calls);

  // Between turns, like a turn: asks the model for a summary of every exchange before the last one
  // (and of the summary made before, if any), keeps it at the end of the history and sends it from
  // then on in their place. The history keeps every message. Raises the model client's errors.
  Compaction compact(const TurnEvents& events = {});
  // How many messages a compaction now would newly summarise; 0: nothing to summarise. Between turns.
  std::size_t compactable_messages() const;

  // Takes effect from the next model request; callable from any thread, also while a turn runs.
  void set_model_options(ModelOptions options);
  ModelOptions model_options() const;

  // Between turns only. `resume` continues an earlier conversation from its messages, recorded from
  // now on by `recorder` (which knows where that conversation is kept; nullptr records nothing);
  // `reset_history` empties the history and tells the recorder a new conversation begins. The
  // recorder's `summaries()` say which of the resumed messages are summaries.
  void resume(Json history, HistoryRecorderPtr recorder);
  void reset_history();

  void abort() { abort_token_.cancel(); }
  void reset_abort() { abort_token_.reset(); }
  bool aborted() const { return abort_token_.cancelled(); }

  Json send_request(const Json& messages, bool use_tools = true, bool stream = false,
                    const StreamCallback& stream_callback = {});

  const ConversationMessages& chat_history() const { return chat_history_; }
  // Who keeps this conversation; none when nothing records it.
  const HistoryRecorderPtr& history_recorder() const { return history_recorder_; }
  const PluginList& plugins() const { return plugins_; }
  // The tools a model request would be offered now: the plugins' and those of the MCP servers that
  // are ready. Copies, safe to take from any thread while a turn runs.
  Json all_tools_defs() const { return current_tools().definitions; }
  ToolMap all_tools_map() const { return current_tools().map; }
  ToolOrigins tool_origins() const { return current_tools().origins; }
  std::shared_ptr<ToolSource> mcp_servers() const;
  // Puts other MCP servers in place of the current ones (or none), keeping the conversation; callable
  // while a turn runs, whose next model request then offers the new servers' tools.
  void replace_mcp_servers(std::shared_ptr<ToolSource> servers);
  const std::string& model_name() const { return endpoint_.model_name; }

 private:
  // One set of tools: their definitions for the model, their functions and where they come from.
  struct Tools {
    Json definitions = Json::array();
    ToolMap map;
    ToolOrigins origins;
    // What the definitions count as, estimated at the first request that offers them: every request
    // of a turn offers the same list. Emptied wherever the list changes.
    std::optional<std::int64_t> definitions_tokens;
  };

  // What requests send of the history: the history as held, or, after a compaction, the newest
  // summary followed by the messages it does not stand for.
  struct SentView {
    std::optional<Json> messages;  // none: the history itself, costing `history_costs`
    std::vector<MessageCost> own_costs;
    const std::vector<MessageCost>* history_costs = nullptr;
    std::size_t turn_start = 0;
    const Json& base(const Json& history) const { return messages ? *messages : history; }
    const std::vector<MessageCost>& costs() const { return messages ? own_costs : *history_costs; }
  };
  // Of a compaction: the first message it summarises anew, and the start of the last exchange,
  // which stays; nothing when there is nothing new before it.
  struct CompactionSpan {
    std::size_t from = 0;
    std::size_t cut = 0;
    std::size_t new_messages = 0;
  };

  Tools current_tools() const;
  SentView sent_view();
  std::optional<CompactionSpan> compaction_span() const;
  bool is_summary(std::size_t position) const;
  void wait_for_mcp_servers();
  std::optional<std::string> run_turn(const TurnEvents& events);
  // The turn of the user message at the history's end, from its first model request.
  std::optional<std::string> take_turn(const TurnEvents& events);
  // One model request of the turn: reports its thinking, usage and notices, and returns its reply.
  // `messages` replaces what the history would send.
  ModelReply ask_model(bool use_tools, bool stream, const TurnEvents& events, SentView* messages = nullptr);
  // The window of the model a request goes to, in this order: learnt from a refusal, said by the
  // service itself, set in model_options.json, known from the table; nothing when none says.
  std::optional<std::int64_t> context_window(const ModelOptions& options, const std::string& model) const;
  // What the next request sends of the history so that it fits `window`, leaving `reserved` tokens.
  FittedRequest fit_history(const SentView& view, std::optional<std::int64_t> window, std::int64_t reserved);
  // After a refusal of a request that cost about `sent` tokens, sent while `used` was the window.
  void learn_window(const std::string& model, std::optional<std::int64_t> window,
                    std::optional<std::int64_t> used, std::int64_t sent);
  // The estimated cost of every history message, kept in step with the history.
  const std::vector<MessageCost>& history_costs();
  // Whether the next request may have the model think, so that the loop streams every request.
  bool thinking_loop() const;
  // What the store keeps beside the message just written at the end of the history; `replaced` when
  // it took the place of the one before, whose request is then counted with it.
  void record_details(const ModelReply& reply, bool replaced = false, Json details = Json::object());
  void tell(TurnNotice::Kind kind, const std::string& text) const;
  // Once a turn: the images of its user message go to a model that cannot see them.
  void tell_images_not_seen();
  // Once a turn for each image that went as a file only because it could not be read.
  void tell_unreadable_images(const std::vector<std::string>& paths);
  // Handles one call of an assistant message; returns whether a tool ran (or was looked up).
  // `reply_message` is the model message that made the call, shown when the call cannot be run.
  bool handle_tool_call(const Json& call, int iteration, const Json& reply_message);
  // Whether the permissions let the call run; may wait for the user.
  bool admitted(const std::string& func_name, const Json& args);
  std::string run_tool(const std::string& func_name, const Json& call, const Json& raw_args,
                       const Json& args);
  void append_tool_result(const Json& call_id, const std::string& content);
  void tell_tool_started(const std::string& call_id, const std::string& func_name, const Json& args) const;
  void tell_tool_finished(const std::string& call_id, const std::string& result, bool succeeded,
                          std::chrono::steady_clock::time_point started) const;
  // Every change to the history goes through these two, so the recorder sees each one.
  void append_to_history(Json message);
  void replace_last_message(Json message);
  void log(const std::string& message, const char* level) const;

  ModelEndpoint endpoint_;
  // The known service the endpoint's URL names, if any; found once, as the URL never changes.
  const ServiceProfile* service_at_url_;
  LogCallback log_;
  ConversationMessages chat_history_ = Json::array();
  RootWindowPtr root_window_;
  CancellationToken abort_token_;
  ModelClient client_;
  PluginList plugins_;
  mutable std::mutex mcp_servers_mutex_;
  std::shared_ptr<ToolSource> mcp_servers_;
  // The plugins' tools, fixed at construction.
  Tools plugin_tools_;
  // The tools of the latest model request, which its tool calls name; the turn's thread only.
  Tools request_tools_;
  ToolGate tool_gate_;
  HistoryRecorderPtr history_recorder_;
  // The events of the running turn; null between turns.
  const TurnEvents* turn_events_ = nullptr;
  mutable std::mutex model_options_mutex_;
  ModelOptions model_options_;
  std::shared_ptr<LearnedWindows> learned_windows_;
  std::shared_ptr<ServiceWindows> service_windows_;
  // The summaries in the history, oldest first; the newest is the one sent.
  std::vector<SummaryMark> summaries_;
  std::vector<MessageCost> history_costs_;
  // Results the next turn gives instead of running those calls again; emptied when a turn ends.
  EarlierResults earlier_results_;
  // Where the running turn's user message is in the history.
  std::size_t turn_start_ = 0;
  bool told_left_out_ = false;
  // How far the estimate of the last request fell short of what the service counted (negative: it
  // counted fewer); nothing until a service reports its count.
  std::optional<std::int64_t> count_correction_;
  // What the running turn's requests used, the latest request's share, and what the message written
  // last was counted as.
  UsageCounts turn_usage_;
  UsageCounts request_usage_;
  UsageCounts last_message_usage_;
  // The images of the history as they are sent, each prepared once.
  AttachmentParts attachment_parts_;
  bool has_image_preparer_ = false;
  // The images the running turn told the user it could not read.
  std::set<std::string> told_unreadable_;
};

}  // namespace quorvel
