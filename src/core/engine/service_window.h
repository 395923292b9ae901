#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/config/model_endpoint.h"
#include "core/engine/service_profiles.h"
#include "core/util/cancellation.h"
#include "core/util/json.h"

namespace quorvel {

// Where a service says how large the window of the model it serves is.
enum class WindowQuery {
  none,         // it does not say (or the table knows better): nothing is asked
  models_list,  // GET …/models: OpenRouter's "context_length", vLLM's "max_model_len"
  llama_props,  // llama.cpp's GET /props: "n_ctx" of a slot
  ollama_show,  // Ollama's POST /api/show: the "num_ctx" parameter, else the model's context length
};

// Only the services whose documentation gives the figure are asked; DeepSeek's cloud and the other
// services of the known-model table are not.
WindowQuery window_query_for(const ServiceProfile& profile);

// The figure in each answer, as that service documents it; nothing when it is not there or not a
// positive whole number.
std::optional<std::int64_t> window_in_models_list(const Json& body, const std::string& model);
std::optional<std::int64_t> window_in_props(const Json& body);
std::optional<std::int64_t> window_in_show(const Json& body);

// Asks the service once; nothing when it fails, says nothing or does not answer within `timeout`.
// Blocks; `cancellation` ends it at once.
std::optional<std::int64_t> ask_service_window(WindowQuery query, const ModelEndpoint& endpoint,
                                               const CancellationToken& cancellation,
                                               std::chrono::milliseconds timeout);

// What the services said of their models' windows, asked once per URL and model and run, each on a
// thread of its own so that nobody waits for a slow server longer than they choose. Shared by the
// engines of one front end; safe from any thread. Its end stops and joins the lookups still running.
class ServiceWindows {
 public:
  using Lookup = std::function<std::optional<std::int64_t>(const ModelEndpoint& endpoint,
                                                           const CancellationToken& cancellation)>;
  static constexpr std::chrono::milliseconds kLookupTimeout{3'000};

  // Asks what the service's profile says to ask.
  ServiceWindows();
  // Asks through `lookup` whatever the service.
  explicit ServiceWindows(Lookup lookup);
  ~ServiceWindows();
  ServiceWindows(const ServiceWindows&) = delete;
  ServiceWindows& operator=(const ServiceWindows&) = delete;

  // Starts the lookup for this URL and model unless it was started before; returns at once.
  void prefetch(const ModelEndpoint& endpoint);
  // The figure, after waiting at most `wait` (and not past `cancellation`) for a lookup under way.
  std::optional<std::int64_t> window_for(const ModelEndpoint& endpoint, std::chrono::milliseconds wait,
                                         const CancellationToken& cancellation);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quorvel
