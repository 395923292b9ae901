#include "core/engine/service_window.h"

#include <re2/re2.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/engine/model_catalog.h"
#include "core/platform/web_request.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;
constexpr std::chrono::milliseconds kWaitSlice{50};

std::optional<std::int64_t> positive_number(const Json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<std::int64_t>();
  return value > 0 ? std::optional(value) : std::nullopt;
}

// "http://host:11434" of "http://host:11434/v1/chat/completions": llama.cpp and Ollama answer their
// own questions at the server's root, beside the OpenAI-style paths.
std::string server_root(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  const std::size_t path = url.find('/', scheme_end + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

WebRequest request_for(WindowQuery query, const ModelEndpoint& endpoint, std::chrono::milliseconds timeout) {
  WebRequest request;
  request.headers = {{"Accept", "application/json"}};
  if (!endpoint.api_key.empty()) request.headers.emplace_back("Authorization", "Bearer " + endpoint.api_key);
  request.connect_timeout = timeout;
  request.read_timeout = timeout;
  request.total_timeout = timeout;
  request.max_redirects = 3;
  request.max_body_bytes = kMaxAnswerBytes;
  switch (query) {
    case WindowQuery::models_list:
      request.url = models_url_for(endpoint.api_url);
      break;
    case WindowQuery::llama_props:
      request.url = server_root(endpoint.api_url) + "/props";
      break;
    case WindowQuery::ollama_show:
      request.method = "POST";
      request.url = server_root(endpoint.api_url) + "/api/show";
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = to_json_text(Json{{"model", endpoint.model_name}});
      break;
    case WindowQuery::none:
      break;
  }
  return request;
}

}  // namespace

WindowQuery window_query_for(const ServiceProfile& profile) {
  const std::string_view name(profile.name);
  if (name == "OpenRouter" || name == "vLLM") return WindowQuery::models_list;
  if (name == "llama.cpp") return WindowQuery::llama_props;
  if (name == "Ollama") return WindowQuery::ollama_show;
  return WindowQuery::none;
}

std::optional<std::int64_t> window_in_models_list(const Json& body, const std::string& model) {
  if (!body.is_object() || !body.contains("data") || !body["data"].is_array()) return std::nullopt;
  for (const Json& entry : body["data"]) {
    if (!entry.is_object() || entry.value("id", Json()) != model) continue;
    // OpenRouter gives the model's own length and that of the provider it routes to; vLLM the length
    // it was started with.
    for (const char* name : {"max_model_len", "context_length", "context_window"}) {
      if (const auto window = positive_number(entry, name)) return window;
    }
    if (entry.contains("top_provider")) return positive_number(entry["top_provider"], "context_length");
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::int64_t> window_in_props(const Json& body) {
  // The size of one slot: a server started with several parallel slots splits its context among them.
  if (body.is_object() && body.contains("default_generation_settings")) {
    if (const auto window = positive_number(body["default_generation_settings"], "n_ctx")) return window;
  }
  return positive_number(body, "n_ctx");
}

std::optional<std::int64_t> window_in_show(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  // Ollama cuts a prompt longer than num_ctx without a word, so the parameter the model runs with
  // counts before what the model was trained for.
  if (body.contains("parameters") && body["parameters"].is_string()) {
    static const RE2 kNumCtx("(?m)^\\s*num_ctx\\s+(\\d+)\\s*$");
    std::int64_t window = 0;
    if (RE2::PartialMatch(body["parameters"].get<std::string>(), kNumCtx, &window) && window > 0)
      return window;
  }
  if (!body.contains("model_info") || !body["model_info"].is_object()) return std::nullopt;
  const Json& info = body["model_info"];
  const Json architecture = info.value("general.architecture", Json());
  if (architecture.is_string()) {
    if (const auto window = positive_number(info, architecture.get<std::string>() + ".context_length"))
      return window;
  }
  return std::nullopt;
}

std::optional<std::int64_t> ask_service_window(WindowQuery query, const ModelEndpoint& endpoint,
                                               const CancellationToken& cancellation,
                                               std::chrono::milliseconds timeout) {
  if (query == WindowQuery::none) return std::nullopt;
  WebResponse response;
  try {
    const CancellationScope scope(cancellation);
    response = perform_web_request(request_for(query, endpoint, timeout));
  } catch (const WebRequestError&) {
    // The figure is a help, not a need: the table, the setting and a refusal still say it.
    return std::nullopt;
  }
  if (response.status != 200) return std::nullopt;
  const Json body = Json::parse(utf8::sanitized(response.body), nullptr, false);
  switch (query) {
    case WindowQuery::models_list:
      return window_in_models_list(body, endpoint.model_name);
    case WindowQuery::llama_props:
      return window_in_props(body);
    case WindowQuery::ollama_show:
      return window_in_show(body);
    case WindowQuery::none:
      break;
  }
  return std::nullopt;
}

struct ServiceWindows::State {
  struct Entry {
    bool done = false;
    std::optional<std::int64_t> window;
  };

  Lookup lookup;
  std::mutex mutex;
  std::condition_variable answered;
  std::map<std::pair<std::string, std::string>, Entry> entries;
  std::vector<std::thread> lookups;
  CancellationToken stop;
};

ServiceWindows::ServiceWindows() : ServiceWindows(Lookup{}) {}

ServiceWindows::ServiceWindows(Lookup lookup) : state_(std::make_shared<State>()) {
  state_->lookup = std::move(lookup);
}

ServiceWindows::~ServiceWindows() {
  state_->stop.cancel();
  std::vector<std::thread> lookups;
  {
    const std::lock_guard lock(state_->mutex);
    lookups = std::move(state_->lookups);
  }
  for (std::thread& lookup : lookups) lookup.join();
}

void ServiceWindows::prefetch(const ModelEndpoint& endpoint) {
  const std::lock_guard lock(state_->mutex);
  const auto [entry, added] = state_->entries.try_emplace({endpoint.api_url, endpoint.model_name});
  if (!added) return;
  Lookup lookup = state_->lookup;
  if (!lookup) {
    const WindowQuery query = window_query_for(service_profile_for(endpoint.api_url, endpoint.model_name));
    if (query == WindowQuery::none) {
      entry->second.done = true;
      return;
    }
    lookup = [query](const ModelEndpoint& asked, const CancellationToken& cancellation) {
      return ask_service_window(query, asked, cancellation, kLookupTimeout);
    };
  }
  // The thread holds the state, never this object, so the object's end can join it.
  state_->lookups.emplace_back([state = state_, endpoint, lookup = std::move(lookup)] {
    const std::optional<std::int64_t> window = lookup(endpoint, state->stop);
    const std::lock_guard done_lock(state->mutex);
    State::Entry& done = state->entries[{endpoint.api_url, endpoint.model_name}];
    done.window = window;
    done.done = true;
    state->answered.notify_all();
  });
}

std::optional<std::int64_t> ServiceWindows::window_for(const ModelEndpoint& endpoint,
                                                       std::chrono::milliseconds wait,
                                                       const CancellationToken& cancellation) {
  prefetch(endpoint);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock lock(state_->mutex);
  const State::Entry& entry = state_->entries[{endpoint.api_url, endpoint.model_name}];
  while (!entry.done && !cancellation.cancelled() && std::chrono::steady_clock::now() < deadline) {
    // In slices, so that an abort of the turn is seen without a second wake-up path.
    state_->answered.wait_for(lock, kWaitSlice);
  }
  return entry.window;
}

}  // namespace quorvel
