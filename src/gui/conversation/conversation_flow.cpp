#include "gui/conversation/conversation_flow.h"

#include <QPushButton>
#include <QStyle>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "core/engine/agent_engine.h"
#include "core/util/unicode_strip.h"
#include "gui/chat_view/attachment_tray.h"
#include "gui/chat_view/input_box.h"
#include "gui/conversation/chat_bubbles.h"
#include "gui/conversation/running_turns.h"
#include "gui/dialogs/dialogs.h"
#include "gui/qt_root_window.h"

namespace quorvel::gui {

namespace {

constexpr const char* kSendText = "发送 (S)";
constexpr const char* kLoadingPlaceholder = "正在加载插件…";
constexpr const char* kAbortTitle = "确认中断";
constexpr const char* kAbortQuestion = "确定要中断当前回复吗？";

std::string apology_for(const std::string& error) {
  return "抱歉，处理您的请求时出现了错误：" + error + "\n\n如果您需要帮助，请查看运行日志获取详细信息。";
}

std::string compaction_apology_for(const std::string& error) {
  return "抱歉，压缩对话时出现了错误：" + error +
         "\n\n对话保持不变，仍按原样发送。如果您需要帮助，请查看运行日志获取详细信息。";
}

constexpr const char* kNothingCompacted = "ℹ️ 没有可以压缩的内容，对话保持不变";

}  // namespace

// What the flow shares with its workers; they may outlive it.
struct ConversationFlow::TurnShared {
  // Written on the UI thread, read by the workers' stream callbacks.
  std::atomic<bool> is_thinking{false};
  RunningTurns turns;
};

// One turn at a time per engine: a worker holds this while it is inside the engine, so a new turn
// waits (on its own thread) for a late aborted one.
struct ConversationFlow::EngineGate {
  std::mutex inside_engine;
};

void set_busy_look(QPushButton& send_button, bool busy) {
  send_button.setText(busy ? QStringLiteral("中断") : QString::fromUtf8(kSendText));
  send_button.setProperty("busy", busy);
  send_button.style()->unpolish(&send_button);
  send_button.style()->polish(&send_button);
}

ConversationFlow::ConversationFlow(Controls controls, ChatBubbles& bubbles,
                                   std::shared_ptr<QtRootWindow> root, Dialogs& dialogs, LogCallback log)
    : controls_(controls),
      bubbles_(bubbles),
      root_(std::move(root)),
      dialogs_(dialogs),
      log_(std::move(log)),
      shared_(std::make_shared<TurnShared>()),
      ready_placeholder_(controls_.input.placeholderText()) {
  show_readiness();
}

ConversationFlow::~ConversationFlow() {
  // A running worker keeps its engine; its pieces are dropped from here on.
  shared_->is_thinking.store(false);
}

void ConversationFlow::use_engine(std::shared_ptr<AgentEngine> engine) {
  // A running turn holds its own reference to the old engine and its gate, and finishes with them.
  engine_ = std::move(engine);
  if (engine_) controls_.attachments.set_images_as_files(!engine_->sees_images());
  engine_gate_ = std::make_shared<EngineGate>();
  show_readiness();
}

void ConversationFlow::show_readiness() {
  const bool loading = engine_ == nullptr;
  controls_.input.setPlaceholderText(loading ? QString::fromUtf8(kLoadingPlaceholder) : ready_placeholder_);
  // While a turn runs the button aborts it, whatever engine the next turn will have.
  if (!is_thinking()) controls_.send_button.setEnabled(!loading);
}

bool ConversationFlow::is_thinking() const {
  return shared_->is_thinking.load();
}

int ConversationFlow::running_workers() const {
  return shared_->turns.count();
}

bool ConversationFlow::end_running_turns(std::chrono::milliseconds grace) {
  shared_->turns.abort_all();
  return shared_->turns.wait_until_none(grace);
}

void ConversationFlow::send() {
  // Until the plugins are loaded the typed text stays in the box.
  if (is_thinking() || !engine_) return;
  InputBox& input = controls_.input;
  AttachmentTray& tray = controls_.attachments;
  const std::string typed = input.toPlainText().toStdString();
  const std::string text(unicode_strip(typed));
  if (text.empty() && !tray.has_chips()) return;
  // A file still being copied would be missing from the message: nothing is sent until it is there.
  if (tray.busy()) {
    tray.show_note(QString::fromUtf8(kWaitForAttachmentsText));
    return;
  }
  std::vector<Attachment> attachments = tray.attachments();
  if (text.empty() && attachments.empty()) return;
  input.clear();
  input.set_height_lines(InputBox::kMinLines);
  tray.clear();
  begin_user_turn({text, std::move(attachments)});
}

bool ConversationFlow::send_text(const std::string& typed, std::vector<Attachment> attachments) {
  if (is_thinking() || !engine_) return false;
  const std::string text(unicode_strip(typed));
  if (text.empty() && attachments.empty()) return false;
  begin_user_turn({text, std::move(attachments)});
  return true;
}

void ConversationFlow::begin_user_turn(UserInput input) {
  const UserInput shown = input;
  begin_turn(shown, [input = std::move(input)](AgentEngine& engine, const TurnEvents& events) {
    // A message without files goes exactly as it always did.
    if (input.attachments.empty()) return engine.process_message(input.text, events);
    return engine.process_message(input, events);
  });
}

bool ConversationFlow::answer_again() {
  if (is_thinking() || !engine_) return false;
  begin_turn(std::nullopt,
             [](AgentEngine& engine, const TurnEvents& events) { return engine.answer_again(events); });
  return true;
}

std::int64_t ConversationFlow::next_position() const {
  if (!engine_ || running_workers() > 0) return -1;
  return static_cast<std::int64_t>(engine_->chat_history().size());
}

void ConversationFlow::begin_turn(const std::optional<UserInput>& user, TurnCall call) {
  const std::int64_t position = next_position();
  if (user) bubbles_.append_chat(kUserRole, user->text, position, user->attachments);
  begin_busy();
  // The answer follows the user's message: the one just added, or the last one of the history.
  const std::int64_t answer_position = position < 0 ? -1 : user ? position + 1 : position;
  bubbles_.append_thinking(answer_position);
  ConversationFlow* flow = this;  // touched only in calls queued to the window, which die with it
  // Of the turn that start_worker is about to begin.
  TurnEvents events = turn_events(current_turn_ + 1);
  start_worker(
      [flow, call = std::move(call), events](AgentEngine* engine,
                                             std::uint64_t turn) -> std::function<void()> {
        // Aborted while a late turn still held the engine: it never starts.
        std::optional<std::string> reply =
            engine ? call(*engine, events) : std::optional<std::string>(kInterruptedText);
        return [flow, turn, reply] { flow->on_final(turn, reply); };
      },
      apology_for);
}

void ConversationFlow::compact() {
  if (is_thinking() || !engine_) return;
  begin_busy();
  // Straight away, not posted like a user's bubble: nothing else is on its way to the chat.
  bubbles_.append_compacting();
  ConversationFlow* flow = this;
  start_worker(
      [flow](AgentEngine* engine, std::uint64_t turn) -> std::function<void()> {
        if (!engine) return [] {};
        // No events: the summary is shown whole once it is there, never streamed as an answer.
        Compaction compaction = engine->compact(TurnEvents{});
        return [flow, turn, compaction] { flow->on_compacted(turn, compaction); };
      },
      compaction_apology_for);
}

void ConversationFlow::begin_busy() {
  shared_->is_thinking.store(true);
  controls_.input.setReadOnly(true);
  set_busy_look(controls_.send_button, true);
}

void ConversationFlow::on_compacted(std::uint64_t turn, const Compaction& compaction) {
  if (turn != current_turn_ || !is_thinking()) return;
  switch (compaction.outcome) {
    case Compaction::Outcome::summarised:
      bubbles_.show_summary(compaction.messages, compaction.summary);
      break;
    case Compaction::Outcome::nothing_to_summarise:
      bubbles_.update_thinking_to_message(kNothingCompacted);
      break;
    case Compaction::Outcome::aborted:
      bubbles_.mark_current_interrupted();
      break;
  }
}

void ConversationFlow::start_worker(EngineJob job, std::string (*apology)(const std::string& error)) {
  ++current_turn_;
  pending_.clear();
  turn_usage_ = {};
  current_turn_cancelled_ = std::make_shared<std::atomic<bool>>(false);

  const std::uint64_t turn = current_turn_;
  std::shared_ptr<QtRootWindow> root = root_;
  std::shared_ptr<TurnShared> shared = shared_;
  std::shared_ptr<AgentEngine> engine = engine_;
  current_turn_engine_ = engine_;
  std::shared_ptr<EngineGate> gate = engine_gate_;
  std::shared_ptr<std::atomic<bool>> cancelled = current_turn_cancelled_;
  LogCallback log = log_;
  ConversationFlow* flow = this;  // touched only in calls queued to the window, which die with it

  shared->turns.started(turn, engine, cancelled);
  std::function<void()> work = [=, job = std::move(job)] {
    try {
      std::function<void()> show;
      {
        const std::lock_guard inside(gate->inside_engine);
        show = job(cancelled->load() ? nullptr : engine.get(), turn);
      }
      root->after(0, std::move(show));
    } catch (const std::exception& error) {
      const std::string message = error.what();
      root->after(0, [flow, turn, apology = apology(message)] { flow->on_error(turn, apology); });
      if (log) log("处理消息时出错: " + message, level::kError);
    } catch (...) {
      const std::string message = "未知错误";
      root->after(0, [flow, turn, apology = apology(message)] { flow->on_error(turn, apology); });
      if (log) log("处理消息时出错: " + message, level::kError);
    }
    root->after(0, [flow, turn] { flow->on_worker_reset(turn); });
  };
  std::thread([shared, turn, work = std::move(work)]() mutable {
    work();
    // Everything the turn held (the engine above all) goes before the window learns that the worker
    // returned: a program that quits right after must not find an engine still being destroyed.
    work = nullptr;
    shared->turns.finished(turn);
  }).detach();
}

TurnEvents ConversationFlow::turn_events(std::uint64_t turn) {
  // Each runs on the worker: it drops what comes after an abort and posts the rest, in order.
  std::shared_ptr<QtRootWindow> root = root_;
  std::shared_ptr<TurnShared> shared = shared_;
  ConversationFlow* flow = this;  // touched only in calls queued to the window, which die with it
  TurnEvents events;
  events.answer_piece = [=](const std::string& piece) {
    if (!shared->is_thinking.load()) return;
    root->after(0, [flow, turn, piece] { flow->on_stream_piece(turn, piece); });
  };
  events.reasoning_piece = [=](const std::string& piece) {
    if (!shared->is_thinking.load()) return;
    // Timed where it arrives: the window may be slow to take it.
    const Clock::time_point arrived = Clock::now();
    root->after(0, [flow, turn, piece, arrived] { flow->on_piece(turn, true, piece, arrived); });
  };
  events.tool_started = [=](const ToolStep& step) {
    if (!shared->is_thinking.load()) return;
    root->after(0, [flow, turn, step] { flow->on_tool_started(turn, step); });
  };
  events.tool_finished = [=](const ToolStepResult& result) {
    if (!shared->is_thinking.load()) return;
    root->after(0, [flow, turn, result] { flow->on_tool_finished(turn, result); });
  };
  events.notice = [=](const TurnNotice& notice) {
    if (!shared->is_thinking.load()) return;
    root->after(0, [flow, turn, notice] { flow->on_notice(turn, notice); });
  };
  events.turn_usage = [=](const UsageCounts& counts) {
    if (!shared->is_thinking.load()) return;
    root->after(0, [flow, turn, counts] { flow->on_turn_usage(turn, counts); });
  };
  return events;
}

void ConversationFlow::on_stream_piece(std::uint64_t turn, const std::string& piece) {
  on_piece(turn, false, piece, Clock::now());
}

void ConversationFlow::on_piece(std::uint64_t turn, bool reasoning, const std::string& piece,
                                Clock::time_point arrived) {
  if (turn != current_turn_) return;
  if (pending_.empty() || pending_.back().reasoning != reasoning) {
    pending_.push_back({reasoning, {}, arrived, arrived});
  }
  pending_.back().text.append(piece);
  pending_.back().last = arrived;
  if (stream_flush_posted_) return;
  // Pieces already queued behind this one join it, so a fast stream costs one insertion per batch.
  stream_flush_posted_ = true;
  root_->after(0, [this] {
    stream_flush_posted_ = false;
    flush_stream();
  });
}

void ConversationFlow::flush_stream() {
  std::vector<PendingPieces> pieces = std::move(pending_);
  pending_.clear();
  for (const PendingPieces& run : pieces) {
    if (run.reasoning) {
      bubbles_.stream_reasoning(run.text, run.first, run.last);
    } else {
      bubbles_.stream_into_current(run.text);
    }
  }
}

bool ConversationFlow::shows(std::uint64_t turn) {
  if (turn != current_turn_) return false;
  flush_stream();
  return is_thinking();
}

void ConversationFlow::on_tool_started(std::uint64_t turn, const ToolStep& step) {
  if (!shows(turn)) return;
  bubbles_.start_tool_step(step);
  history_changed();
}

void ConversationFlow::on_tool_finished(std::uint64_t turn, const ToolStepResult& result) {
  if (!shows(turn)) return;
  bubbles_.finish_tool_step(result);
  history_changed();
}

void ConversationFlow::on_notice(std::uint64_t turn, const TurnNotice& notice) {
  if (!shows(turn)) return;
  bubbles_.add_notice(notice.text);
}

void ConversationFlow::on_turn_usage(std::uint64_t turn, const UsageCounts& counts) {
  if (!shows(turn)) return;
  turn_usage_ = counts;
  if (on_usage) on_usage(counts);
}

void ConversationFlow::history_changed() const {
  if (on_history_changed) on_history_changed();
}

void ConversationFlow::on_final(std::uint64_t turn, const std::optional<std::string>& reply) {
  if (turn != current_turn_) return;
  flush_stream();
  if (!is_thinking()) return;
  bubbles_.finish_current(reply);
  if (turn_usage_.requests > 0) bubbles_.add_usage_line(usage_line(turn_usage_));
}

void ConversationFlow::on_error(std::uint64_t turn, const std::string& apology) {
  if (turn != current_turn_) return;
  flush_stream();
  if (!is_thinking()) return;
  bubbles_.fail_current(apology);
}

void ConversationFlow::on_worker_reset(std::uint64_t turn) {
  // A late turn has written to the history too, even though nothing of it shows any more.
  history_changed();
  if (turn != current_turn_) return;
  reset_ui_after_response();
  if (on_turn_ended) on_turn_ended();
}

void ConversationFlow::reset_ui_after_response() {
  flush_stream();
  shared_->is_thinking.store(false);
  bubbles_.forget_current();
  controls_.input.setReadOnly(false);
  controls_.input.setFocus();
  set_busy_look(controls_.send_button, false);
  show_readiness();
}

void ConversationFlow::send_or_abort() {
  if (!is_thinking()) {
    send();
    return;
  }
  if (!dialogs_.ask_yes_no(&controls_.window, QString::fromUtf8(kAbortTitle),
                           QString::fromUtf8(kAbortQuestion)))
    return;
  // What arrived while the question was open belongs before the marker.
  if (is_thinking()) flush_stream();
  // The turn's own engine: a settings save may have put another in place since it began.
  if (const std::shared_ptr<AgentEngine> running = current_turn_engine_.lock()) running->abort();
  if (current_turn_cancelled_) current_turn_cancelled_->store(true);
  shared_->is_thinking.store(false);
  pending_.clear();
  bubbles_.mark_current_interrupted();
  reset_ui_after_response();
}

}  // namespace quorvel::gui
