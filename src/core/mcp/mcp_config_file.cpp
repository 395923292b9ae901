#include "core/mcp/mcp_config_file.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "core/config/settings_file.h"
#include "core/util/json.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr const char kServersKey[] = "mcpServers";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// No server entry comes near this; the limit keeps a pathological block from exhausting the stack
// when it is written back.
constexpr int kMaxNesting = 64;
// A day is already far beyond any tool call a person waits for; larger values are typing slips.
constexpr double kMaxTimeoutSeconds = 86400;

// A member of an entry that does not check out; the message is the reason shown to the user.
class EntryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string_view without_byte_order_mark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Where a parse stopped, as a person counts in an editor.
std::string position_text(std::string_view text, std::size_t byte) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "第 " + std::to_string(line) + " 行第 " + std::to_string(column) + " 列";
}

// The inner object alone, as copied from between the braces of a README's block.
bool looks_like_one_entry(const Json& root) {
  for (const char* key : {"command", "url", "type"}) {
    const auto found = root.find(key);
    if (found != root.end() && found->is_string()) return true;
  }
  return false;
}

// The document as an object, or the reason it is not one.
struct ParsedDocument {
  Json root = Json::object();
  std::string problem;
};

ParsedDocument parse_document(std::string_view raw) {
  const std::string_view text = without_byte_order_mark(raw);
  ParsedDocument document;
  if (is_blank(text)) return document;
  struct TooDeep {};
  const auto limit_nesting = [](int depth, Json::parse_event_t /*event*/, Json& /*parsed*/) {
    if (depth > kMaxNesting) throw TooDeep();
    return true;
  };
  try {
    document.root = Json::parse(text, limit_nesting);
  } catch (const Json::parse_error& error) {
    document.problem = "不是有效的 JSON（" + position_text(text, error.byte) + "附近）";
    return document;
  } catch (const Json::out_of_range&) {  // a number beyond what a double holds, such as 1e309
    document.problem = "不是有效的 JSON（其中有超出范围的数字）";
    return document;
  } catch (const TooDeep&) {
    document.problem = "嵌套层数过多（最多 " + std::to_string(kMaxNesting) + " 层）";
    return document;
  }
  if (!document.root.is_object()) {
    document.problem = "内容应是一个 JSON 对象";
    return document;
  }
  const auto servers = document.root.find(kServersKey);
  if (servers != document.root.end() && !servers->is_object()) {
    document.problem = "\"mcpServers\" 应是一个对象";
  } else if (servers == document.root.end() && looks_like_one_entry(document.root)) {
    document.problem = "这是一个服务器的配置，但缺少名称，请写成 {\"名称\": {…}}";
  }
  return document;
}

// The object whose members are the servers: "mcpServers", or the whole block as READMEs show it.
Json& servers_of(Json& root) {
  const auto servers = root.find(kServersKey);
  return servers != root.end() ? *servers : root;
}

const Json* member(const Json& entry, const char* key) {
  const auto found = entry.find(key);
  return found == entry.end() || found->is_null() ? nullptr : &*found;
}

// A NUL would silently cut the text where it reaches the operating system.
std::string checked_text(const Json& value, const std::string& what) {
  std::string text = value.get<std::string>();
  if (text.find('\0') != std::string::npos) throw EntryError(what + " 含有空字符");
  return text;
}

std::string text_member(const Json& entry, const char* key) {
  const Json* value = member(entry, key);
  if (value == nullptr) return {};
  if (!value->is_string()) throw EntryError(std::string(key) + " 应是字符串");
  return checked_text(*value, key);
}

std::vector<std::string> text_list_member(const Json& entry, const char* key) {
  const Json* value = member(entry, key);
  if (value == nullptr) return {};
  if (!value->is_array()) throw EntryError(std::string(key) + " 应是字符串数组");
  std::vector<std::string> items;
  for (const Json& item : *value) {
    if (!item.is_string()) throw EntryError(std::string(key) + " 的每一项都应是字符串");
    items.push_back(checked_text(item, key));
  }
  return items;
}

std::map<std::string, std::string> text_map_member(const Json& entry, const char* key) {
  const Json* value = member(entry, key);
  if (value == nullptr) return {};
  if (!value->is_object()) throw EntryError(std::string(key) + " 应是一个对象");
  std::map<std::string, std::string> items;
  for (const auto& [name, item] : value->items()) {
    if (!item.is_string()) throw EntryError(std::string(key) + " 中 \"" + name + "\" 的值应是字符串");
    items[name] = checked_text(item, std::string(key) + " 中 \"" + name + "\" 的值");
  }
  return items;
}

std::map<std::string, std::string> env_member(const Json& entry) {
  std::map<std::string, std::string> env = text_map_member(entry, "env");
  for (const auto& [name, value] : env) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
      throw EntryError("env 中的变量名 \"" + name + "\" 无效");
    }
  }
  return env;
}

bool is_header_name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A line break in a header would let the block write further headers or a request of its own.
std::map<std::string, std::string> headers_member(const Json& entry) {
  std::map<std::string, std::string> headers = text_map_member(entry, "headers");
  for (const auto& [name, value] : headers) {
    bool valid_name = !name.empty();
    for (const char c : name) valid_name = valid_name && is_header_name_character(c);
    if (!valid_name) throw EntryError("headers 中的名称 \"" + name + "\" 无效");
    if (value.find_first_of("\r\n") != std::string::npos) {
      throw EntryError("headers 中 \"" + name + "\" 的值含有换行符");
    }
  }
  return headers;
}

bool flag_member(const Json& entry, const char* key) {
  const Json* value = member(entry, key);
  if (value == nullptr) return false;
  if (!value->is_boolean()) throw EntryError(std::string(key) + " 应是 true 或 false");
  return value->get<bool>();
}

std::chrono::seconds timeout_member(const Json& entry) {
  const Json* value = member(entry, "timeout");
  if (value == nullptr) return McpServerConfig::kDefaultCallTimeout;
  const char* reason = "timeout 应是一个正数（秒，最多 86400）";
  if (!value->is_number()) throw EntryError(reason);
  const double seconds = value->get<double>();
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > kMaxTimeoutSeconds) throw EntryError(reason);
  // A fraction of a second still waits: the call gets the whole second it started.
  return std::chrono::seconds(static_cast<long long>(std::ceil(seconds)));
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

std::string checked_url(const std::string& url) {
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (starts_with_ignoring_case(url, scheme) && url.size() > scheme.size() && url[scheme.size()] != '/') {
      return url;
    }
  }
  throw EntryError("url 应是以 http:// 或 https:// 开头的地址");
}

// A leading "~" means the home directory, as in the shell the block was written for; nothing else in
// the path is expanded.
fs::path expanded_cwd(const std::string& cwd) {
  if (cwd == "~" || cwd.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') throw EntryError("cwd 以 ~ 开头，但没有设置 HOME");
    return fs::path(home) / cwd.substr(cwd.size() > 1 ? 2 : 1);
  }
  return cwd;
}

McpServerConfig::Transport transport_of(const Json& entry) {
  const std::string type = text_member(entry, "type");
  const bool has_command = member(entry, "command") != nullptr;
  const bool has_url = member(entry, "url") != nullptr;
  if (type.empty()) {
    if (has_command && has_url) throw EntryError("同时给出了 command 和 url，请用 type 指明连接方式");
    if (has_url) return McpServerConfig::Transport::kHttp;
    if (has_command) return McpServerConfig::Transport::kStdio;
    throw EntryError("缺少 command（本地程序）或 url（远程服务器）");
  }
  if (type == "stdio") return McpServerConfig::Transport::kStdio;
  if (type == "http" || type == "streamable-http") return McpServerConfig::Transport::kHttp;
  if (type == "sse") throw EntryError("不支持 SSE 连接方式（旧版协议），请改用 \"type\": \"http\"");
  throw EntryError("不认识的 type \"" + type + "\"（可用 stdio、http、streamable-http）");
}

McpServerConfig server_from(const std::string& name, const Json& entry) {
  if (name.empty()) throw EntryError("服务器名称不能为空");
  if (!entry.is_object()) throw EntryError("配置应是一个对象");
  McpServerConfig server;
  server.name = name;
  server.transport = transport_of(entry);
  if (server.transport == McpServerConfig::Transport::kStdio) {
    server.command = text_member(entry, "command");
    if (server.command.empty()) throw EntryError("缺少 command（要启动的程序）");
    server.args = text_list_member(entry, "args");
    server.env = env_member(entry);
    server.cwd = expanded_cwd(text_member(entry, "cwd"));
    server.guarded = member(entry, "sandbox") == nullptr || flag_member(entry, "sandbox");
  } else {
    const std::string url = text_member(entry, "url");
    if (url.empty()) throw EntryError("缺少 url（服务器地址）");
    server.url = checked_url(url);
    server.headers = headers_member(entry);
  }
  server.timeout = timeout_member(entry);
  server.disabled = flag_member(entry, "disabled");
  return server;
}

McpConfig config_from(const ParsedDocument& document) {
  McpConfig config;
  if (!document.problem.empty()) {
    config.problems.push_back({"", document.problem});
    return config;
  }
  Json root = document.root;
  for (const auto& [name, entry] : servers_of(root).items()) {
    try {
      config.servers.push_back(server_from(name, entry));
    } catch (const EntryError& error) {
      config.problems.push_back({name, error.what()});
    }
  }
  return config;
}

std::string problems_text(const std::vector<McpConfigProblem>& problems) {
  std::string text;
  for (const McpConfigProblem& problem : problems) {
    if (!text.empty()) text += "\n";
    text += problem.server.empty() ? problem.reason : problem.server + "：" + problem.reason;
  }
  return text;
}

// The file as it stands, for an edit. A file that cannot be read back whole is never replaced: the
// user would lose every server written in it.
Json document_for_edit(const fs::path& file) {
  std::error_code error;
  const bool missing = !fs::exists(file, error) && !fs::is_symlink(file, error);
  const std::optional<std::string> text = missing ? std::optional<std::string>("") : read_settings_file(file);
  if (!text) throw McpConfigError("无法读取 " + file.string() + "，未做修改");
  ParsedDocument document = parse_document(*text);
  if (!document.problem.empty()) {
    throw McpConfigError(file.string() + " " + document.problem + "，请先改正该文件；未做修改");
  }
  if (document.root.empty()) document.root[kServersKey] = Json::object();
  return std::move(document.root);
}

void write_document(const fs::path& file, const Json& root) {
  try {
    replace_settings_file(file, settings_file_text(root));
  } catch (const std::exception& error) {
    throw McpConfigError(error.what());
  }
}

Json& existing_entry(Json& servers, const std::string& name) {
  const auto found = servers.find(name);
  if (found == servers.end()) throw McpConfigError("没有名为“" + name + "”的 MCP 服务器");
  return *found;
}

}  // namespace

McpConfig parse_mcp_config(std::string_view text) {
  return config_from(parse_document(text));
}

McpConfig load_mcp_config(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(file, error)) return {};
  const std::optional<std::string> text = read_settings_file(file);
  if (!text) return {{}, {{"", "无法读取 " + file.string()}}};
  McpConfig config = parse_mcp_config(*text);
  for (McpConfigProblem& problem : config.problems) {
    if (problem.server.empty()) problem.reason = file.string() + " " + problem.reason;
  }
  return config;
}

void add_mcp_servers(const fs::path& file, std::string_view pasted) {
  const ParsedDocument paste = parse_document(pasted);
  const McpConfig checked = config_from(paste);
  if (!checked.problems.empty())
    throw McpConfigError("配置有误，未保存：\n" + problems_text(checked.problems));
  if (checked.servers.empty()) throw McpConfigError("没有找到服务器配置，未保存");

  Json root = document_for_edit(file);
  Json& servers = servers_of(root);
  for (const McpServerConfig& server : checked.servers) {
    if (servers.contains(server.name))
      throw McpConfigError("已有名为“" + server.name + "”的 MCP 服务器，未保存");
  }
  // The entries go in as written, members the program does not use (a description) included.
  Json pasted_root = paste.root;
  for (const auto& [name, entry] : servers_of(pasted_root).items()) servers[name] = entry;
  write_document(file, root);
}

void remove_mcp_server(const fs::path& file, const std::string& name) {
  Json root = document_for_edit(file);
  Json& servers = servers_of(root);
  existing_entry(servers, name);
  servers.erase(name);
  write_document(file, root);
}

void set_mcp_server_disabled(const fs::path& file, const std::string& name, bool disabled) {
  Json root = document_for_edit(file);
  Json& entry = existing_entry(servers_of(root), name);
  if (!entry.is_object()) throw McpConfigError("“" + name + "”的配置不是一个对象，请先改正 " + file.string());
  if (disabled) {
    entry["disabled"] = true;
  } else {
    // Enabled is the default: the entry goes back to what the server's README showed.
    entry.erase("disabled");
  }
  write_document(file, root);
}

}  // namespace quorvel
