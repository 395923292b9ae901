#include "core/mcp/mcp_tool_names.h"

#include <cstdint>
#include <cstdio>
#include <set>
#include <string_view>

#include "core/util/utf8.h"

namespace quorvel {

namespace {

// What the chat-completions API accepts as a function name.
constexpr std::size_t kMaxNameLength = 64;
constexpr std::string_view kSeparator = "__";

bool is_name_character(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// One "_" per character the API does not accept, so "读 文件" keeps its shape as "___".
std::string reduced(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = utf8::decode_next(text, pos);
    out += is_name_character(c) ? static_cast<char>(c) : '_';
  }
  return out;
}

// FNV-1a: a stable fingerprint of the original names, so that a shortened or disambiguated name is
// the same from one start to the next (remembered tool permissions depend on it).
std::uint32_t fingerprint(std::string_view server, std::string_view tool, int attempt) {
  std::uint32_t hash = 2166136261U;
  const auto mix = [&hash](std::string_view part) {
    for (const char c : part) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 16777619U;
    }
    hash ^= 0xFFU;  // ends the part, so ("ab", "c") and ("a", "bc") differ
    hash *= 16777619U;
  };
  mix(server);
  mix(tool);
  mix(std::to_string(attempt));
  return hash;
}

std::string with_suffix(const std::string& name, std::uint32_t hash) {
  char suffix[10];
  std::snprintf(suffix, sizeof suffix, "_%08x", hash);
  const std::string_view tail(suffix, 9);
  return name.substr(0, kMaxNameLength - tail.size()) + std::string(tail);
}

}  // namespace

std::vector<McpToolName> offered_tool_names(
    const std::vector<std::pair<std::string, std::string>>& server_tools,
    const std::vector<std::string>& taken) {
  std::set<std::string> used(taken.begin(), taken.end());
  std::vector<McpToolName> names;
  names.reserve(server_tools.size());
  for (const auto& [server, tool] : server_tools) {
    const std::string plain = reduced(server) + std::string(kSeparator) + reduced(tool);
    std::string offered = plain;
    // A name that had to be cut, or that another tool already has, gets a fingerprint of the original
    // names in place of its end.
    for (int attempt = 0; offered.size() > kMaxNameLength || used.contains(offered); ++attempt) {
      offered = with_suffix(plain, fingerprint(server, tool, attempt));
    }
    used.insert(offered);
    names.push_back({server, tool, offered});
  }
  return names;
}

}  // namespace quorvel
