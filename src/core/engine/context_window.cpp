#include "core/engine/context_window.h"

#include <re2/re2.h>

#include <exception>

#include "core/config/settings_file.h"
#include "core/engine/service_profiles.h"

namespace quorvel {

namespace {

constexpr std::int64_t kTokensAroundMessage = 4;

std::optional<std::int64_t> number_in(const std::string& text, const RE2& pattern) {
  std::int64_t number = 0;
  if (RE2::PartialMatch(text, pattern, &number) && number > 0) return number;
  return std::nullopt;
}

const Json* error_object(const Json& body) {
  if (!body.is_object()) return nullptr;
  const auto found = body.find("error");
  return found != body.end() && found->is_object() ? &*found : nullptr;
}

std::string text_member(const Json* object, const char* name) {
  if (!object) return {};
  const auto found = object->find(name);
  if (found == object->end()) return {};
  return found->is_string() ? found->get<std::string>() : found->dump();
}

}  // namespace

std::optional<ContextRefusal> context_refusal_of(long status, const std::string& body) {
  if (status < 400) return std::nullopt;
  static const RE2 kMaximum("(?i)maximum context length is (\\d+)");
  static const RE2 kMoonshot("(?i)exceeded model token limit:?\\s*(\\d+)");
  static const RE2 kDashScope("(?i)range of input length should be \\[\\d+,\\s*(\\d+)\\]");
  // The Messages API: "prompt is too long: 210034 tokens > 200000 maximum", or with the reply's room
  // "input length and `max_tokens` exceed context limit: 187254 + 20000 > 200000".
  static const RE2 kAnthropic("(?i)(?:tokens|\\d) > (\\d+)(?: maximum|,|$)");
  static const RE2 kLimitWords(
      "(?i)(context_length_exceeded|exceed_context_size_error|exceeds the available context size|"
      "context length exceeded|exceeds? (the )?(maximum )?context (length|window|size)|"
      "prompt is too long|prompt too long|input length should be|exceeded model token limit|exceed context "
      "limit|"
      "maximum context length|prompt 超长|输入长度超过|超过.{0,12}上下文)");
  const Json parsed = Json::parse(body, nullptr, false);
  const Json* error = error_object(parsed);
  const std::string code = text_member(error, "code");
  // Zhipu names the fault by number alone.
  const bool zhipu_too_long = code == "1261";
  if (!zhipu_too_long && !RE2::PartialMatch(body, kLimitWords)) return std::nullopt;
  ContextRefusal refusal;
  if (error && error->contains("n_ctx") && (*error)["n_ctx"].is_number_integer() &&
      (*error)["n_ctx"].get<std::int64_t>() > 0) {
    refusal.window = (*error)["n_ctx"].get<std::int64_t>();
    return refusal;
  }
  for (const RE2* pattern : {&kMaximum, &kMoonshot, &kDashScope, &kAnthropic}) {
    if ((refusal.window = number_in(body, *pattern))) break;
  }
  return refusal;
}

std::optional<std::int64_t> known_context_window(const std::string& model) {
  return documented_context_window(model);
}

std::optional<std::int64_t> configured_context_window(const ModelOptions& options) {
  const auto found = options.other_members.find("context_window");
  if (found == options.other_members.end() || !found->is_number_integer()) return std::nullopt;
  const std::int64_t window = found->get<std::int64_t>();
  return window > 0 ? std::optional(window) : std::nullopt;
}

std::int64_t estimated_tokens(std::string_view text) {
  // Counted by lead bytes, without branches, so that long results are read at memory speed.
  std::int64_t ascii = 0;
  std::int64_t dense = 0;  // a token a character or more: U+3000 on (CJK, kana, Hangul, full-width)
  std::int64_t other = 0;
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    ascii += value < 0x80 ? 1 : 0;
    // Emoji and rare ideographs (four bytes) take more than one token.
    dense += (value >= 0xE3 ? 1 : 0) + (value >= 0xF0 ? 1 : 0);
    other += (value >= 0xC0 && value < 0xE3) ? 1 : 0;
  }
  return (ascii + 2) / 3 + dense + (other + 1) / 2;
}

namespace {

std::int64_t value_tokens(const Json& value) {
  if (value.is_string()) return estimated_tokens(value.get_ref<const std::string&>());
  std::int64_t tokens = 0;
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) tokens += estimated_tokens(name) + value_tokens(member);
  } else if (value.is_array()) {
    for (const Json& member : value) tokens += value_tokens(member);
  } else if (!value.is_null()) {
    tokens = 1;
  }
  return tokens;
}

}  // namespace

std::int64_t estimated_message_tokens(const Json& message) {
  return kTokensAroundMessage + value_tokens(message);
}

std::string window_label(std::int64_t window) {
  if (window < 1000) return std::to_string(window);
  if (window % 1000 != 0 && window % 1024 == 0) return std::to_string(window / 1024) + "k";
  return std::to_string((window + 500) / 1000) + "k";
}

LearnedWindows::LearnedWindows(std::filesystem::path file) : file_(std::move(file)) {
  const std::optional<std::string> content = read_settings_file(file_);
  if (!content) return;
  const Json parsed = Json::parse(*content, nullptr, false);
  if (!parsed.is_object()) return;
  for (const auto& [model, window] : parsed.items()) {
    if (window.is_number_integer() && window.get<std::int64_t>() > 0)
      windows_[model] = window.get<std::int64_t>();
  }
}

std::optional<std::int64_t> LearnedWindows::window_for(const std::string& model) const {
  const std::lock_guard lock(mutex_);
  const auto found = windows_.find(model);
  if (found == windows_.end()) return std::nullopt;
  return found->second;
}

void LearnedWindows::remember(const std::string& model, std::int64_t window) {
  const std::lock_guard lock(mutex_);
  windows_[model] = window;
  if (file_.empty()) return;
  Json settings = Json::object();
  for (const auto& [name, size] : windows_) settings[name] = size;
  try {
    replace_settings_file(file_, settings_file_text(settings));
  } catch (const std::exception&) {
    // Known for this run all the same; the next run learns it again from the first refusal.
  }
}

}  // namespace quorvel
