#include "core/engine/attachment_parts.h"

#include <utility>

#include "core/engine/attachments.h"
#include "core/plugins/builtin/workspace_path.h"
#include "core/util/base64.h"
#include "core/wire/conversation_messages.h"

namespace quorvel {

AttachmentParts::AttachmentParts(std::filesystem::path workspace,
                                 std::shared_ptr<const ImagePreparer> preparer)
    : workspace_(std::move(workspace)), preparer_(std::move(preparer)) {}

bool carries_attachments(const Json& messages) {
  if (!messages.is_array()) return false;
  for (const Json& message : messages) {
    if (message.is_object() && message.contains(kAttachmentsMember)) return true;
  }
  return false;
}

Json AttachmentParts::image_part(const std::string& data_url) {
  return {{"type", "image_url"}, {"image_url", {{"url", data_url}}}};
}

const std::optional<std::string>& AttachmentParts::data_url(const std::string& path,
                                                            const ImageLimits& limits) {
  const auto known = data_urls_.find(path);
  if (known != data_urls_.end()) return known->second;
  std::optional<std::string> url;
  // A stored conversation names its files; one whose path would lead out of the workspace (edited by
  // hand) is not read.
  const std::string target = normalize_lexically(workspace_.native() + "/" + path);
  if (preparer_ && path.find('\0') == std::string::npos && WorkspaceBoundary(workspace_).contains(target)) {
    if (std::optional<PreparedImage> prepared = preparer_->prepare(target, limits))
      url = "data:" + prepared->mime + ";base64," + base64_encode(prepared->bytes);
  }
  return data_urls_.emplace(path, std::move(url)).first->second;
}

AttachmentParts::Sent AttachmentParts::as_sent(const Json& messages, bool sees_images,
                                               const ImageLimits& limits) {
  Sent sent;
  if (!carries_attachments(messages)) return sent;
  Json out = Json::array();
  for (const Json& message : messages) {
    if (!message.is_object() || !message.contains(kAttachmentsMember)) {
      out.push_back(message);
      continue;
    }
    Json copy = message;
    copy.erase(kAttachmentsMember);
    if (sees_images) {
      Json parts = Json::array();
      for (const Attachment& attachment : attachments_of(message)) {
        if (attachment.kind != AttachmentKind::image) continue;
        const std::optional<std::string>& url = data_url(attachment.path, limits);
        if (url) {
          parts.push_back(image_part(*url));
        } else {
          sent.unreadable.push_back(attachment.path);
        }
      }
      if (!parts.empty()) {
        const Json& text = message.value("content", Json());
        Json content = Json::array();
        if (text.is_string()) content.push_back({{"type", "text"}, {"text", text}});
        for (Json& part : parts) content.push_back(std::move(part));
        copy["content"] = std::move(content);
      }
    }
    out.push_back(std::move(copy));
  }
  sent.messages = std::move(out);
  return sent;
}

}  // namespace quorvel
