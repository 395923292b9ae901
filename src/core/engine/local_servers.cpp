#include "core/engine/local_servers.h"

#include <chrono>
#include <future>

#include "core/engine/model_catalog.h"

namespace quorvel {

namespace {

using namespace std::chrono_literals;

// A server on loopback accepts or refuses at once; one that takes longer is busy loading a model
// and is better asked again than waited for.
constexpr auto kConnectTimeout = 1s;
constexpr auto kReadTimeout = 3s;

}  // namespace

std::vector<LocalPort> usual_local_ports() {
  std::vector<LocalPort> ports;
  for (const ServiceProfile& profile : service_profiles()) {
    if (profile.local_port != 0) ports.push_back({&profile, profile.local_port});
  }
  return ports;
}

std::string local_chat_url(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
}

std::vector<FoundServer> find_local_servers(const std::vector<LocalPort>& ports,
                                            const CancellationToken& cancellation) {
  std::vector<std::future<ModelList>> asked;
  asked.reserve(ports.size());
  for (const LocalPort& port : ports) {
    asked.push_back(std::async(std::launch::async, [url = local_chat_url(port.port), cancellation] {
      // Local servers take any key or none.
      return list_models_within({"", url, ""}, cancellation, kConnectTimeout, kReadTimeout);
    }));
  }
  std::vector<FoundServer> found;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    ModelList listed = asked[i].get();
    if (!listed.error.empty()) continue;
    found.push_back({ports[i].profile, local_chat_url(ports[i].port), std::move(listed.models)});
  }
  return found;
}

}  // namespace quorvel
