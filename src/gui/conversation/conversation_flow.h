#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/attachments.h"
#include "core/engine/turn_events.h"
#include "core/engine/turn_usage.h"
#include "core/util/log.h"

class QPushButton;
class QWidget;

namespace quorvel {
class AgentEngine;
struct Compaction;
}  // namespace quorvel

namespace quorvel::gui {

class AttachmentTray;
class ChatBubbles;
class Dialogs;
class InputBox;
class QtRootWindow;

// The send button's idle look ("发送 (S)") or busy look ("中断"); it stays enabled in both.
void set_busy_look(QPushButton& send_button, bool busy);

// The conversation: one user turn after the other, each run by `process_message` on a detached
// worker thread that holds its own reference to the engine and reaches the widgets only through
// posts to the window. A post carries its turn's number and is dropped once another turn is current.
// UI thread, unless said otherwise.
class ConversationFlow {
 public:
  struct Controls {
    QWidget& window;  // over which the abort question opens
    InputBox& input;
    QPushButton& send_button;
    // The files attached to the message being written; they go with it.
    AttachmentTray& attachments;
  };

  ConversationFlow(Controls controls, ChatBubbles& bubbles, std::shared_ptr<QtRootWindow> root,
                   Dialogs& dialogs, LogCallback log);
  ~ConversationFlow();
  ConversationFlow(const ConversationFlow&) = delete;
  ConversationFlow& operator=(const ConversationFlow&) = delete;

  // The engine the next turn runs on; none while its plugins load, when the input says so and sending
  // waits. A turn that runs keeps the engine it started with.
  void use_engine(std::shared_ptr<AgentEngine> engine);
  const std::shared_ptr<AgentEngine>& engine() const { return engine_; }

  // Sends when idle; asks whether to abort while a turn runs.
  void send_or_abort();
  // Starts a turn with the input box's text and the files attached; does nothing while a turn runs,
  // when both are blank, or while a file is still being attached (the tray then says so).
  void send();
  // Starts a turn with `typed` as the user's message (an edited one) and the files it keeps; false
  // while a turn runs or when both are blank.
  bool send_text(const std::string& typed, std::vector<Attachment> attachments = {});
  // Starts a turn that answers the history's last message, a user's, again.
  bool answer_again();
  void reset_ui_after_response();
  // Asks the model for a summary of the earlier conversation the way a turn runs: the input waits,
  // the button aborts it, and the summary (or what went wrong) shows in the chat. Does nothing while
  // a turn runs.
  void compact();

  // Safe to read from any thread.
  bool is_thinking() const;
  // Worker threads that have not yet returned, aborted ones included. Any thread.
  int running_workers() const;
  // For quitting: aborts every running turn and waits up to `grace` for their workers to return.
  // False when one still runs: a tool keeps running after an abort until it ends by itself.
  bool end_running_turns(std::chrono::milliseconds grace);

  // Called when the turn has changed what the history keeps: a tool step began or ended, the turn
  // ended. UI thread.
  std::function<void()> on_history_changed;
  // Called when a model request of the current turn reported what the turn used so far. UI thread.
  std::function<void(const UsageCounts& turn)> on_usage;
  // Called when a turn's worker has returned and the window is ready for the next one. UI thread.
  std::function<void()> on_turn_ended;

 private:
  struct TurnShared;
  struct EngineGate;

  using Clock = std::chrono::steady_clock;
  // Pieces of one kind that arrived one after the other, not shown yet.
  struct PendingPieces {
    bool reasoning = false;
    std::string text;
    Clock::time_point first;
    Clock::time_point last;
  };

  // What a worker does inside its engine (none when the turn was aborted before it could start);
  // returns what then shows on the UI thread.
  using EngineJob = std::function<std::function<void()>(AgentEngine* engine, std::uint64_t turn)>;
  // The UI side of a job that begins: the input waits, the button aborts.
  void begin_busy();
  void start_worker(EngineJob job, std::string (*apology)(const std::string& error));
  // The send button and the input's hint: ready, or waiting for the plugins.
  void show_readiness();
  using TurnCall = std::function<std::optional<std::string>(AgentEngine&, const TurnEvents&)>;

  // The input made busy, the rows of the turn added (the user's message when there is one), the worker
  // started.
  void begin_turn(const std::optional<UserInput>& user, TurnCall call);
  // A turn of the user's message; the text-only call when it has no files.
  void begin_user_turn(UserInput input);
  // Where the next message goes in the engine's history, when no turn may still write to it.
  std::int64_t next_position() const;
  TurnEvents turn_events(std::uint64_t turn);
  void on_stream_piece(std::uint64_t turn, const std::string& piece);
  void on_piece(std::uint64_t turn, bool reasoning, const std::string& piece, Clock::time_point arrived);
  void on_tool_started(std::uint64_t turn, const ToolStep& step);
  void on_tool_finished(std::uint64_t turn, const ToolStepResult& result);
  void on_notice(std::uint64_t turn, const TurnNotice& notice);
  void on_turn_usage(std::uint64_t turn, const UsageCounts& counts);
  // Whether a post of `turn` may still change the chat; what arrived before it is shown first.
  bool shows(std::uint64_t turn);
  void flush_stream();
  void history_changed() const;
  void on_final(std::uint64_t turn, const std::optional<std::string>& reply);
  void on_error(std::uint64_t turn, const std::string& apology);
  void on_worker_reset(std::uint64_t turn);
  void on_compacted(std::uint64_t turn, const Compaction& compaction);

  Controls controls_;
  ChatBubbles& bubbles_;
  std::shared_ptr<QtRootWindow> root_;
  Dialogs& dialogs_;
  LogCallback log_;

  // Shared with the workers, which may outlive the flow.
  std::shared_ptr<TurnShared> shared_;
  // The input's hint while the engine is there.
  QString ready_placeholder_;
  std::shared_ptr<AgentEngine> engine_;
  std::shared_ptr<EngineGate> engine_gate_;
  std::weak_ptr<AgentEngine> current_turn_engine_;
  std::uint64_t current_turn_ = 0;
  std::shared_ptr<std::atomic<bool>> current_turn_cancelled_;
  // Pieces that arrived and are not shown yet, in their order; an empty answer piece is kept too, since
  // it is a stream update (the first one turns the thinking label into a bubble).
  std::vector<PendingPieces> pending_;
  // What the current turn's requests used so far; shown under its answer when it ends.
  UsageCounts turn_usage_;
  bool stream_flush_posted_ = false;
};

}  // namespace quorvel::gui
