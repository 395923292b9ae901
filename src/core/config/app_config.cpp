/*
 * Reads settings from a JSON file and the process environment, and writes the file back as a
 * whole. Both loaders go through read_config_object(), which turns a missing, oversized or
 * malformed file into "no value", so reading falls back quietly while saving throws. A save builds
 * its text first, then writes, syncs and closes a temporary file, renames it over the target and
 * syncs the directory. That order matters: until the rename succeeds, the old file is untouched.
 */
#include "core/config/app_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "core/platform/secret_environment.h"
#include "core/plugins/plugin_loader.h"
#include "core/util/json.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// config.json holds four short members; anything far larger is not a settings file, and reading it
// whole would only cost memory.
constexpr std::size_t kMaxConfigBytes = 16 * 1024 * 1024;

#ifdef _WIN32
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

std::optional<std::string> read_small_regular_file(const fs::path& file) {
  std::error_code error;
  // A directory, a FIFO or a device is not a settings file (a FIFO would block the open).
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is requested, so an oversized file shows itself without a
  // separate size query: 16,777,216 bytes are accepted, while a larger file yields 16,777,217 and
  // is refused below.
  std::string content(kMaxConfigBytes + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  // Reaching the end early sets the stream's fail and end bits, which is the normal case here.
  // Only bad() signals a real read error; gcount() tells how much arrived.
  if (in.bad()) return std::nullopt;
  const auto length = static_cast<std::size_t>(in.gcount());
  if (length > kMaxConfigBytes) return std::nullopt;
  content.resize(length);
  return content;
}

std::optional<Json> read_config_object(const fs::path& config_file) {
  const std::optional<std::string> content = read_small_regular_file(config_file);
  if (!content) return std::nullopt;
  // A byte-order mark makes the file unreadable as JSON; the parser would otherwise skip it.
  if (content->starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The false argument makes a syntax error come back as a discarded value instead of an
  // exception, which the next line tests.
  Json parsed = Json::parse(*content, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// A missing member or one of another type leaves the field alone, but an empty string counts as
// text and replaces it.
void take_text(const Json& config, const char* key, std::string& field) {
  const auto found = config.find(key);
  if (found != config.end() && found->is_string()) field = found->get<std::string>();
}

[[noreturn]] void fail(const fs::path& config_file, const std::string& step, int error_number) {
  throw std::runtime_error("无法写入 " + config_file.string() + ": " + step + " (" +
                           std::strerror(error_number) + ")");
}

// The temporary file beside the target; removed unless it was renamed into place.
class TemporaryConfigFile {
 public:
  explicit TemporaryConfigFile(const fs::path& config_file) : target_(config_file) {
    const fs::path directory = config_file.has_parent_path() ? config_file.parent_path() : fs::path(".");
    // For conf/config.json the pattern is conf/.config.json.XXXXXX. It stays in the target's
    // directory because rename() cannot cross file systems. mkostemp() fills in the six X's in
    // place, so name_ then holds the real name.
    name_ = (directory / ("." + config_file.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkostemp(name_.data(), O_CLOEXEC);
    if (fd_ < 0) fail(target_, "无法创建临时文件", errno);
    // mkstemp's mode already excludes others; this keeps the owner's rights whatever the umask.
    if (::fchmod(fd_, S_IRUSR | S_IWUSR) != 0) fail_and_clean("无法设置文件权限");
  }
  ~TemporaryConfigFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(name_.c_str());
  }
  TemporaryConfigFile(const TemporaryConfigFile&) = delete;
  TemporaryConfigFile& operator=(const TemporaryConfigFile&) = delete;

  void write_all(std::string_view text) {
    // write() may accept only part of the text: if 4 of 10 bytes go out, the view shrinks to the
    // last 6 and the loop goes on. An interrupted call wrote nothing and is repeated.
    while (!text.empty()) {
      const ssize_t written = ::write(fd_, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) fail_and_clean("写入失败");
      text.remove_prefix(static_cast<std::size_t>(written));
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on a file whose content was lost.
    if (::fsync(fd_) != 0) fail_and_clean("同步到磁盘失败");
    const int fd = fd_;
    // Cleared before close(), because the descriptor must not be closed again by the destructor
    // even if close() reports an error; its number may already belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) fail_and_clean("关闭文件失败");
  }

  void rename_over_target() {
    if (::rename(name_.c_str(), target_.c_str()) != 0) fail_and_clean("无法替换原文件");
    // From here the temporary name no longer exists, so the destructor must not unlink it.
    renamed_ = true;
  }

 private:
  [[noreturn]] void fail_and_clean(const std::string& step) { fail(target_, step, errno); }

  fs::path target_;
  std::string name_;
  int fd_ = -1;
  bool renamed_ = false;
};

// Makes the rename itself durable; a directory that cannot be synced leaves the file written anyway.
void sync_directory_of(const fs::path& config_file) {
  // A bare file name has an empty parent path, which open() would reject, so the current directory
  // stands in.
  const fs::path directory = config_file.has_parent_path() ? config_file.parent_path() : fs::path(".");
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string with_platform_line_ends(const std::string& text) {
  if (kLineEnd == "\n") return text;
  std::string converted;
  for (const char c : text) {
    if (c == '\n') {
      converted += kLineEnd;
    } else {
      converted += c;
    }
  }
  return converted;
}

}  // namespace

StartupSettings StartupSettings::from_environment() {
  StartupSettings settings;
  if (const char* url = std::getenv("QUORVEL_API_URL")) settings.api_url = url;
  if (const char* model = std::getenv("QUORVEL_MODEL")) settings.model_name = model;
  if (auto key = take_secret_from_environment("QUORVEL_API_KEY")) settings.api_key = *std::move(key);
  if (auto password = take_secret_from_environment("QUORVEL_LOGIN_PASSWORD")) {
    settings.login_password = *std::move(password);
  }
  return settings;
}

fs::path config_file_path() {
  return get_resource_path("config.json");
}

void load_config(const fs::path& config_file, StartupSettings& settings) {
  const std::optional<Json> config = read_config_object(config_file);
  if (!config) return;
  take_text(*config, "api_key", settings.api_key);
  take_text(*config, "api_url", settings.api_url);
  take_text(*config, "model_name", settings.model_name);
}

std::vector<std::string> load_plugin_config(const fs::path& config_file) {
  const std::optional<Json> config = read_config_object(config_file);
  if (!config) return {};
  const auto found = config->find("custom_plugin_paths");
  if (found == config->end() || !found->is_array()) return {};
  // One stray element must not cost the user every other registered plugin at the next save.
  std::vector<std::string> paths;
  for (const Json& path : *found) {
    if (path.is_string()) paths.push_back(path.get<std::string>());
  }
  return paths;
}

std::string config_text(const ConfigContents& contents) {
  Json config = Json::object();
  config["api_key"] = contents.api_key;
  config["api_url"] = contents.api_url;
  config["model_name"] = contents.model_name;
  config["custom_plugin_paths"] = Json::array();
  for (const std::string& path : contents.custom_plugin_paths) config["custom_plugin_paths"].push_back(path);
  return with_platform_line_ends(config.dump(2, ' ', false));
}

void save_config(const fs::path& config_file, const ConfigContents& contents) {
  std::string text;
  // dump() throws on strings that are not valid UTF-8. Building the text before the temporary file
  // exists means such a failure touches nothing on disk, and callers still get the runtime_error
  // they expect.
  try {
    text = config_text(contents);
  } catch (const Json::exception& error) {
    throw std::runtime_error("无法写入 " + config_file.string() + ": " + error.what());
  }
  TemporaryConfigFile temporary(config_file);
  temporary.write_all(text);
  temporary.rename_over_target();
  sync_directory_of(config_file);
}

}  // namespace quorvel
