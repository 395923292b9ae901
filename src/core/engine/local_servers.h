#pragma once

#include <string>
#include <vector>

#include "core/engine/service_profiles.h"
#include "core/util/cancellation.h"

namespace quorvel {

// A port on 127.0.0.1 where a server of this kind may listen.
struct LocalPort {
  const ServiceProfile* profile;
  int port;
};

// The ports the table's local servers listen on by default (Ollama, LM Studio, llama.cpp).
std::vector<LocalPort> usual_local_ports();

// A server on this machine that answered with its models.
struct FoundServer {
  const ServiceProfile* profile;
  std::string api_url;  // its chat-completions URL
  std::vector<std::string> models;
};

// "http://127.0.0.1:{port}/v1/chat/completions"
std::string local_chat_url(int port);

// Asks each port's GET /v1/models at once, on 127.0.0.1 only and with a short time-out, and returns
// those that listed their models, in the order of `ports`. Blocks; `cancellation` ends the wait.
std::vector<FoundServer> find_local_servers(const std::vector<LocalPort>& ports,
                                            const CancellationToken& cancellation);

}  // namespace quorvel
