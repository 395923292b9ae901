#include "core/engine/model_catalog.h"

namespace quorvel {

std::string models_url_for(const std::string& chat_completions_url) {
  static constexpr std::string_view kChatPath = "/chat/completions";
  std::string url = chat_completions_url;
  if (url.ends_with(kChatPath)) url.erase(url.size() - kChatPath.size());
  while (url.ends_with('/')) url.pop_back();
  return url + "/models";
}

ModelList list_models(const ModelEndpoint& /*endpoint*/, const CancellationToken& /*cancellation*/) {
  return {{}, "尚不支持获取模型列表"};
}

ConnectionCheck check_connection(const ModelEndpoint& /*endpoint*/,
                                 const CancellationToken& /*cancellation*/) {
  return {ConnectionCheck::Verdict::other, "尚不支持测试连接"};
}

}  // namespace quorvel
