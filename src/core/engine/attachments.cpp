#include "core/engine/attachments.h"

namespace quorvel {

Attachment attach_file(const std::filesystem::path& /*workspace*/, const std::filesystem::path& /*source*/) {
  throw AttachmentError("尚不能添加附件");
}

Attachment attach_bytes(const std::filesystem::path& /*workspace*/, std::string_view /*file_name*/,
                        std::string_view /*bytes*/) {
  throw AttachmentError("尚不能添加附件");
}

Json attachments_to_json(const std::vector<Attachment>& /*attachments*/) {
  return Json::array();
}

std::vector<Attachment> attachments_of(const Json& /*message*/) {
  return {};
}

std::string text_naming_attachments(const UserInput& input) {
  return input.text;
}

}  // namespace quorvel
