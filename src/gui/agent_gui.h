#pragma once

#include <QMainWindow>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/key_store.h"
#include "core/config/model_endpoint.h"
#include "core/engine/agent_engine.h"
#include "core/engine/engine_assembly.h"
#include "core/history/history_store.h"
#include "core/mcp/mcp_hub.h"
#include "core/permissions/permission_store.h"
#include "gui/chat_view/attachment_chip.h"
#include "gui/chat_view/text_bubble.h"
#include "gui/conversation/chat_bubbles.h"
#include "gui/conversation/conversation_flow.h"
#include "gui/conversation/window_approver.h"
#include "gui/dialogs/dialogs.h"
#include "gui/run_log.h"
#include "gui/settings/model_field.h"
#include "gui/theme.h"
#include "gui/windows/main_window_access.h"
#include "gui/windows/menu_windows.h"

class QLabel;
class QPushButton;

namespace quorvel::gui {

class MessageRow;

class Attaching;
class AttachmentTray;
class ChatArea;
class ContextMeter;
class InputBox;
class QtRootWindow;

// The "深度思考" toggle's tips: for "on"/"off", and for "auto" in model_options.json.
inline constexpr const char* kThinkTip = "深度思考：模型先思考再回答，更慢，也更费 token；从下一次请求起生效";
inline constexpr const char* kThinkAutoTip =
    "深度思考：model_options.json 中为 \"auto\"，是否思考由服务决定；点击开启";

struct AgentGuiOptions {
  std::filesystem::path config_file;  // empty: config.json in the resource base directory
  // Where plugins come from, how conversations are kept, the model client's settings; the window
  // supplies the log, its handle and the approver itself.
  FrontEndParts engine;
  std::shared_ptr<Dialogs> dialogs;  // empty: real message boxes
  // The conversations the history window shows and opens; empty: none are kept.
  std::shared_ptr<history::HistoryStore> history;
  // What the API windows ask the service for their model lists and connection tests.
  ModelCatalog model_catalog;
  // Where the key is read from when neither the start nor config.json gives one, and kept when the
  // user chooses so; empty: no keyring is offered.
  std::shared_ptr<KeyStore> key_store;
  // What opens an attached file or its folder; empty: the desktop's default programs.
  FileOpener file_opener;
};

// The main chat window. It reads the settings, builds the menus, the chat area and the input strip,
// starts loading the engine's plugins in the background, and composes the parts that do the work: the
// message bubbles, the conversation flow (which holds the engine once it is loaded), the run log and
// the windows its menus open.
class AgentGUI : public QMainWindow, public MainWindowAccess {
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
  LogCallback log_callback() const override;
  void _toggle_log_window();

  // Settings and config.json (UI thread). `_save_config` writes the four fields; on failure it tells
  // the user in an error box and returns false. `_rebuild_engine` starts building a new engine from
  // the current fields (its plugins load in the background); a running turn keeps the old one.
  void _show_config();
  bool _save_config();
  void _rebuild_engine();
  // Whether the key lives in the keyring rather than in config.json.
  bool key_in_keyring() const { return key_in_keyring_; }
  void rebuild_engine() override { _rebuild_engine(); }
  void set_custom_plugin_paths(std::vector<std::string> paths) {
    settings_.custom_plugin_paths = std::move(paths);
  }
  bool commit_plugin_paths(std::vector<std::string> paths) override;

  // Conversations (UI thread). `_new_conversation` empties the engine's history and the chat area;
  // `open_conversation` makes the engine continue a stored one and shows its last messages, earlier
  // ones following as the chat is scrolled to the top. Both refuse while a turn runs (false).
  bool _new_conversation();
  void _show_history();
  bool open_conversation(history::ConversationId id);
  // "压缩对话": the model summarises the conversation before its last exchange, and the summary is
  // sent in its place from then on. Refused while a turn runs; says so when there is nothing to do.
  void _compact_conversation();
  // Takes the turn of `row` again from the branch shown: an edited user message (`edited_text`) or
  // the answer regenerated. Calls of that turn that changed or ran things are named first, and the
  // user chooses whether they run again. The old turn stays as another version.
  void take_again(MessageRow& row, const std::optional<std::string>& edited_text);
  // Shows the version `step` away of the row's message, and continues that branch.
  void switch_version(MessageRow& row, int step);
  const std::shared_ptr<history::HistoryStore>& history_store() const { return history_; }
  MenuWindows& menu_windows() { return menu_windows_; }

  // The developer menu and the information windows (UI thread).
  void _show_plugin_manager();
  void _open_plugin_docs();
  void _show_help();
  void _show_about();
  void _show_donate();
  void _show_permissions();
  Dialogs& dialogs() const override { return *dialogs_; }
  QWidget& window_widget() override { return *this; }

  // The engine the next turn runs on; none while its plugins load.
  const std::shared_ptr<AgentEngine>& engine() const { return conversation_->engine(); }
  bool plugins_loading() const { return engine() == nullptr; }
  PluginList loaded_plugins() const override;
  const std::string& api_key() const { return settings_.endpoint.api_key; }
  const std::string& api_url() const { return settings_.endpoint.api_url; }
  const std::string& model_name() const { return settings_.endpoint.model_name; }
  const std::vector<std::string>& custom_plugin_paths() const override {
    return settings_.custom_plugin_paths;
  }
  // The MCP servers' settings, beside config.json.
  std::filesystem::path mcp_file() const override;
  // Starts the servers of mcp.json afresh for the current engine, which keeps its conversation.
  void restart_mcp_servers() override;
  // The MCP servers of the current engine; none when mcp.json names none.
  std::shared_ptr<McpHub> mcp_servers() const override { return mcp_servers_; }
  void on_mcp_servers_changed(QObject& receiver, std::function<void()> listener) override;
  // The permissions of the current engine, read from permissions.json when it was built.
  const std::shared_ptr<PermissionStore>& permissions() const { return permissions_; }

  ChatBubbles& bubbles() const { return *bubbles_; }
  ConversationFlow& conversation() const { return *conversation_; }
  RunLog& run_log() const { return *run_log_; }
  ChatArea* chat_area() const { return chat_area_; }
  InputBox* user_input() const { return user_input_; }
  QPushButton* send_btn() const { return send_btn_; }
  // The "深度思考" toggle beside the send button.
  QPushButton* think_btn() const { return think_btn_; }
  // "📎" beside the input, and the files attached to the message being written.
  QPushButton* attach_btn() const { return attach_btn_; }
  AttachmentTray* attachment_tray() const { return attachment_tray_; }
  // Over the chat while files are dragged over the window: what letting go does.
  QLabel* drop_hint() const { return drop_hint_; }
  // Files handed to the message being written (a drop, a paste, the "📎" dialog).
  Attaching& attaching() const { return *attaching_; }
  // Opens the file dialog of "📎".
  void _choose_attachments();
  // How full the context window was at the conversation's latest request.
  ContextMeter* context_meter() const { return context_meter_; }

  // Thinking on or off, for the running engine from its next request, for every engine built later,
  // and in model_options.json (UI thread). A file that cannot be written or read is said in an error
  // box; the switch still holds for this run.
  void set_deep_thinking(bool on);
  // model_options.json, beside config.json.
  std::filesystem::path model_options_file() const;

 Q_SIGNALS:
  // A server of an engine changed its state; emitted on the UI thread.
  void mcp_servers_changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Esc that no widget took (an approval card takes it first): the abort question while a turn runs.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Starts the servers of mcp.json for the engine about to be made current, and keeps them as its;
  // none when it names none.
  std::shared_ptr<McpHub> start_mcp_servers();
  // Reads permissions.json afresh and starts building an engine on a thread of its own; until it is
  // there the conversation has none and the input says the plugins are loading.
  void start_engine_build();
  // The engine of build `build` is loaded; `problems` are the errors its plugins logged meanwhile.
  void use_built_engine(std::uint64_t build, std::shared_ptr<AgentEngine> engine,
                        std::vector<std::string> problems);
  // The banner above the chat: the plugins the last engine could not load.
  void show_plugin_problems(const std::vector<std::string>& problems);
  // The banner above the chat: shown while permissions.json is broken and every call asks.
  void show_permissions_problem(QLabel& banner) const;
  void _setup_ui();
  void build_menus();
  QWidget* build_input_strip();
  QPushButton* build_attach_button(QWidget* strip);
  // Drags over any part of the window that bring files or a picture: taken as attachments.
  bool take_drag(QObject* watched, QEvent* event);
  QPushButton* build_think_button(QWidget* strip);
  // config.json with the key in it, or in the keyring when `in_keyring` and the keyring takes it.
  bool save_config_placing_key(bool in_keyring);
  void abort_on_request();
  void _send_welcome();
  bool refuse_while_thinking();
  void show_earlier_messages();
  // The conversation the engine's recorder keeps; none before its first message or without a store.
  std::optional<history::ConversationId> recorded_conversation() const;
  // The chat made again from the branch the engine holds: from the store when it keeps it.
  void show_current_branch();
  void turn_ended();
  // The rows added since the chat was made learn their stored ids and versions.
  void learn_row_places();
  // Whether the chat shows a conversation the engine has: a new engine starts another one.
  bool shows_conversation() const;
  // Says in the chat that the engine starts a new conversation, and lets the history window count it.
  void show_new_conversation();
  // The open history window follows what the running turn has stored.
  void refresh_open_history();
  // The stored rows of `messages`, their tools named by the plugins of the current engine.
  std::vector<PastBubble> shown_rows(const std::vector<history::StoredMessage>& messages) const;

  // Scrolls the chat view by -delta/120 units (truncated toward zero).
  void _on_mousewheel(int delta);
  void _auto_resize_input();

  EngineSettings settings_;
  FrontEndParts front_end_;
  // The latest engine build started; an earlier one that finishes later is dropped.
  std::uint64_t engine_build_ = 0;
  ModelCatalog model_catalog_;
  std::shared_ptr<Dialogs> dialogs_;
  std::shared_ptr<history::HistoryStore> history_;
  std::shared_ptr<KeyStore> key_store_;
  bool key_in_keyring_ = false;
  struct EngineBuilds;
  std::shared_ptr<EngineBuilds> engine_builds_;
  std::shared_ptr<QtRootWindow> root_;
  Fonts fonts_;
  std::shared_ptr<PermissionStore> permissions_;
  std::shared_ptr<McpHub> mcp_servers_;
  std::shared_ptr<WindowApprover> approver_;

  std::unique_ptr<RunLog> run_log_;
  MenuWindows menu_windows_{*this};
  ChatArea* chat_area_ = nullptr;
  InputBox* user_input_ = nullptr;
  QPushButton* send_btn_ = nullptr;
  QPushButton* think_btn_ = nullptr;
  QPushButton* attach_btn_ = nullptr;
  AttachmentTray* attachment_tray_ = nullptr;
  QLabel* drop_hint_ = nullptr;
  std::unique_ptr<Attaching> attaching_;
  FileOpener file_opener_;
  ContextMeter* context_meter_ = nullptr;
  std::unique_ptr<ChatBubbles> bubbles_;
  std::unique_ptr<ConversationFlow> conversation_;
  // The stored conversation the chat area shows, and the position of its first message shown.
  struct ShownPast {
    history::ConversationId id = 0;
    std::int64_t first_shown = 0;
  };
  std::optional<ShownPast> shown_past_;
};

}  // namespace quorvel::gui
