#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/engine/model_prices.h"
#include "core/engine/turn_events.h"
#include "core/util/json.h"

namespace quorvel {

// A number of tokens, counted by the service or, where it said nothing, estimated here.
struct TokenFigure {
  std::int64_t tokens = 0;
  bool estimated = false;

  void add(const TokenFigure& other);
};

// What model requests used: one request, a turn's requests added up, or a whole conversation's.
struct UsageCounts {
  int requests = 0;
  TokenFigure input;
  TokenFigure output;
  // Part of `output`.
  TokenFigure reasoning;
  // Part of `input`; nothing when the service did not say.
  std::optional<std::int64_t> cache_hit;
  // The input of the request that came last, and the window it was sent into: how full it was.
  TokenFigure last_input;
  std::optional<std::int64_t> window;
  // The estimated cost in each currency, where the model's prices are known.
  std::array<std::optional<double>, 2> cost{};

  // `later` came after what is counted so far.
  void add(const UsageCounts& later);
  std::optional<double>& cost_in(Currency currency) { return cost[static_cast<std::size_t>(currency)]; }
  const std::optional<double>& cost_in(Currency currency) const {
    return cost[static_cast<std::size_t>(currency)];
  }
};

// What one request used: the service's counts where it gave them, else estimates — the input from
// what was sent, the output and thinking from `message` (the reply as the history keeps it).
UsageCounts request_usage(const std::optional<TokenUsage>& reported, std::int64_t estimated_input,
                          const Json& message, std::optional<std::int64_t> window,
                          const std::optional<ModelPrice>& price);

// The counts as the store keeps them beside a message, and back. A message stored before counts were
// kept gives what its "usage" member says; a message with neither, nothing.
Json usage_counts_json(const UsageCounts& counts);
std::optional<UsageCounts> usage_counts_of_details(const Json& details);

// "850", "8k", "12.3k", "128k", "1.2M".
std::string token_count_label(std::int64_t tokens);

// The quiet line under an answer, e.g. "输入 12.3k · 输出 850（思考 420）· 缓存命中 8k · 上下文 9% ·
// 约 ¥0.012"; a figure the service did not give is marked "≈". Empty when nothing was counted.
std::string usage_line(const UsageCounts& counts);

// The share of the window the last request filled, in whole percent; nothing without a window.
std::optional<int> window_percent(const UsageCounts& counts);

}  // namespace quorvel
