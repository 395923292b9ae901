#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"
#include "core/wire/conversation_messages.h"

namespace quorvel {

enum class AttachmentKind { image, document, file };

// A file the user handed to a message, copied into the workspace.
struct Attachment {
  // Relative to the workspace, "/"-separated: "attachments/报告.pdf".
  std::string path;
  AttachmentKind kind = AttachmentKind::file;
  // "image/png", "application/pdf", …; empty when unknown.
  std::string mime;
  // Documents: "attachments/报告.pdf.txt" when their text was extracted; else empty.
  std::string text_path;
  // A Chinese sentence for the user when something was not done ("未能提取 PDF 文本：…"); else empty.
  std::string note;

  bool operator==(const Attachment&) const = default;
};

// Why a file could not be attached; what() is a Chinese sentence for the user.
class AttachmentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest file that is attached.
inline constexpr std::uintmax_t kMaxAttachmentBytes = 100ULL * 1024 * 1024;
// Where attachments go inside the workspace.
inline constexpr const char* kAttachmentFolder = "attachments";

// Copies `source` into <workspace>/attachments/ (the name kept, " (2)", " (3)" … added before the
// extension on a clash) and extracts a document's text beside it. Throws AttachmentError when it
// cannot be attached (missing, a folder, unreadable, over the size limit).
Attachment attach_file(const std::filesystem::path& workspace, const std::filesystem::path& source);
// The same for bytes with no file behind them (a pasted screenshot): saved under `file_name`.
Attachment attach_bytes(const std::filesystem::path& workspace, std::string_view file_name,
                        std::string_view bytes);

// What the user sends: the typed text and the files attached to it.
struct UserInput {
  std::string text;
  std::vector<Attachment> attachments;
};

// The "attachments" member of a user message: [{"path","kind","mime","text_path"?}].
Json attachments_to_json(const std::vector<Attachment>& attachments);
// The attachments a stored user message carries; none when it has no such member. Entries that are
// not objects with a path are skipped.
std::vector<Attachment> attachments_of(const Json& message);

// The content text of a user message with attachments: the typed text, then one line per file
// naming it, so the agent can open it with its own tools.
std::string text_naming_attachments(const UserInput& input);

}  // namespace quorvel
