#include "core/engine/model_prices.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "core/engine/service_profiles.h"
#include "core/util/ascii.h"
#include "core/util/json.h"

namespace quorvel {

namespace {

struct PriceRow {
  // The service that bills at this price (a ServiceProfile name): the same model through another
  // service is priced by that service, so it is not priced here.
  const char* service;
  // Model ids that start with this; the longest match wins.
  const char* model_prefix;
  ModelPrice price;
};

// Per million tokens, in the service's own currency, as its price page lists them. Where a price
// depends on the hour or on the length of the input, the higher one: the figure is an estimate and
// should not promise less than the bill.
constexpr std::array kPrices = {
    // DeepSeek, api-docs.deepseek.com/zh-cn/quick_start/pricing: peak-hour prices (off-peak is half);
    // the older names are answered by the flash model and billed as it.
    PriceRow{"DeepSeek", "deepseek-flash", {2.0, 0.04, 8.0, Currency::yuan}},
    PriceRow{"DeepSeek", "deepseek-v4-flash", {2.0, 0.04, 8.0, Currency::yuan}},
    PriceRow{"DeepSeek", "deepseek-chat", {2.0, 0.04, 8.0, Currency::yuan}},
    PriceRow{"DeepSeek", "deepseek-reasoner", {2.0, 0.04, 8.0, Currency::yuan}},
    PriceRow{"DeepSeek", "deepseek-v4-pro", {9.0, 0.30, 27.0, Currency::yuan}},
    // Qwen on DashScope, help.aliyun.com/zh/model-studio/models (model list and prices, mainland
    // China): the first input tier; the output of a thinking answer; an implicit cache hit is billed
    // at 20 % of the input price (context-cache page).
    PriceRow{"DashScope", "qwen-turbo", {0.3, 0.06, 6.0, Currency::yuan}},
    PriceRow{"DashScope", "qwen-plus", {0.8, 0.16, 8.0, Currency::yuan}},
    PriceRow{"DashScope", "qwen-max", {2.4, 0.48, 9.6, Currency::yuan}},
    PriceRow{"DashScope", "qwen3-max", {2.5, 0.5, 10.0, Currency::yuan}},
    PriceRow{"DashScope", "qwen3-coder-plus", {4.0, 0.8, 16.0, Currency::yuan}},
    // Kimi, platform.moonshot.cn/docs/pricing/chat: input (cache hit), input (cache miss), output.
    PriceRow{"Moonshot", "kimi-k2", {4.0, 1.0, 16.0, Currency::yuan}},
    PriceRow{"Moonshot", "kimi-k2-turbo", {8.0, 1.0, 58.0, Currency::yuan}},
    // GLM, open.bigmodel.cn/pricing: the first input-length tier, cached input as listed.
    PriceRow{"Zhipu", "glm-4.5", {2.0, 0.4, 8.0, Currency::yuan}},
    PriceRow{"Zhipu", "glm-4.6", {2.0, 0.4, 8.0, Currency::yuan}},
    PriceRow{"Zhipu", "glm-4.7", {2.0, 0.4, 8.0, Currency::yuan}},
    PriceRow{"Zhipu", "glm-4.5-air", {0.8, 0.16, 2.0, Currency::yuan}},
    PriceRow{"Zhipu", "glm-4.5-flash", {0.0, 0.0, 0.0, Currency::yuan}},
    PriceRow{"Zhipu", "glm-4-flash", {0.0, 0.0, 0.0, Currency::yuan}},
};

// The services whose prices are set in yuan.
constexpr std::array<std::string_view, 4> kYuanServices = {"DeepSeek", "DashScope", "Moonshot", "Zhipu"};

std::optional<double> price_member(const Json& entry, const char* name) {
  const auto found = entry.find(name);
  if (found == entry.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  return std::isfinite(value) && value >= 0 ? std::optional(value) : std::nullopt;
}

// The entry for `model` under "prices": {"input": …, "output": …, "cache_hit": …, "currency": …};
// "cache_hit" left out is billed as input. An entry without input and output prices is not one.
std::optional<ModelPrice> configured_price(const ModelOptions& options, const std::string& model,
                                           Currency service_currency) {
  const auto prices = options.other_members.find("prices");
  if (prices == options.other_members.end() || !prices->is_object()) return std::nullopt;
  const auto entry = prices->find(model);
  if (entry == prices->end() || !entry->is_object()) return std::nullopt;
  const std::optional<double> input = price_member(*entry, "input");
  const std::optional<double> output = price_member(*entry, "output");
  if (!input || !output) return std::nullopt;
  ModelPrice price{*input, price_member(*entry, "cache_hit").value_or(*input), *output, service_currency};
  if (const auto currency = entry->find("currency"); currency != entry->end() && currency->is_string()) {
    if (const std::optional<Currency> named = currency_named(currency->get<std::string>()))
      price.currency = *named;
  }
  return price;
}

}  // namespace

Currency currency_of_service(const std::string& api_url, const std::string& model) {
  return currency_of_service(service_profile_for(api_url, model));
}

Currency currency_of_service(const ServiceProfile& profile) {
  const std::string_view service = profile.name;
  for (const std::string_view yuan : kYuanServices) {
    if (service == yuan) return Currency::yuan;
  }
  return Currency::dollar;
}

std::optional<ModelPrice> model_price(const ModelOptions& options, const std::string& api_url,
                                      const std::string& model) {
  return model_price(options, service_profile_for(api_url, model), model);
}

std::optional<ModelPrice> model_price(const ModelOptions& options, const ServiceProfile& profile,
                                      const std::string& model) {
  if (const std::optional<ModelPrice> configured =
          configured_price(options, model, currency_of_service(profile)))
    return configured;
  const std::string_view service = profile.name;
  const std::string name = ascii_lower(model);
  const PriceRow* best = nullptr;
  for (const PriceRow& row : kPrices) {
    if (service != row.service || !name.starts_with(row.model_prefix)) continue;
    if (best == nullptr ||
        std::string_view(row.model_prefix).size() > std::string_view(best->model_prefix).size())
      best = &row;
  }
  if (best == nullptr) return std::nullopt;
  return best->price;
}

double cost_of(const ModelPrice& price, std::int64_t input, std::int64_t cache_hit, std::int64_t output) {
  const std::int64_t hit = std::clamp<std::int64_t>(cache_hit, 0, std::max<std::int64_t>(input, 0));
  const std::int64_t missed = std::max<std::int64_t>(input, 0) - hit;
  return (static_cast<double>(missed) * price.input + static_cast<double>(hit) * price.cache_hit +
          static_cast<double>(std::max<std::int64_t>(output, 0)) * price.output) /
         1'000'000.0;
}

std::string cost_label(double amount, Currency currency) {
  const char* sign = currency == Currency::yuan ? "¥" : "$";
  if (amount <= 0) return std::string("约 ") + sign + "0";
  if (amount < 0.0001) return std::string("约 <") + sign + "0.0001";
  // Two significant digits below one: 0.012, 0.0031, 0.25; cents above.
  const auto decimals_for = [](double value) {
    return value >= 1 ? 2 : 1 - static_cast<int>(std::floor(std::log10(value)));
  };
  int decimals = decimals_for(amount);
  const double scale = std::pow(10.0, decimals);
  // 0.0999 rounds up to 0.10, which has a digit fewer after the point.
  decimals = decimals_for(std::round(amount * scale) / scale);
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, amount);
  return std::string("约 ") + sign + text;
}

std::string currency_code(Currency currency) {
  return currency == Currency::yuan ? "CNY" : "USD";
}

std::optional<Currency> currency_named(const std::string& code) {
  const std::string lower = ascii_lower(code);
  if (lower == "cny" || lower == "rmb" || lower == "¥") return Currency::yuan;
  if (lower == "usd" || lower == "$") return Currency::dollar;
  return std::nullopt;
}

}  // namespace quorvel
