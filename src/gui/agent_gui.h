#pragma once

#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config/model_endpoint.h"
#include "core/engine/agent_engine.h"
#include "gui/chat_view/text_bubble.h"
#include "gui/dialogs/dialogs.h"
#include "gui/log_history.h"
#include "gui/log_window.h"
#include "gui/theme.h"

class QLabel;
class QPushButton;

namespace quorvel::gui {

class ChatArea;
class InputBox;
class QtRootWindow;

struct AgentGuiOptions {
  std::filesystem::path config_file;  // empty: config.json in the resource base directory
  EngineOptions engine;               // where plugins come from, model client settings
  std::shared_ptr<Dialogs> dialogs;   // empty: real message boxes
};

inline constexpr const char* kUserRole = "你";
inline constexpr const char* kAgentRole = "Agent";

// The main chat window. It owns its engine; every turn runs on a detached worker thread that holds
// its own reference to that engine and reaches the widgets only through the window handle.
class AgentGUI : public QMainWindow {
  Q_OBJECT

 public:
  // `endpoint` holds the start-up values; config.json is laid over them.
  explicit AgentGUI(ModelEndpoint endpoint, AgentGuiOptions options = {});
  ~AgentGUI() override;
  AgentGUI(const AgentGUI&) = delete;
  AgentGUI& operator=(const AgentGUI&) = delete;

  // Bubbles. `append_chat` and `append_thinking` may be called from any thread: they post.
  void append_chat(const std::string& role, const std::string& text);
  void append_thinking();
  void update_thinking_to_message(const std::string& text = "");
  void _render_markdown(TextBubble& text_widget, const std::string& content);

  // The conversation flow (UI thread).
  void _send_or_abort();
  void _send();
  void _reset_ui_after_response();

  // The run log. `add_log` may be called from any thread.
  void add_log(const std::string& msg, const std::string& level = "INFO");
  const LogCallback& log_callback() const { return log_callback_; }
  void _toggle_log_window();
  const LogHistory& log_history() const { return log_history_; }
  LogWindow* log_window() const { return log_window_.data(); }

  // Settings and config.json (UI thread). `_save_config` writes the four fields; on failure it tells
  // the user in an error box and returns false. `_rebuild_engine` replaces the engine with a new one
  // built from the current fields; a running turn keeps the old one.
  void _show_config();
  bool _save_config();
  void _rebuild_engine();
  void set_custom_plugin_paths(std::vector<std::string> paths) { custom_plugin_paths_ = std::move(paths); }

  // The developer menu and the information windows (UI thread).
  void _show_plugin_manager();
  void _open_plugin_docs();
  void _show_help();
  void _show_about();
  void _show_donate();
  Dialogs& dialogs() const { return *dialogs_; }

  // Scrolls the chat view by -delta/120 units (truncated toward zero).
  void _on_mousewheel(int delta);
  void _auto_resize_input();

  const std::shared_ptr<QtRootWindow>& root() const { return root_; }
  const std::shared_ptr<AgentEngine>& engine() const { return engine_; }
  const std::string& api_key() const { return endpoint_.api_key; }
  const std::string& api_url() const { return endpoint_.api_url; }
  const std::string& model_name() const { return endpoint_.model_name; }
  const std::vector<std::string>& custom_plugin_paths() const { return custom_plugin_paths_; }
  const Fonts& fonts() const { return fonts_; }

  ChatArea* chat_area() const { return chat_area_; }
  InputBox* user_input() const { return user_input_; }
  QPushButton* send_btn() const { return send_btn_; }
  bool is_thinking() const;
  QWidget* current_message_widget() const { return current_message_widget_.data(); }
  // Worker threads that have not yet returned, aborted ones included.
  int running_workers() const;
  // For quitting: aborts every running turn and waits up to `grace` for their workers to return.
  // False when one still runs: a tool keeps running after an abort until it ends by itself.
  bool end_running_turns(std::chrono::milliseconds grace);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TurnShared;
  struct EngineGate;

  void build_engine();
  void _setup_ui();
  void build_menus();
  QWidget* build_input_strip();
  void _send_welcome();

  void add_chat_row(const std::string& role, const std::string& text);
  void add_thinking_row();
  TextBubble* current_text_bubble() const;
  QLabel* current_thinking_label() const;
  void set_busy_look(bool busy);

  void start_worker(const std::string& text);
  void on_stream_piece(std::uint64_t turn, const std::string& piece);
  void flush_stream();
  void on_final(std::uint64_t turn, const std::optional<std::string>& reply);
  void on_error(std::uint64_t turn, const std::string& apology);
  void on_worker_reset(std::uint64_t turn);

  LogCallback make_log_callback();
  void apply_log_line(const LogLine& line);
  void drain_posted_logs();

  ModelEndpoint endpoint_;
  std::filesystem::path config_file_;
  std::vector<std::string> custom_plugin_paths_;
  EngineOptions engine_options_;
  std::shared_ptr<Dialogs> dialogs_;
  std::shared_ptr<QtRootWindow> root_;

  LogHistory log_history_;
  QPointer<LogWindow> log_window_;
  struct PostedLogs;
  std::shared_ptr<PostedLogs> posted_logs_;
  LogCallback log_callback_;

  std::shared_ptr<TurnShared> turn_shared_;
  std::shared_ptr<AgentEngine> engine_;
  std::shared_ptr<EngineGate> engine_gate_;
  std::uint64_t current_turn_ = 0;
  std::shared_ptr<std::atomic<bool>> current_turn_cancelled_;
  // Pieces that arrived and are not shown yet; present also when they are all empty, since an empty
  // piece is a stream update too (the first one turns the thinking label into a bubble).
  std::optional<std::string> pending_stream_;
  bool stream_flush_posted_ = false;
  QPointer<QWidget> current_message_widget_;

  Fonts fonts_;
  std::unique_ptr<TagFormats> tag_formats_;
  ChatArea* chat_area_ = nullptr;
  InputBox* user_input_ = nullptr;
  QPushButton* send_btn_ = nullptr;
};

}  // namespace quorvel::gui
