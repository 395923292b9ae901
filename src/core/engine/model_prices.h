#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/config/model_options.h"
#include "core/engine/service_profiles.h"

namespace quorvel {

enum class Currency { yuan, dollar };

// What a model's service charges, per million tokens.
struct ModelPrice {
  double input = 0;      // input the cache did not hold
  double cache_hit = 0;  // input served from the service's cache
  double output = 0;     // the reply, its thinking included
  Currency currency = Currency::yuan;
};

// The price of `model` at the service `api_url` names: the model's entry under "prices" in
// model_options.json, else the table of known models; nothing for a model no one priced (a local
// server, a service whose prices depend on the route). An entry without "currency" is in the
// service's own: yuan for a Chinese service, dollars otherwise.
std::optional<ModelPrice> model_price(const ModelOptions& options, const std::string& api_url,
                                      const std::string& model);
// The same at the service `profile` (service_profile_for the URL and model).
std::optional<ModelPrice> model_price(const ModelOptions& options, const ServiceProfile& profile,
                                      const std::string& model);

// Whether the service bills in yuan.
Currency currency_of_service(const std::string& api_url, const std::string& model);
Currency currency_of_service(const ServiceProfile& profile);

// What `input` tokens (of which `cache_hit` came from the cache) and `output` tokens cost.
double cost_of(const ModelPrice& price, std::int64_t input, std::int64_t cache_hit, std::int64_t output);

// "约 ¥0.012", "约 $1.25": always an estimate (peak hours, tiers and discounts are not known here).
std::string cost_label(double amount, Currency currency);

// "CNY" / "USD", as model_options.json and the store write it; nothing for another text.
std::string currency_code(Currency currency);
std::optional<Currency> currency_named(const std::string& code);

}  // namespace quorvel
