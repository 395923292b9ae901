#include "core/engine/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/engine/document_text.h"
#include "core/engine/zip_entry.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDocxMime = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr const char* kFallbackName = "附件";
// Room under the 255 bytes a name may have for " (99)" and the ".txt" of the text beside it.
constexpr std::size_t kMaxNameBytes = 200;
constexpr int kMaxClashNumber = 9999;
constexpr std::uintmax_t kMegabyte = std::uintmax_t{1024} * 1024;

std::string shown_path(const fs::path& path) {
  return utf8::sanitized(path.filename().native());
}

std::string megabytes(std::uintmax_t bytes) {
  return std::to_string((bytes + kMegabyte - 1) / kMegabyte) + " MB";
}

struct Sniffed {
  AttachmentKind kind = AttachmentKind::file;
  std::string mime;
};

std::string lower_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return extension;
}

// What the file is comes from its first bytes: a renamed picture is still a picture, and a file
// named .png that is not one is not sent to a model as an image.
Sniffed sniff(std::string_view head, std::string_view whole_if_zip, std::string_view name) {
  const auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return {AttachmentKind::image, "image/png"};
  if (starts("\xFF\xD8\xFF")) return {AttachmentKind::image, "image/jpeg"};
  if (starts("RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP")
    return {AttachmentKind::image, "image/webp"};
  if (starts("%PDF-")) return {AttachmentKind::document, "application/pdf"};
  if (starts("PK\x03\x04") && zip_has_entry(whole_if_zip, "word/document.xml"))
    return {AttachmentKind::document, kDocxMime};
  static constexpr std::array<std::pair<const char*, const char*>, 8> kByExtension = {
      {{"txt", "text/plain"},
       {"md", "text/markdown"},
       {"csv", "text/csv"},
       {"json", "application/json"},
       {"gif", "image/gif"},
       {"zip", "application/zip"},
       {"html", "text/html"},
       {"xml", "application/xml"}}};
  const std::string extension = lower_extension(name);
  for (const auto& [ext, mime] : kByExtension) {
    if (extension == ext) return {AttachmentKind::file, mime};
  }
  return {};
}

// Keeps the name as the user sees it, Chinese included; only what would make it a path or hide
// characters goes: separators become "_", control characters and invalid bytes are dropped.
std::string safe_name(std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t start = pos;
    const char32_t c = utf8::decode_next(name, pos);
    if (c == utf8::kReplacement && !(pos - start == 3 && name.substr(start, 3) == "\xEF\xBF\xBD")) continue;
    // Direction overrides would show the name reversed in part: "txt.exe" read as "exe.txt".
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029 ||
        (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
      continue;
    if (c == '/' || c == '\\') {
      out.push_back('_');
      continue;
    }
    out.append(name.substr(start, pos - start));
  }
  const std::size_t first = out.find_first_not_of(' ');
  out = first == std::string::npos ? std::string() : out.substr(first);
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (out.empty() || out == "." || out == "..") return kFallbackName;
  if (out.size() > kMaxNameBytes) {
    // The extension stays (a short one: a long "extension" is part of the name), the rest is cut
    // between characters.
    const std::size_t extension_length = lower_extension(out).size();
    const std::string extension = extension_length > 0 && extension_length <= 10
                                      ? out.substr(out.size() - extension_length - 1)
                                      : std::string();
    const std::string stem = out.substr(0, out.size() - extension.size());
    std::string cut;
    std::size_t at = 0;
    while (at < stem.size()) {
      const std::size_t from = at;
      utf8::decode_next(stem, at);
      if (cut.size() + (at - from) + extension.size() > kMaxNameBytes) break;
      cut.append(stem, from, at - from);
    }
    out = cut + extension;
  }
  return out;
}

std::string numbered(const std::string& name, int number) {
  if (number == 1) return name;
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string suffix = " (" + std::to_string(number) + ")";
  return has_extension ? name.substr(0, dot) + suffix + name.substr(dot) : name + suffix;
}

bool exists_no_follow(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The attachments folder inside the workspace, made when missing. A link there (or anything that
// is not a folder) is refused: a copy must never land outside the workspace.
fs::path attachment_folder(const fs::path& workspace) {
  std::error_code error;
  fs::create_directories(workspace, error);
  const fs::path folder = workspace / kAttachmentFolder;
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
    throw AttachmentError("无法创建附件文件夹 " + utf8::sanitized(folder.native()) + "：" +
                          std::strerror(errno));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw AttachmentError("工作区中的 attachments 不是文件夹（可能是链接），附件未保存");
  return folder;
}

// A descriptor that closes itself.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Creates the copy under the first free name; O_EXCL with O_NOFOLLOW, so neither a file that
// appeared meanwhile nor a link planted under the name is written through.
struct NewFile {
  fs::path path;
  std::string name;
};

NewFile create_new_file(const fs::path& folder, const std::string& name, bool needs_text_beside,
                        std::string_view bytes) {
  for (int number = 1; number <= kMaxClashNumber; ++number) {
    const std::string candidate = numbered(name, number);
    const fs::path path = folder / candidate;
    if (needs_text_beside && exists_no_follow(folder / (candidate + ".txt"))) continue;
    const FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
      if (errno == EEXIST || errno == ELOOP) continue;
      throw AttachmentError("无法保存附件 " + candidate + "：" + std::strerror(errno));
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(path.c_str());
        throw AttachmentError("无法保存附件 " + candidate + "：" + reason);
      }
      written += static_cast<std::size_t>(n);
    }
    return {path, candidate};
  }
  throw AttachmentError("同名附件过多，未能保存：" + name);
}

void save_text_beside(const fs::path& file, const std::string& text) {
  const fs::path text_file = fs::path(file.native() + ".txt");
  const FileDescriptor fd(
      ::open(text_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) throw std::system_error(errno, std::generic_category());
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::unlink(text_file.c_str());
      throw std::system_error(error, std::generic_category());
    }
    written += static_cast<std::size_t>(n);
  }
}

std::string head_of(std::string_view bytes) {
  return std::string(bytes.substr(0, 16));
}

Attachment store(const fs::path& workspace, std::string_view file_name, std::string_view bytes) {
  if (bytes.size() > kMaxAttachmentBytes)
    throw AttachmentError("文件过大（" + megabytes(bytes.size()) + "），附件最大 " +
                          megabytes(kMaxAttachmentBytes) + "：" + utf8::sanitized(file_name));
  const std::string name = safe_name(file_name);
  const Sniffed sniffed = sniff(head_of(bytes), bytes, name);
  const fs::path folder = attachment_folder(workspace);
  const NewFile saved = create_new_file(folder, name, sniffed.kind == AttachmentKind::document, bytes);

  Attachment attachment;
  attachment.path = std::string(kAttachmentFolder) + "/" + saved.name;
  attachment.kind = sniffed.kind;
  attachment.mime = sniffed.mime;
  if (sniffed.kind != AttachmentKind::document) return attachment;
  const DocumentText text =
      sniffed.mime == "application/pdf" ? pdf_text(saved.path, workspace) : docx_text(bytes);
  if (!text.extracted) {
    attachment.note = text.failure;
    return attachment;
  }
  try {
    save_text_beside(saved.path, text.text);
    attachment.text_path = attachment.path + ".txt";
  } catch (const std::system_error& error) {
    attachment.note = "未能保存提取的文本：" + std::string(std::strerror(error.code().value()));
  }
  return attachment;
}

std::string read_source(const fs::path& source) {
  std::error_code error;
  const fs::file_status status = fs::status(source, error);
  const std::string shown = shown_path(source);
  if (error || !fs::exists(status)) throw AttachmentError("找不到文件：" + shown);
  if (fs::is_directory(status)) throw AttachmentError("不能添加文件夹：" + shown);
  if (!fs::is_regular_file(status)) throw AttachmentError("不是普通文件，无法添加：" + shown);
  const std::uintmax_t size = fs::file_size(source, error);
  if (!error && size > kMaxAttachmentBytes)
    throw AttachmentError("文件过大（" + megabytes(size) + "），附件最大 " + megabytes(kMaxAttachmentBytes) +
                          "：" + shown);
  std::ifstream in(source, std::ios::binary);
  if (!in) throw AttachmentError("无法读取文件：" + shown + "（" + std::strerror(errno) + "）");
  std::string bytes;
  std::array<char, std::size_t{64} * 1024> chunk{};
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    // The file may have grown since its size was taken.
    if (bytes.size() > kMaxAttachmentBytes)
      throw AttachmentError("文件过大，附件最大 " + megabytes(kMaxAttachmentBytes) + "：" + shown);
  }
  if (in.bad()) throw AttachmentError("无法读取文件：" + shown);
  return bytes;
}

const char* kind_name(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::image:
      return "image";
    case AttachmentKind::document:
      return "document";
    case AttachmentKind::file:
      break;
  }
  return "file";
}

AttachmentKind kind_named(const std::string& name) {
  if (name == "image") return AttachmentKind::image;
  if (name == "document") return AttachmentKind::document;
  return AttachmentKind::file;
}

std::string string_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

Attachment attach_file(const fs::path& workspace, const fs::path& source) {
  const std::string bytes = read_source(source);
  return store(workspace, source.filename().native(), bytes);
}

Attachment attach_bytes(const fs::path& workspace, std::string_view file_name, std::string_view bytes) {
  return store(workspace, file_name, bytes);
}

Json attachments_to_json(const std::vector<Attachment>& attachments) {
  Json list = Json::array();
  for (const Attachment& attachment : attachments) {
    Json entry = {{"path", attachment.path}, {"kind", kind_name(attachment.kind)}, {"mime", attachment.mime}};
    if (!attachment.text_path.empty()) entry["text_path"] = attachment.text_path;
    list.push_back(std::move(entry));
  }
  return list;
}

std::vector<Attachment> attachments_of(const Json& message) {
  std::vector<Attachment> attachments;
  if (!message.is_object()) return attachments;
  const auto list = message.find(kAttachmentsMember);
  if (list == message.end() || !list->is_array()) return attachments;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    Attachment attachment;
    attachment.path = string_member(entry, "path");
    if (attachment.path.empty()) continue;
    attachment.kind = kind_named(string_member(entry, "kind"));
    attachment.mime = string_member(entry, "mime");
    attachment.text_path = string_member(entry, "text_path");
    attachments.push_back(std::move(attachment));
  }
  return attachments;
}

std::string text_naming_attachments(const UserInput& input) {
  if (input.attachments.empty()) return input.text;
  std::string text = input.text;
  if (!text.empty()) text += "\n\n";
  text += "📎 附件（已保存在工作区中）：";
  for (const Attachment& attachment : input.attachments) {
    text += "\n- " + attachment.path;
    if (!attachment.text_path.empty()) {
      text += "（提取的文字：" + attachment.text_path + "）";
    } else if (attachment.kind == AttachmentKind::image) {
      text += "（图片）";
    }
  }
  return text;
}

}  // namespace quorvel
