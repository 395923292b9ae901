#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/config/model_endpoint.h"
#include "core/util/cancellation.h"

namespace quorvel {

// The "models" resource beside a request URL: ".../v1/chat/completions" or ".../v1/messages" →
// ".../v1/models".
std::string models_url_for(const std::string& chat_completions_url);

struct ModelList {
  std::vector<std::string> models;  // the ids, in the order the service listed them
  // Why the list could not be had (Chinese, the key never in it); empty when it was.
  std::string error;
};

// Asks the service which models it serves. Blocks; `cancellation` ends the wait at once.
ModelList list_models(const ModelEndpoint& endpoint, const CancellationToken& cancellation);
// The same with time-outs of the caller's: a server on this machine answers at once or not at all.
ModelList list_models_within(const ModelEndpoint& endpoint, const CancellationToken& cancellation,
                             std::chrono::milliseconds connect_timeout,
                             std::chrono::milliseconds read_timeout);

struct ConnectionCheck {
  enum class Verdict { works, key_refused, model_unknown, url_wrong, unreachable, other };
  Verdict verdict = Verdict::other;
  // One Chinese sentence for the user, e.g. "✅ 连接成功：deepseek-v4-flash 可以使用".
  std::string message;
};

// One tiny request to the endpoint with its model, its outcome said in Chinese. Blocks.
ConnectionCheck check_connection(const ModelEndpoint& endpoint, const CancellationToken& cancellation);

}  // namespace quorvel
