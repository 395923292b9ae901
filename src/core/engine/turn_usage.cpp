#include "core/engine/turn_usage.h"

#include <cmath>
#include <cstdio>

#include "core/engine/context_window.h"
#include "core/engine/model_reply.h"

namespace quorvel {

namespace {

std::string reasoning_text(const Json& message) {
  for (const char* name : {"reasoning_content", "reasoning"}) {
    const auto found = message.find(name);
    if (found != message.end() && found->is_string() && !found->get_ref<const std::string&>().empty())
      return found->get<std::string>();
  }
  return {};
}

std::optional<std::int64_t> count_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  const std::int64_t count = found->get<std::int64_t>();
  return count >= 0 ? std::optional(count) : std::nullopt;
}

bool flag_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

TokenFigure figure_of(const Json& counts, const char* name, const char* estimated_name) {
  return {count_member(counts, name).value_or(0), flag_member(counts, estimated_name)};
}

void put_figure(Json& counts, const char* name, const char* estimated_name, const TokenFigure& figure) {
  counts[name] = figure.tokens;
  if (figure.estimated) counts[estimated_name] = true;
}

std::string figure_label(const TokenFigure& figure) {
  return (figure.estimated ? "≈" : "") + token_count_label(figure.tokens);
}

// A reply stored before its counts were: only what the service said.
std::optional<UsageCounts> counts_of_reported(const Json& usage) {
  const TokenUsage reported = token_usage_from(usage);
  if (reported.prompt_tokens < 0 && reported.completion_tokens < 0) return std::nullopt;
  UsageCounts counts;
  counts.requests = 1;
  counts.input = {std::max<std::int64_t>(reported.prompt_tokens, 0), reported.prompt_tokens < 0};
  counts.output = {std::max<std::int64_t>(reported.completion_tokens, 0), reported.completion_tokens < 0};
  counts.reasoning = {std::max<std::int64_t>(reported.reasoning_tokens, 0), false};
  if (reported.cache_hit_tokens >= 0) counts.cache_hit = reported.cache_hit_tokens;
  counts.last_input = counts.input;
  return counts;
}

}  // namespace

void TokenFigure::add(const TokenFigure& other) {
  tokens += other.tokens;
  estimated = estimated || other.estimated;
}

void UsageCounts::add(const UsageCounts& later) {
  requests += later.requests;
  input.add(later.input);
  output.add(later.output);
  reasoning.add(later.reasoning);
  if (later.cache_hit) cache_hit = cache_hit.value_or(0) + *later.cache_hit;
  if (later.requests > 0) {
    last_input = later.last_input;
    if (later.window) window = later.window;
  }
  for (std::size_t currency = 0; currency < cost.size(); ++currency) {
    if (later.cost[currency]) cost[currency] = cost[currency].value_or(0) + *later.cost[currency];
  }
}

UsageCounts request_usage(const std::optional<TokenUsage>& reported, std::int64_t estimated_input,
                          const Json& message, std::optional<std::int64_t> window,
                          const std::optional<ModelPrice>& price) {
  UsageCounts counts;
  counts.requests = 1;
  const std::string reasoning = message.is_object() ? reasoning_text(message) : std::string();
  if (reported && reported->prompt_tokens >= 0) {
    counts.input = {reported->prompt_tokens, false};
  } else {
    counts.input = {std::max<std::int64_t>(estimated_input, 0), true};
  }
  if (reported && reported->completion_tokens >= 0) {
    counts.output = {reported->completion_tokens, false};
  } else {
    counts.output = {message.is_object() ? estimated_message_tokens(message) : 0, true};
  }
  if (reported && reported->reasoning_tokens >= 0) {
    counts.reasoning = {reported->reasoning_tokens, false};
  } else if (!reasoning.empty()) {
    counts.reasoning = {std::min(estimated_tokens(reasoning), counts.output.tokens), true};
  }
  if (reported && reported->cache_hit_tokens >= 0) counts.cache_hit = reported->cache_hit_tokens;
  counts.last_input = counts.input;
  counts.window = window;
  if (price) {
    counts.cost_in(price->currency) =
        cost_of(*price, counts.input.tokens, counts.cache_hit.value_or(0), counts.output.tokens);
  }
  return counts;
}

Json usage_counts_json(const UsageCounts& counts) {
  Json json = Json::object();
  json["requests"] = counts.requests;
  put_figure(json, "input", "input_estimated", counts.input);
  put_figure(json, "output", "output_estimated", counts.output);
  put_figure(json, "reasoning", "reasoning_estimated", counts.reasoning);
  if (counts.cache_hit) json["cache_hit"] = *counts.cache_hit;
  put_figure(json, "last_input", "last_input_estimated", counts.last_input);
  if (counts.window) json["window"] = *counts.window;
  for (const Currency currency : {Currency::yuan, Currency::dollar}) {
    if (const std::optional<double>& cost = counts.cost_in(currency))
      json["cost_" + currency_code(currency)] = *cost;
  }
  return json;
}

std::optional<UsageCounts> usage_counts_of_details(const Json& details) {
  if (!details.is_object()) return std::nullopt;
  const auto found = details.find("counts");
  if (found == details.end() || !found->is_object()) {
    const auto usage = details.find("usage");
    if (usage == details.end() || !usage->is_object()) return std::nullopt;
    return counts_of_reported(*usage);
  }
  const Json& json = *found;
  UsageCounts counts;
  // Bounded so that sums stay far from overflowing: one message answers a turn's few requests.
  counts.requests =
      static_cast<int>(std::min<std::int64_t>(count_member(json, "requests").value_or(1), 1000));
  counts.input = figure_of(json, "input", "input_estimated");
  counts.output = figure_of(json, "output", "output_estimated");
  counts.reasoning = figure_of(json, "reasoning", "reasoning_estimated");
  counts.cache_hit = count_member(json, "cache_hit");
  counts.last_input = figure_of(json, "last_input", "last_input_estimated");
  counts.window = count_member(json, "window");
  for (const Currency currency : {Currency::yuan, Currency::dollar}) {
    const auto cost = json.find("cost_" + currency_code(currency));
    if (cost != json.end() && cost->is_number() && std::isfinite(cost->get<double>()))
      counts.cost_in(currency) = cost->get<double>();
  }
  return counts;
}

std::string token_count_label(std::int64_t tokens) {
  if (tokens < 1000) return std::to_string(std::max<std::int64_t>(tokens, 0));
  const auto with_unit = [](double value, const char* unit) {
    char text[32];
    // Halves round up, as a reader rounds them.
    const double tenths = std::floor(value * 10.0 + 0.5) / 10.0;
    if (tenths < 100) {
      std::snprintf(text, sizeof text, "%.1f", tenths);
      std::string shown = text;
      if (shown.ends_with(".0")) shown.resize(shown.size() - 2);
      return shown + unit;
    }
    std::snprintf(text, sizeof text, "%.0f", std::floor(value + 0.5));
    return std::string(text) + unit;
  };
  if (tokens < 999'500) return with_unit(static_cast<double>(tokens) / 1000.0, "k");
  return with_unit(static_cast<double>(tokens) / 1'000'000.0, "M");
}

std::optional<int> window_percent(const UsageCounts& counts) {
  if (!counts.window || *counts.window <= 0 || counts.requests == 0) return std::nullopt;
  const double share =
      static_cast<double>(counts.last_input.tokens) * 100.0 / static_cast<double>(*counts.window);
  return static_cast<int>(std::lround(share));
}

std::string usage_line(const UsageCounts& counts) {
  if (counts.requests == 0) return {};
  std::string line = "输入 " + figure_label(counts.input);
  // A full-width bracket has its own space: the dot follows it directly.
  const auto then = [&line](const std::string& part) {
    line += line.ends_with("）") ? "· " : " · ";
    line += part;
  };
  then("输出 " + figure_label(counts.output));
  if (counts.reasoning.tokens > 0) line += "（思考 " + figure_label(counts.reasoning) + "）";
  if (counts.cache_hit) then("缓存命中 " + token_count_label(*counts.cache_hit));
  if (const std::optional<int> percent = window_percent(counts)) {
    const std::string share =
        *percent == 0 && counts.last_input.tokens > 0 ? "<1%" : std::to_string(*percent) + "%";
    then("上下文 " + std::string(counts.last_input.estimated ? "≈" : "") + share);
  }
  for (const Currency currency : {Currency::yuan, Currency::dollar}) {
    if (const std::optional<double>& cost = counts.cost_in(currency)) then(cost_label(*cost, currency));
  }
  return line;
}

}  // namespace quorvel
