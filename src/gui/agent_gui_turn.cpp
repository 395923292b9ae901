// The conversation flow: send, stream, final and error steps, abort, reset.

#include <QLabel>
#include <QPushButton>
#include <exception>
#include <functional>
#include <thread>

#include "core/util/unicode_strip.h"
#include "gui/agent_gui.h"
#include "gui/chat_view/chat_area.h"
#include "gui/chat_view/input_box.h"
#include "gui/qt_root_window.h"
#include "gui/turn_state.h"

namespace quorvel::gui {

namespace {

constexpr const char* kAbortTitle = "确认中断";
constexpr const char* kAbortQuestion = "确定要中断当前回复吗？";
constexpr const char* kInterrupted = "[已中断]";
constexpr const char* kInterruptedSuffix = "\n\n[已中断]";

std::string apology_for(const std::string& error) {
  return "抱歉，处理您的请求时出现了错误：" + error + "\n\n如果您需要帮助，请查看运行日志获取详细信息。";
}

}  // namespace

bool AgentGUI::is_thinking() const {
  return turn_shared_->is_thinking.load();
}

int AgentGUI::running_workers() const {
  return turn_shared_->turns.count();
}

bool AgentGUI::end_running_turns(std::chrono::milliseconds grace) {
  turn_shared_->turns.abort_all();
  return turn_shared_->turns.wait_until_none(grace);
}

void AgentGUI::_send() {
  if (is_thinking()) return;
  const std::string typed = user_input_->toPlainText().toStdString();
  const std::string text(unicode_strip(typed));
  if (text.empty()) return;
  user_input_->clear();
  user_input_->set_height_lines(InputBox::kMinLines);
  append_chat(kUserRole, text);
  turn_shared_->is_thinking.store(true);
  user_input_->setReadOnly(true);
  set_busy_look(true);
  append_thinking();
  start_worker(text);
}

void AgentGUI::start_worker(const std::string& text) {
  ++current_turn_;
  pending_stream_.reset();
  current_turn_cancelled_ = std::make_shared<std::atomic<bool>>(false);

  const std::uint64_t turn = current_turn_;
  std::shared_ptr<QtRootWindow> root = root_;
  std::shared_ptr<TurnShared> shared = turn_shared_;
  std::shared_ptr<AgentEngine> engine = engine_;
  std::shared_ptr<EngineGate> gate = engine_gate_;
  std::shared_ptr<std::atomic<bool>> cancelled = current_turn_cancelled_;
  LogCallback log = log_callback_;
  AgentGUI* window = this;  // touched only in calls queued to the window, which die with it

  shared->turns.started(turn, engine, cancelled);
  std::function<void()> work = [=] {
    const auto stream_callback = [&](const std::string& piece) {
      if (!shared->is_thinking.load()) return;
      root->after(0, [window, turn, piece] { window->on_stream_piece(turn, piece); });
    };
    try {
      std::optional<std::string> reply;
      {
        const std::lock_guard inside(gate->inside_engine);
        // Aborted while a late turn still held the engine: it never starts.
        reply = cancelled->load() ? std::optional<std::string>(kInterrupted)
                                  : engine->process_message(text, stream_callback);
      }
      root->after(0, [window, turn, reply] { window->on_final(turn, reply); });
    } catch (const std::exception& error) {
      const std::string message = error.what();
      root->after(0, [window, turn, apology = apology_for(message)] { window->on_error(turn, apology); });
      if (log) log("处理消息时出错: " + message, level::kError);
    } catch (...) {
      const std::string message = "未知错误";
      root->after(0, [window, turn, apology = apology_for(message)] { window->on_error(turn, apology); });
      if (log) log("处理消息时出错: " + message, level::kError);
    }
    root->after(0, [window, turn] { window->on_worker_reset(turn); });
  };
  std::thread([shared, turn, work = std::move(work)]() mutable {
    work();
    // Everything the turn held (the engine above all) goes before the window learns that the worker
    // returned: a program that quits right after must not find an engine still being destroyed.
    work = nullptr;
    shared->turns.finished(turn);
  }).detach();
}

void AgentGUI::on_stream_piece(std::uint64_t turn, const std::string& piece) {
  if (turn != current_turn_) return;
  if (!pending_stream_) pending_stream_.emplace();
  pending_stream_->append(piece);
  if (stream_flush_posted_) return;
  // Pieces already queued behind this one join it, so a fast stream costs one insertion per batch.
  stream_flush_posted_ = true;
  root_->after(0, [this] {
    stream_flush_posted_ = false;
    flush_stream();
  });
}

void AgentGUI::flush_stream() {
  if (!pending_stream_) return;
  const std::string pieces = std::move(*pending_stream_);
  pending_stream_.reset();
  if (current_thinking_label() != nullptr) update_thinking_to_message("");
  TextBubble* bubble = current_text_bubble();
  if (bubble == nullptr) return;
  bubble->append_plain(pieces);
  bubble->set_height_lines(bubble_height_lines(bubble->text_lines()));
  bubble->scroll_to_end();
  chat_area_->follow_new_content(bubble);
}

void AgentGUI::on_final(std::uint64_t turn, const std::optional<std::string>& reply) {
  if (turn != current_turn_) return;
  flush_stream();
  if (!is_thinking()) return;
  if (TextBubble* bubble = current_text_bubble()) {
    const std::string text(unicode_strip(bubble->text()));
    if (!text.empty()) {
      _render_markdown(*bubble, text);
      bubble->set_height_lines(bubble_height_lines(count_text_lines(text)));
      bubble->scroll_to_end();
    }
  } else if (current_thinking_label() != nullptr) {
    update_thinking_to_message(reply.value_or(""));
  }
}

void AgentGUI::on_error(std::uint64_t turn, const std::string& apology) {
  if (turn != current_turn_) return;
  flush_stream();
  if (!is_thinking()) return;
  if (current_thinking_label() != nullptr) {
    update_thinking_to_message(apology);
  } else {
    append_chat(kAgentRole, apology);
  }
}

void AgentGUI::on_worker_reset(std::uint64_t turn) {
  if (turn != current_turn_) return;
  _reset_ui_after_response();
}

void AgentGUI::_reset_ui_after_response() {
  flush_stream();
  turn_shared_->is_thinking.store(false);
  current_message_widget_ = nullptr;
  user_input_->setReadOnly(false);
  user_input_->setFocus();
  set_busy_look(false);
}

void AgentGUI::_send_or_abort() {
  if (!is_thinking()) {
    _send();
    return;
  }
  if (!dialogs_->ask_yes_no(this, QString::fromUtf8(kAbortTitle), QString::fromUtf8(kAbortQuestion))) return;
  // What arrived while the question was open belongs before the marker.
  if (is_thinking()) flush_stream();
  engine_->abort();
  if (current_turn_cancelled_) current_turn_cancelled_->store(true);
  turn_shared_->is_thinking.store(false);
  pending_stream_.reset();
  if (current_thinking_label() != nullptr) {
    update_thinking_to_message(kInterrupted);
  } else if (TextBubble* bubble = current_text_bubble()) {
    bubble->append_plain(kInterruptedSuffix);
    bubble->set_height_lines(bubble_height_lines(bubble->text_lines(), kMaxBubbleLinesAfterAbort));
    bubble->scroll_to_end();
  }
  _reset_ui_after_response();
}

}  // namespace quorvel::gui
