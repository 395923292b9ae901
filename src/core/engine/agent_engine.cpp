#include "core/engine/agent_engine.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "core/engine/arg_recovery.h"
#include "core/engine/model_prices.h"
#include "core/engine/service_profiles.h"
#include "core/permissions/read_only_mark.h"
#include "core/permissions/tool_guard_plan.h"
#include "core/plugins/builtin/workspace_path.h"
#include "core/plugins/tool_error.h"
#include "core/util/python_repr.h"
#include "core/util/unicode_strip.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

constexpr const char* kInterrupted = "[已中断]";
constexpr const char* kNoContent = "处理完成";
constexpr const char* kCutByLength = "⚠️ 回答已达到长度上限，被截断";
constexpr const char* kCutByFilter = "⚠️ 回答被服务的内容审核拦截，未能完整生成";

ModelClientOptions with_substitution(ModelClientOptions client,
                                     std::shared_ptr<ModelSubstitution> substitution) {
  client.substitution = substitution ? std::move(substitution) : std::make_shared<ModelSubstitution>();
  return client;
}

std::string first(const std::string& text, std::size_t count) {
  return utf8::first_code_points(text, count);
}

// Tests presence only, unlike has_tool_calls(), which wants a non-empty array. A message with
// "tool_calls": [] therefore ends the loop in run_turn() but still leads to the separate final
// request.
bool has_tool_calls_member(const Json& message) {
  return message.is_object() && message.contains("tool_calls");
}

bool is_user_message(const Json& message) {
  if (!message.is_object()) return false;
  const auto role = message.find("role");
  return role != message.end() && *role == "user";
}

bool has_tool_calls(const Json& message) {
  if (!has_tool_calls_member(message)) return false;
  const Json& calls = message["tool_calls"];
  return calls.is_array() && !calls.empty();
}

// A member the call must have: its absence reads like the missing key it is.
const Json& required_member(const Json& object, const char* name) {
  if (!object.is_object()) {
    throw ToolError::type("'" + python_type_name(object) + "' object is not subscriptable");
  }
  const auto found = object.find(name);
  if (found == object.end()) throw ToolError::key(std::string("'") + name + "'");
  return *found;
}

// Three cases stay distinct: no content member gives the fixed completion text, a JSON null gives
// no value, and anything else gives its text form.
std::optional<std::string> content_of(const Json& message) {
  if (!message.is_object() || !message.contains("content")) return std::string(kNoContent);
  const Json& content = message["content"];
  if (content.is_null()) return std::nullopt;
  return python_str(content);
}

// The limit counts code points, not bytes, so a multi-byte character is not split. The notice is
// added on top of the limit and states the original length.
std::string cut_tool_result(const std::string& result) {
  const std::size_t length = utf8::code_point_count(result);
  if (length <= AgentEngine::kMaxToolResultLength) return result;
  return first(result, AgentEngine::kMaxToolResultLength) +
         "\n\n... (结果过长，已截断，原始长度: " + std::to_string(length) + " 字符)";
}

// "a.png、b.png": the names the user gave, without the folder they were put in.
std::string file_names(const std::vector<std::string>& paths) {
  std::string names;
  for (const std::string& path : paths) {
    if (!names.empty()) names += "、";
    const std::size_t slash = path.rfind('/');
    names += slash == std::string::npos ? path : path.substr(slash + 1);
  }
  return names;
}

// For logging only: {"a": 1, "b": 2} becomes "a=1, b=2", with a value's text cut at 100 code
// points.
std::string display_arguments(const Json& args) {
  std::string joined;
  for (const auto& [name, value] : args.items()) {
    if (!joined.empty()) joined += ", ";
    joined += name + "=" + first(python_repr(value), 100);
  }
  return joined;
}

}  // namespace

EngineOptions EngineOptions::with_plugins(PluginEnvironment environment) {
  EngineOptions options;
  options.plugin_environment = std::move(environment);
  return options;
}

AgentEngine::AgentEngine(ModelEndpoint endpoint, LogCallback log_callback, RootWindowPtr root_window,
                         std::vector<std::string> custom_plugin_paths, EngineOptions options)
    : endpoint_(std::move(endpoint)),
      service_at_url_(service_at(endpoint_.api_url)),
      log_(std::move(log_callback)),
      root_window_(std::move(root_window)),
      client_(endpoint_, log_, abort_token_,
              with_substitution(options.client, std::move(options.model_substitution))),
      plugins_(load_all_plugins(log_, custom_plugin_paths, options.plugin_environment)),
      mcp_servers_(std::move(options.mcp_servers)),
      tool_gate_(std::move(options.permissions), std::move(options.approver)),
      history_recorder_(options.make_history_recorder ? options.make_history_recorder(endpoint_.model_name)
                                                      : nullptr),
      model_options_(std::move(options.model_options)),
      learned_windows_(options.learned_windows ? std::move(options.learned_windows)
                                               : std::make_shared<LearnedWindows>()),
      service_windows_(options.service_windows ? std::move(options.service_windows)
                                               : std::make_shared<ServiceWindows>()),
      attachment_parts_(options.workspace.empty() ? workspace_dir() : options.workspace,
                        options.image_preparer),
      has_image_preparer_(options.image_preparer != nullptr) {
  // Asked now, so that the answer is there before the user has typed the first message.
  service_windows_->prefetch(endpoint_);
  for (const PluginPtr& plugin : plugins_) {
    if (plugin->provides_set_root_window()) plugin->set_root_window(root_window_);
  }
  PluginList registered;
  for (const PluginPtr& plugin : plugins_) {
    Json definitions;
    ToolMap tools;
    if (plugin->is_custom()) {
      // A broken custom file would otherwise stop every engine, the one at start included, with no
      // window left to remove it from: it is left out instead.
      try {
        definitions = plugin->get_tools_definition();
        tools = plugin->get_tools_map();
      } catch (const std::exception& error) {
        const ClassifiedError failure = classify_error(error);
        log("❌ 注册自定义插件 " + plugin->name() + " (来自 " + plugin->origin() +
                ") 的工具失败，已跳过: " + failure.kind_name + ": " + failure.message,
            level::kError);
        continue;
      }
    } else {
      definitions = plugin->get_tools_definition();
      tools = plugin->get_tools_map();
    }
    plugin_tools_.origins.record(*plugin, definitions, tools, plugin->tool_effects());
    for (const Json& definition : definitions)
      plugin_tools_.definitions.push_back(without_read_only_mark(definition));
    for (auto& [name, function] : tools) plugin_tools_.map[name] = std::move(function);
    registered.push_back(plugin);
  }
  plugins_ = std::move(registered);
  request_tools_ = plugin_tools_;
  log("🚀 引擎启动，共加载 " + std::to_string(plugins_.size()) + " 个插件，注册 " +
          std::to_string(plugin_tools_.map.size()) + " 个工具。",
      level::kInfo);
}

std::shared_ptr<ToolSource> AgentEngine::mcp_servers() const {
  const std::lock_guard lock(mcp_servers_mutex_);
  return mcp_servers_;
}

void AgentEngine::replace_mcp_servers(std::shared_ptr<ToolSource> servers) {
  std::shared_ptr<ToolSource> old;
  {
    const std::lock_guard lock(mcp_servers_mutex_);
    old = std::exchange(mcp_servers_, std::move(servers));
  }
  // The old servers stop when their last user lets go: a request under way may still hold them.
}

AgentEngine::Tools AgentEngine::current_tools() const {
  Tools tools = plugin_tools_;
  const std::shared_ptr<ToolSource> servers = mcp_servers();
  if (!servers) return tools;
  std::vector<std::string> taken;
  for (const auto& [name, function] : plugin_tools_.map) taken.push_back(name);
  tools.definitions_tokens.reset();
  for (const PluginPtr& plugin : servers->ready_plugins(taken)) {
    for (const Json& definition : plugin->get_tools_definition()) tools.definitions.push_back(definition);
    for (auto& [name, function] : plugin->get_tools_map()) {
      tools.origins.record(name, ToolOrigin{plugin->name(), ToolOrigin::Source::mcp, false, false});
      tools.map[name] = std::move(function);
    }
  }
  return tools;
}

void AgentEngine::wait_for_mcp_servers() {
  const std::shared_ptr<ToolSource> servers = mcp_servers();
  if (!servers || !servers->starting()) return;
  log("⏳ 等待 MCP 服务器启动…", level::kInfo);
  if (!servers->wait_until_started(kMcpStartWait, abort_token_) && !aborted()) {
    log("⚠️ MCP 服务器仍在启动，本轮先不等待它们", level::kWarning);
  }
}

AgentEngine::~AgentEngine() {
  client_._close_session();
}

void AgentEngine::log(const std::string& message, const char* level) const {
  if (log_) log_(message, level);
}

void AgentEngine::resume(Json history, HistoryRecorderPtr recorder) {
  chat_history_ = history.is_array() ? std::move(history) : Json::array();
  history_costs_.clear();
  count_correction_.reset();
  summaries_.clear();
  if (recorder) {
    for (const SummaryMark& mark : recorder->summaries()) {
      // A mark that does not fit the history (a store cut short since) is no summary of it.
      if (mark.position < chat_history_.size() && mark.covers <= mark.position &&
          chat_history_[mark.position].is_object() && chat_history_[mark.position].contains("content") &&
          chat_history_[mark.position]["content"].is_string() &&
          (summaries_.empty() || summaries_.back().position < mark.position))
        summaries_.push_back(mark);
    }
  }
  history_recorder_ = std::move(recorder);
  tool_gate_.forget_conversation();
}

void AgentEngine::reset_history() {
  chat_history_ = Json::array();
  history_costs_.clear();
  summaries_.clear();
  count_correction_.reset();
  tool_gate_.forget_conversation();
  if (history_recorder_) history_recorder_->history_reset();
}

// Additions go through here so that history and recorder stay in step. The index passed is the
// message's position, 0 for the first one.
void AgentEngine::append_to_history(Json message) {
  chat_history_.push_back(std::move(message));
  if (history_recorder_) history_recorder_->message_written(chat_history_.size() - 1, chat_history_.back());
}

void AgentEngine::replace_last_message(Json message) {
  chat_history_.back() = std::move(message);
  if (history_costs_.size() == chat_history_.size()) history_costs_.pop_back();
  if (history_recorder_) history_recorder_->message_written(chat_history_.size() - 1, chat_history_.back());
}

Json AgentEngine::send_request(const Json& messages, bool use_tools, bool stream,
                               const StreamCallback& stream_callback) {
  // Servers that became ready since the last request offer their tools from this one on.
  if (mcp_servers()) request_tools_ = current_tools();
  const ModelOptions options = model_options();
  ModelRequest request{messages,         request_tools_.definitions, use_tools, stream && stream_callback,
                       options.thinking, options.reasoning_effort};
  request.answer_piece = stream_callback;
  return client_.request(request).message;
}

bool AgentEngine::thinking_loop() const {
  const ModelOptions options = model_options();
  return client_.settings_for(options.thinking, options.reasoning_effort).thinking != ThinkingMode::off;
}

const std::vector<MessageCost>& AgentEngine::history_costs() {
  if (history_costs_.size() > chat_history_.size()) history_costs_.clear();
  while (history_costs_.size() < chat_history_.size())
    history_costs_.push_back(message_cost(chat_history_[history_costs_.size()]));
  return history_costs_;
}

std::optional<std::int64_t> AgentEngine::context_window(const ModelOptions& options,
                                                        const std::string& model) const {
  // What the service said outranks what anyone wrote down: a refusal names the size it enforced,
  // the service's own figure is what it runs with, the setting is what the user knows of the
  // deployment, the table only what the maker published.
  if (const std::optional<std::int64_t> learned = learned_windows_->window_for(model)) return learned;
  ModelEndpoint asked = endpoint_;
  asked.model_name = model;
  if (const std::optional<std::int64_t> told =
          service_windows_->window_for(asked, kServiceWindowWait, abort_token_))
    return told;
  if (const std::optional<std::int64_t> configured = configured_context_window(options)) return configured;
  return known_context_window(model);
}

bool AgentEngine::is_summary(std::size_t position) const {
  return std::any_of(summaries_.begin(), summaries_.end(),
                     [position](const SummaryMark& mark) { return mark.position == position; });
}

AgentEngine::SentView AgentEngine::sent_view() {
  SentView view;
  view.history_costs = &history_costs();
  view.turn_start = turn_start_;
  if (summaries_.empty()) return view;
  const SummaryMark& newest = summaries_.back();
  Json sent = Json::array();
  sent.push_back(summary_as_sent(chat_history_[newest.position]["content"].get<std::string>()));
  view.own_costs.push_back(message_cost(sent.back()));
  view.turn_start = 1;
  for (std::size_t i = newest.covers; i < chat_history_.size(); ++i) {
    if (is_summary(i)) continue;
    if (i == turn_start_) view.turn_start = sent.size();
    sent.push_back(chat_history_[i]);
    view.own_costs.push_back((*view.history_costs)[i]);
  }
  view.messages = std::move(sent);
  return view;
}

FittedRequest AgentEngine::fit_history(const SentView& view, std::optional<std::int64_t> window,
                                       std::int64_t reserved) {
  // Without a window there is nothing to fit to: the history goes whole until a refusal names one.
  const std::int64_t budget =
      window ? *window - reserved - count_correction_.value_or(0) - *window / 20 : INT64_MAX;
  return fit_request(view.base(chat_history_), view.costs(), view.turn_start, budget);
}

void AgentEngine::learn_window(const std::string& model, std::optional<std::int64_t> window,
                               std::optional<std::int64_t> used, std::int64_t sent) {
  // A refusal that names no size still says the request was too long: a quarter less is tried.
  const std::int64_t learned = window ? *window : std::max<std::int64_t>(1'000, sent * 3 / 4);
  learned_windows_->remember(model, learned);
  if (used && learned >= *used) {
    // The window was right and the count too low: this text costs more than estimated.
    count_correction_ = std::max<std::int64_t>(count_correction_.value_or(0), 0) + sent / 4;
  } else if (count_correction_ && *count_correction_ < 0) {
    count_correction_.reset();
  }
  log("⚠️ 请求超出模型的上下文窗口（上限 " + window_label(learned) +
          "），已缩短后重新发送",
      level::kWarning);
}

ModelReply AgentEngine::ask_model(bool use_tools, bool stream, const TurnEvents& events, SentView* messages) {
  if (mcp_servers()) request_tools_ = current_tools();
  SentView history_view;
  if (!messages) {
    history_view = sent_view();
    messages = &history_view;
  }
  const ModelOptions options = model_options();
  const RequestSettings settings = client_.settings_for(options.thinking, options.reasoning_effort);
  const bool offers_tools = use_tools && !request_tools_.definitions.empty();
  if (offers_tools && !request_tools_.definitions_tokens)
    request_tools_.definitions_tokens = estimated_message_tokens(request_tools_.definitions);
  const std::int64_t tools_tokens = offers_tools ? *request_tools_.definitions_tokens : 0;
  ModelReply reply;
  std::optional<std::int64_t> window;
  std::int64_t estimated_input = 0;
  for (bool first_try = true;; first_try = false) {
    window = context_window(options, settings.model);
    const std::int64_t room = client_.reply_room(settings);
    // Services count the reply's room against the window too; a room that would take most of it is
    // not what the reply will need.
    const std::int64_t reply_tokens = !window ? 0 : room <= *window / 2 ? room : *window / 4;
    const std::int64_t reserved = tools_tokens + reply_tokens;
    const FittedRequest fitted = fit_history(*messages, window, reserved);
    if (fitted.shortened() && !told_left_out_ && window) {
      told_left_out_ = true;
      const std::string text = left_out_notice(fitted, *window);
      log(text, level::kInfo);
      tell(TurnNotice::Kind::context_shortened, text);
    }
    const Json& fitted_messages = fitted.messages ? *fitted.messages : messages->base(chat_history_);
    // Whether the model sees images is only asked of a request that carries some.
    const AttachmentParts::Sent with_attachments =
        carries_attachments(fitted_messages)
            ? attachment_parts_.as_sent(fitted_messages, sees_images(),
                                        image_limits_for(endpoint_.api_url, settings.model))
            : AttachmentParts::Sent{};
    tell_unreadable_images(with_attachments.unreadable);
    ModelRequest request{with_attachments.messages ? *with_attachments.messages : fitted_messages,
                         request_tools_.definitions,
                         use_tools,
                         stream,
                         options.thinking,
                         options.reasoning_effort};
    request.answer_piece = events.answer_piece;
    request.reasoning_piece = events.reasoning_piece;
    request.raise_context_refusal = first_try;
    try {
      reply = client_.request(request);
    } catch (const ContextWindowExceeded& refusal) {
      learn_window(settings.model, refusal.window, window,
                   fitted.tokens + tools_tokens + count_correction_.value_or(0));
      continue;
    }
    estimated_input = fitted.tokens + tools_tokens + count_correction_.value_or(0);
    if (reply.usage && reply.usage->prompt_tokens > 0)
      count_correction_ = reply.usage->prompt_tokens - fitted.tokens - tools_tokens;
    break;
  }
  request_usage_ = request_usage(
      reply.usage, estimated_input, reply.message, window,
      model_price(options, service_profile_for(service_at_url_, settings.model), settings.model));
  turn_usage_.add(request_usage_);
  if (reply.replaced_model) {
    tell(TurnNotice::Kind::model_replaced,
         "🔁 模型 " + reply.replaced_model->first + " 已停用，已自动改用 " + reply.replaced_model->second);
  }
  // A whole reply's thinking has not been seen yet; a stream's went out piece by piece.
  if (!stream && !reply.reasoning.empty() && events.reasoning_piece) events.reasoning_piece(reply.reasoning);
  if (reply.finish_reason == "length" || reply.finish_reason == "content_filter") {
    const char* text = reply.finish_reason == "length" ? kCutByLength : kCutByFilter;
    log(text, level::kWarning);
    tell(TurnNotice::Kind::answer_cut, text);
  }
  if (reply.usage && events.usage) events.usage(*reply.usage);
  if (events.turn_usage) events.turn_usage(turn_usage_);
  return reply;
}

void AgentEngine::tell(TurnNotice::Kind kind, const std::string& text) const {
  if (turn_events_ && turn_events_->notice) turn_events_->notice({kind, text});
}

void AgentEngine::record_details(const ModelReply& reply, bool replaced, Json details) {
  UsageCounts counts = replaced ? last_message_usage_ : UsageCounts{};
  counts.add(request_usage_);
  last_message_usage_ = counts;
  if (!history_recorder_) return;
  if (reply.usage) details["usage"] = reply.usage->raw;
  details["counts"] = usage_counts_json(counts);
  if (reply.reasoning_time) details["reasoning_ms"] = reply.reasoning_time->count();
  if (!reply.finish_reason.empty()) details["finish_reason"] = reply.finish_reason;
  if (!details.empty()) history_recorder_->message_details(chat_history_.size() - 1, details);
}

void AgentEngine::set_model_options(ModelOptions options) {
  const std::lock_guard lock(model_options_mutex_);
  model_options_ = std::move(options);
}

ModelOptions AgentEngine::model_options() const {
  const std::lock_guard lock(model_options_mutex_);
  return model_options_;
}

std::optional<std::string> AgentEngine::process_message(const std::string& user_input,
                                                        const StreamCallback& stream_callback) {
  TurnEvents events;
  events.answer_piece = stream_callback;
  return process_message(user_input, events);
}

std::optional<std::string> AgentEngine::process_message(const std::string& user_input,
                                                        const TurnEvents& events) {
  reset_abort();
  append_to_history({{"role", "user"}, {"content", user_input}});
  return take_turn(events);
}

std::optional<std::string> AgentEngine::process_message(const UserInput& input, const TurnEvents& events) {
  if (input.attachments.empty()) return process_message(input.text, events);
  reset_abort();
  Json message = {{"role", "user"}, {"content", text_naming_attachments(input)}};
  message[kAttachmentsMember] = attachments_to_json(input.attachments);
  append_to_history(std::move(message));
  return take_turn(events);
}

bool AgentEngine::sees_images() const {
  const ModelOptions options = model_options();
  return model_sees_images(endpoint_.api_url,
                           client_.settings_for(options.thinking, options.reasoning_effort).model, options);
}

void AgentEngine::tell_images_not_seen() {
  if (turn_start_ >= chat_history_.size()) return;
  std::vector<std::string> images;
  for (const Attachment& attachment : attachments_of(chat_history_[turn_start_])) {
    if (attachment.kind == AttachmentKind::image) images.push_back(attachment.path);
  }
  if (images.empty() || sees_images()) return;
  const std::string text =
      "ℹ️ 当前模型不能识别图片，图片仅作为文件附上：" + file_names(images);
  log(text, level::kInfo);
  tell(TurnNotice::Kind::images_not_seen, text);
}

void AgentEngine::tell_unreadable_images(const std::vector<std::string>& paths) {
  std::vector<std::string> fresh;
  for (const std::string& path : paths) {
    if (told_unreadable_.insert(path).second) fresh.push_back(path);
  }
  if (fresh.empty()) return;
  const std::string text =
      (has_image_preparer_ ? "ℹ️ 图片无法读取，仅作为文件附上："
                           : "ℹ️ 此程序无法处理图片，图片仅作为文件附上：") +
      file_names(fresh);
  log(text, level::kWarning);
  tell(TurnNotice::Kind::images_not_seen, text);
}

std::optional<std::string> AgentEngine::answer_again(const TurnEvents& events) {
  if (chat_history_.empty() || !chat_history_.back().is_object() ||
      chat_history_.back().value("role", "") != "user")
    throw std::logic_error("没有可以重新回答的用户消息");
  reset_abort();
  return take_turn(events);
}

void AgentEngine::rewind(std::size_t length) {
  if (length >= chat_history_.size()) return;
  chat_history_.erase(chat_history_.begin() + static_cast<std::ptrdiff_t>(length), chat_history_.end());
  history_costs_.clear();
  count_correction_.reset();
  if (history_recorder_) history_recorder_->history_cut(length);
}

void AgentEngine::reuse_earlier_results(std::vector<EarlierCall> calls) {
  earlier_results_ = EarlierResults(std::move(calls));
}

std::optional<std::string> AgentEngine::take_turn(const TurnEvents& events) {
  turn_start_ = chat_history_.size() - 1;
  told_left_out_ = false;
  told_unreadable_.clear();
  turn_usage_ = {};
  log("🧠 思考中...", level::kThought);
  turn_events_ = &events;
  // The events and the earlier results belong to this call only: a later turn must not reach a
  // caller that has returned, nor reuse what was meant for this one.
  const struct TurnReset {
    const TurnEvents*& events;
    EarlierResults& earlier;
    ~TurnReset() {
      events = nullptr;
      earlier = EarlierResults();
    }
  } turn_reset{turn_events_, earlier_results_};
  tell_images_not_seen();
  try {
    return run_turn(events);
  } catch (const RequestCancelled&) {
    // The abort ended a request under way; nothing of it was appended.
    return kInterrupted;
  }
}

std::optional<AgentEngine::CompactionSpan> AgentEngine::compaction_span() const {
  // The last exchange stays as it is: the next answer builds on it word for word.
  std::size_t cut = chat_history_.size();
  while (cut > 0 && !is_user_message(chat_history_[cut - 1])) --cut;
  if (cut == 0) return std::nullopt;
  CompactionSpan span;
  span.cut = cut - 1;
  span.from = summaries_.empty() ? 0 : summaries_.back().covers;
  for (std::size_t i = span.from; i < span.cut; ++i) span.new_messages += is_summary(i) ? 0 : 1;
  if (span.new_messages == 0) return std::nullopt;
  return span;
}

std::size_t AgentEngine::compactable_messages() const {
  const std::optional<CompactionSpan> span = compaction_span();
  return span ? span->new_messages : 0;
}

Compaction AgentEngine::compact(const TurnEvents& events) {
  reset_abort();
  Compaction result;
  const std::optional<CompactionSpan> span = compaction_span();
  if (!span) return result;
  log("📝 正在请模型总结较早的 " + std::to_string(span->new_messages) + " 条消息...", level::kThought);
  SentView asked;
  Json messages = Json::array();
  if (!summaries_.empty())
    messages.push_back(
        summary_as_sent(chat_history_[summaries_.back().position]["content"].get<std::string>()));
  for (std::size_t i = span->from; i < span->cut; ++i) {
    if (!is_summary(i)) messages.push_back(chat_history_[i]);
  }
  messages.push_back(summary_instruction());
  for (const Json& message : messages) asked.own_costs.push_back(message_cost(message));
  asked.turn_start = messages.size() - 1;
  asked.messages = std::move(messages);
  told_left_out_ = false;
  turn_events_ = &events;
  const struct EventsReset {
    const TurnEvents*& events;
    ~EventsReset() { events = nullptr; }
  } events_reset{turn_events_};
  ModelReply reply;
  try {
    reply = ask_model(false, thinking_loop(), events, &asked);
  } catch (const RequestCancelled&) {
    result.outcome = Compaction::Outcome::aborted;
    return result;
  }
  if (aborted()) {
    result.outcome = Compaction::Outcome::aborted;
    return result;
  }
  const Json content =
      reply.message.is_object() && reply.message.contains("content") ? reply.message["content"] : Json();
  const std::string summary =
      content.is_string() ? std::string(unicode_strip(content.get<std::string>())) : "";
  if (summary.empty()) throw std::runtime_error("模型没有给出摘要");
  // The summary is the model's answer, kept as such; the store marks it, so a resumed conversation
  // sends it in place of the messages before the last exchange too.
  append_to_history({{"role", "assistant"}, {"content", summary}});
  summaries_.push_back({chat_history_.size() - 1, span->cut});
  record_details(reply, false, summary_details(span->cut));
  log(summary_heading(span->cut), level::kSuccess);
  result.outcome = Compaction::Outcome::summarised;
  result.summary = summary;
  result.messages = span->cut;
  return result;
}

std::optional<std::string> AgentEngine::run_turn(const TurnEvents& events) {
  wait_for_mcp_servers();
  const StreamCallback& stream_callback = events.answer_piece;
  int iteration = 0;
  Json message;
  // With thinking every request streams, so the thought shows as it comes and the last iteration's
  // answer is the final one instead of being thought through again by a second request.
  bool answered_in_stream = false;
  while (iteration < kMaxIterations) {
    if (aborted()) break;
    ++iteration;
    log("🔄 第 " + std::to_string(iteration) + " 轮处理...", level::kThought);
    const bool streamed = thinking_loop();
    ModelReply reply = ask_model(true, streamed, events);
    if (aborted()) break;
    message = std::move(reply.message);
    // Kept as the service sent it, thinking included: DeepSeek refuses a later request whose tool-call
    // messages lack their reasoning_content and ignores it on the others (guides/thinking_mode), Kimi
    // and GLM want it back the same way, OpenRouter its reasoning_details.
    append_to_history(message);
    record_details(reply);
    if (!has_tool_calls(message)) {
      // A retired name answered by a thinking successor turns thinking on within this request: its
      // whole answer is final too rather than thought through again by a streamed request.
      answered_in_stream = streamed || thinking_loop();
      if (!streamed && answered_in_stream && stream_callback && message.contains("content") &&
          message["content"].is_string())
        stream_callback(message["content"].get<std::string>());
      break;
    }

    const Json& calls = message["tool_calls"];
    log("🔧 检测到工具调用，共 " + std::to_string(calls.size()) + " 个", level::kInfo);
    bool tool_calls_executed = false;
    for (const Json& call : calls)
      tool_calls_executed = handle_tool_call(call, iteration, message) || tool_calls_executed;
    if (!tool_calls_executed) {
      log("⚠️ 没有工具调用被执行，生成最终回复", level::kWarning);
      break;
    }
    log("✅ 工具调用执行完成，继续下一轮处理...", level::kInfo);
  }
  if (iteration >= kMaxIterations)
    log("⚠️ 达到最大迭代次数，生成最终回复", level::kWarning);

  if (aborted()) return kInterrupted;
  if (has_tool_calls_member(message)) {
    log("🧠 生成最终回复...", level::kThought);
    ModelReply final_reply = ask_model(false, static_cast<bool>(stream_callback) || thinking_loop(), events);
    if (aborted()) return kInterrupted;
    append_to_history(final_reply.message);
    record_details(final_reply);
    return content_of(final_reply.message);
  }
  if (answered_in_stream) return content_of(message);
  if (stream_callback) {
    // The streamed answer replaces the whole one just received, which the request still carries.
    ModelReply final_reply = ask_model(false, true, events);
    if (aborted()) return kInterrupted;
    replace_last_message(final_reply.message);
    record_details(final_reply, true);
    return content_of(final_reply.message);
  }
  return content_of(message);
}

void AgentEngine::append_tool_result(const Json& call_id, const std::string& content) {
  // Built member by member: a braced list copies every value once more, the result text included.
  Json message = Json::object();
  auto& members = message.get_ref<Json::object_t&>();
  members.reserve(3);
  members.emplace_back("role", "tool");
  members.emplace_back("tool_call_id", call_id);
  members.emplace_back("content", content);
  append_to_history(std::move(message));
}

bool AgentEngine::handle_tool_call(const Json& call, int iteration, const Json& reply_message) {
  std::string func_name;
  Json call_id;
  const auto fallback_id = [&] {
    if (call.is_object() && call.contains("id")) return call["id"];
    return Json("call_" + std::to_string(iteration) + "_" + func_name);
  };
  try {
    const Json& function = required_member(call, "function");
    const Json& name = required_member(function, "name");
    if (!name.is_string()) throw ToolError::type("工具名称必须是文本，而不是 " + python_type_name(name));
    func_name = name.get<std::string>();
    call_id = fallback_id();
    const Json& raw_args = required_member(function, "arguments");

    Json args = raw_args;
    if (raw_args.is_string()) {
      const std::string& raw_text = raw_args.get_ref<const std::string&>();
      RecoveredArgs recovered = recover_arguments(raw_text, log_);
      if (!recovered.value) {
        log("❌ 所有解析方法都失败，原始参数: " + first(raw_text, 200), level::kError);
        log("🔍 调试信息 - 工具名称: " + func_name, level::kError);
        log("🔍 调试信息 - 原始参数 (raw_args): " + first(python_repr(raw_args), 500), level::kError);
        log("🔍 调试信息 - AI返回的完整tool_call: " + first(to_pretty_json(call), 1000), level::kError);
        if (!reply_message.empty()) {
          log("🔍 调试信息 - AI返回的完整消息: " + first(to_pretty_json(reply_message), 2000), level::kError);
        }
        append_tool_result(
            call_id, "❌ 参数解析失败: " + recovered.first_error + "。原始参数: " + first(raw_text, 200));
        return false;
      }
      args = std::move(*recovered.value);
    }
    if (!args.is_object()) {
      const std::string message = "❌ 处理工具调用时出现未知错误: AttributeError: '" + python_type_name(args) +
                                  "' object has no attribute 'items'";
      log(message, level::kError);
      // The service refuses a history with an unanswered call, so even a call given up is answered.
      append_tool_result(call_id, message);
      return false;
    }
    log("⚙️ 调用工具: " + func_name + "(" + display_arguments(args) + ")", level::kAction);
    const std::string step_id = call_id.is_string() ? call_id.get<std::string>() : call_id.dump();
    const auto started = std::chrono::steady_clock::now();
    tell_tool_started(step_id, func_name, args);
    if (std::optional<std::string> earlier = earlier_results_.take(func_name, args)) {
      // The user chose to have the turn answered again without doing this a second time.
      log("♻️ 沿用上次的结果，未重新执行: " + func_name, level::kInfo);
      append_tool_result(call_id, *earlier);
      tell_tool_finished(step_id, *earlier, !earlier->starts_with("❌"), started);
      return true;
    }
    if (!admitted(func_name, args)) {
      // Answered like any other call, so the model sees the refusal and the loop goes on.
      append_tool_result(call_id, kDeniedToolResult);
      tell_tool_finished(step_id, kDeniedToolResult, false, started);
      return true;
    }
    const std::string result = run_tool(func_name, call, raw_args, args);
    append_tool_result(call_id, result);
    tell_tool_finished(step_id, result, !result.starts_with("❌"), started);
    return true;
  } catch (const ToolError& error) {
    const std::string message = std::string("❌ 处理工具调用时出错: ") + error.what();
    log(message, level::kError);
    if (!reply_message.empty()) {
      log("🔍 调试信息 - AI返回的完整消息: " + first(to_pretty_json(reply_message), 2000), level::kError);
    }
    log("🔍 调试信息 - 当前tool_call: " + first(to_pretty_json(call), 1000), level::kError);
    append_tool_result(call_id.is_null() ? fallback_id() : call_id, message);
    return false;
  } catch (const std::exception& error) {
    const ClassifiedError classified = classify_error(error);
    const std::string message =
        "❌ 处理工具调用时出现未知错误: " + classified.kind_name + ": " + classified.message;
    log(message, level::kError);
    append_tool_result(call_id.is_null() ? fallback_id() : call_id, message);
    return false;
  }
}

void AgentEngine::tell_tool_started(const std::string& call_id, const std::string& func_name,
                                    const Json& args) const {
  if (!turn_events_ || !turn_events_->tool_started) return;
  const auto found = request_tools_.map.find(func_name);
  const std::string plugin =
      found == request_tools_.map.end() ? std::string() : request_tools_.origins.of(func_name).plugin_name;
  turn_events_->tool_started({call_id, func_name, plugin, args});
}

void AgentEngine::tell_tool_finished(const std::string& call_id, const std::string& result, bool succeeded,
                                     std::chrono::steady_clock::time_point started) const {
  if (!turn_events_ || !turn_events_->tool_finished) return;
  const auto duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  turn_events_->tool_finished({call_id, succeeded, result, duration});
}

bool AgentEngine::admitted(const std::string& func_name, const Json& args) {
  // A name no plugin offers runs nothing; its own error result says so.
  if (!request_tools_.map.contains(func_name)) return true;
  const ToolOrigin& origin = request_tools_.origins.of(func_name);
  return tool_gate_.admit({func_name, origin.plugin_name, args}, origin, abort_token_, log_);
}

std::string AgentEngine::run_tool(const std::string& func_name, const Json& call, const Json& raw_args,
                                  const Json& args) {
  const auto found = request_tools_.map.find(func_name);
  if (found == request_tools_.map.end()) {
    const std::string result = "❌ 错误：未找到工具 " + func_name;
    log(result, level::kError);
    return result;
  }
  ClassifiedError failure;
  try {
    // Long work inside the tool (a search, a call to another program) can stop on the turn's abort.
    const CancellationScope scope(abort_token_);
    // The programs it starts run under the sandbox level the user chose for this run.
    const std::optional<SandboxScope> sandbox =
        tool_gate_.store() ? std::optional<SandboxScope>(std::in_place, tool_gate_.store()->settings())
                           : std::nullopt;
    const Json result = found->second(args);
    log("✅ 工具执行成功: " + func_name, level::kSuccess);
    return result.is_string() ? cut_tool_result(result.get<std::string>()) : python_str(result);
  } catch (const std::exception& error) {
    failure = classify_error(error);
  } catch (...) {
    failure = {false, "UnknownError", "未知错误"};
  }
  const std::string result = failure.first_group
                                 ? "❌ 工具执行错误: " + failure.message
                                 : "❌ 工具执行错误: " + failure.kind_name + ": " + failure.message;
  log("❌ 工具执行失败: " + func_name + " - " + failure.message, level::kError);
  log("🔍 调试信息 - 工具名称: " + func_name, level::kError);
  log("🔍 调试信息 - 原始参数 (raw_args): " + first(python_repr(raw_args), 500), level::kError);
  log("🔍 调试信息 - 解析后参数 (args): " + python_repr(args), level::kError);
  log("🔍 调试信息 - 参数类型: " + python_type_name(args), level::kError);
  log("🔍 调试信息 - AI返回的完整tool_call: " + first(to_pretty_json(call), 1000), level::kError);
  return result;
}

}  // namespace quorvel
