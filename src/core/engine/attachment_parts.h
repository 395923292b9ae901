#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/engine/image_preparer.h"
#include "core/util/json.h"

namespace quorvel {

// Turns the user messages that carry attachments into what a service is sent: the "attachments"
// member left out (the content names the files already), and for a model that sees, each image
// added as an image part after the text, in the chat-completions form with a data URL (the Messages
// wire translates it). Each image is read and prepared once for the life of this object, however
// many requests carry it.
class AttachmentParts {
 public:
  AttachmentParts(std::filesystem::path workspace, std::shared_ptr<const ImagePreparer> preparer);

  struct Sent {
    // Nothing: no message carries attachments, the messages go as they are.
    std::optional<Json> messages;
    // The images (their paths in the workspace) that went as files only because they could not be
    // read or prepared (or no preparer was given).
    std::vector<std::string> unreadable;
  };
  Sent as_sent(const Json& messages, bool sees_images, const ImageLimits& limits);

  // One image part in the chat-completions form.
  static Json image_part(const std::string& data_url);

 private:
  // The data URL of the image at `path` (relative to the workspace); nothing when it cannot be sent.
  const std::optional<std::string>& data_url(const std::string& path, const ImageLimits& limits);

  std::filesystem::path workspace_;
  std::shared_ptr<const ImagePreparer> preparer_;
  std::map<std::string, std::optional<std::string>> data_urls_;
};

// Whether any message of the array carries the "attachments" member.
bool carries_attachments(const Json& messages);

}  // namespace quorvel
