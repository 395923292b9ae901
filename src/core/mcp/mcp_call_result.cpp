#include "core/mcp/mcp_call_result.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/util/base64.h"
#include "core/util/local_time.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxNameAttempts = 1000;

std::string text_of(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

constexpr std::size_t kKiB = 1024;

std::string size_text(std::size_t bytes) {
  if (bytes < kKiB) return std::to_string(bytes) + " 字节";
  char text[32];
  if (bytes < kKiB * kKiB) {
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / kKiB);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (kKiB * kKiB));
  }
  return text;
}

std::string extension_for(const std::string& mime_type) {
  static const std::map<std::string, std::string, std::less<>> kKnown = {
      {"application/json", "json"}, {"application/pdf", "pdf"}, {"audio/mpeg", "mp3"},  {"audio/ogg", "ogg"},
      {"audio/wav", "wav"},         {"audio/x-wav", "wav"},     {"image/gif", "gif"},   {"image/jpeg", "jpg"},
      {"image/png", "png"},         {"image/svg+xml", "svg"},   {"image/webp", "webp"}, {"text/plain", "txt"},
  };
  if (const auto known = kKnown.find(mime_type); known != kKnown.end()) return known->second;
  // Otherwise the subtype when it is a plain word ("image/bmp" → bmp); never a path piece.
  const std::size_t slash = mime_type.find('/');
  const std::string subtype = slash == std::string::npos ? std::string() : mime_type.substr(slash + 1);
  const bool plain = !subtype.empty() && subtype.size() <= 10 &&
                     subtype.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos;
  return plain ? subtype : "bin";
}

// Writes `bytes` to a file of a fresh name in `dir` (never one that exists, never through a link)
// and returns its path. Throws std::runtime_error with the reason.
fs::path save_new_file(const fs::path& dir, const std::string& kind, const std::string& extension,
                       const std::string& bytes) {
  std::error_code folder_error;
  fs::create_directories(dir, folder_error);
  if (folder_error) {
    throw std::runtime_error("无法创建文件夹 " + dir.string() + "（" + folder_error.message() + "）");
  }
  const std::string stem =
      "mcp_" + kind + "_" + local_time_text(std::chrono::system_clock::now(), "%Y%m%d_%H%M%S");
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    const std::string suffix = attempt == 1 ? std::string() : "_" + std::to_string(attempt);
    const fs::path file = dir / (stem + suffix + "." + extension);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0)
      throw std::runtime_error("无法创建文件 " + file.string() + "（" + std::strerror(errno) + "）");
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t written = ::write(fd, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(file.c_str());
        throw std::runtime_error(std::strerror(error));
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd) != 0) throw std::runtime_error(std::strerror(errno));
    return file;
  }
  throw std::runtime_error("没有可用的文件名");
}

// Binary content beyond this is only described.
constexpr std::size_t kMaxBinaryBytes = std::size_t{16} << 20;

// "[图片 image/png，1.2 KB，已保存到 …]": what binary content was, and where the user finds it.
std::string binary_note(const std::string& label, const std::string& kind, const std::string& mime_type,
                        const std::string& base64, const fs::path& save_dir) {
  const std::string head = "[" + label + " " + (mime_type.empty() ? "未知类型" : mime_type);
  // Decoding and saving a huge blob would cost its size twice more for nothing a person looks at.
  if (base64.size() / 4 * 3 > kMaxBinaryBytes) {
    return head + "，约 " + size_text(base64.size() / 4 * 3) + "，超过 " +
           std::to_string(kMaxBinaryBytes >> 20) + " MiB 的上限，未解码也未保存]";
  }
  std::string bytes;
  try {
    bytes = base64_decode(base64);
  } catch (const std::invalid_argument&) {
    return head + "，数据不是有效的 base64，已忽略]";
  }
  std::string note = head + "，" + size_text(bytes.size());
  if (save_dir.empty()) return note + "]";
  try {
    return note + "，已保存到 " + save_new_file(save_dir, kind, extension_for(mime_type), bytes).string() +
           "]";
  } catch (const std::exception& error) {
    return note + "，保存失败：" + error.what() + "]";
  }
}

std::string resource_note(const Json& item, const fs::path& save_dir) {
  const auto resource = item.find("resource");
  if (resource == item.end() || !resource->is_object()) return "[资源：内容缺失]";
  const std::string uri = text_of(*resource, "uri");
  const std::string mime_type = text_of(*resource, "mimeType");
  if (const auto text = resource->find("text"); text != resource->end() && text->is_string()) {
    const std::string type = mime_type.empty() ? std::string() : "（" + mime_type + "）";
    return "[资源 " + uri + type + "]\n" + text->get<std::string>();
  }
  return binary_note("资源 " + uri, "resource", mime_type, text_of(*resource, "blob"), save_dir);
}

std::string resource_link_note(const Json& item) {
  const std::string name = text_of(item, "name");
  const std::string uri = text_of(item, "uri");
  return "[资源链接 " + (name.empty() ? uri : name + "：" + uri) + "]";
}

// One content item as the model reads it; `is_text` tells a text item from a note.
std::string item_text(const Json& item, const fs::path& save_dir, bool& is_text) {
  is_text = false;
  if (!item.is_object()) return "[无法识别的内容]";
  const std::string type = text_of(item, "type");
  if (type == "text") {
    is_text = true;
    return text_of(item, "text");
  }
  if (type == "image")
    return binary_note("图片", "image", text_of(item, "mimeType"), text_of(item, "data"), save_dir);
  if (type == "audio")
    return binary_note("音频", "audio", text_of(item, "mimeType"), text_of(item, "data"), save_dir);
  if (type == "resource") return resource_note(item, save_dir);
  if (type == "resource_link") return resource_link_note(item);
  return "[不支持的内容类型 " + type + "]";
}

}  // namespace

std::string mcp_result_text(const Json& call_tool_result, const fs::path& save_dir) {
  const Json empty = Json::object();
  const Json& result = call_tool_result.is_object() ? call_tool_result : empty;
  std::vector<std::string> parts;
  bool any_text = false;
  if (const auto content = result.find("content"); content != result.end() && content->is_array()) {
    for (const Json& item : *content) {
      bool is_text = false;
      parts.push_back(item_text(item, save_dir, is_text));
      any_text = any_text || is_text;
    }
  }
  if (const auto structured = result.find("structuredContent");
      !any_text && structured != result.end() && !structured->is_null()) {
    parts.push_back(to_json_text(*structured));
  }
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : "\n") + parts[i];
  const auto is_error = result.find("isError");
  if (is_error != result.end() && is_error->is_boolean() && is_error->get<bool>()) {
    return "❌ " + (text.empty() ? std::string("工具调用失败，服务器没有说明原因") : text);
  }
  return text.empty() ? "✅ 工具已执行，没有返回内容" : text;
}

}  // namespace quorvel
