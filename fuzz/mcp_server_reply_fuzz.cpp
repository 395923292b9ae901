// What an MCP server sends, from any bytes: the event stream of a streamable-HTTP answer cut into reads
// at any points must give the same events, and each event's JSON (or the whole input) read as a tool
// result or a tool list must give UTF-8 text for the model and offered names the chat API accepts.
// The whole input is also a block pasted as mcp.json (copied from a web page): each problem's reason
// is UTF-8 text for the window.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/mcp/mcp_call_result.h"
#include "core/mcp/mcp_config_file.h"
#include "core/mcp/mcp_tool_names.h"
#include "core/mcp/sse_event_reader.h"
#include "core/util/json.h"
#include "fuzz_check.h"

using namespace quorvel;

namespace {

constexpr std::size_t kMaxEventBytes = 1 << 20;

std::vector<std::pair<std::string, std::string>> events_of(std::string_view body,
                                                           const std::vector<std::size_t>& read_sizes) {
  std::vector<std::pair<std::string, std::string>> events;
  SseEventReader reader(
      [&events](SseEvent event) {
        events.emplace_back(std::move(event.type), std::move(event.data));
        return true;
      },
      kMaxEventBytes);
  std::size_t read_at = 0;
  for (const std::size_t read_size : read_sizes) {
    if (read_at >= body.size()) break;
    reader.feed(body.substr(read_at, read_size));
    read_at += read_size;
  }
  if (read_at < body.size()) reader.feed(body.substr(read_at));
  reader.finish();
  return events;
}

bool offerable(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

void check_message(std::string_view text) {
  const Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  const Json result = message.contains("result") ? message["result"] : message;
  if (!result.is_object()) return;
  fuzz::require_utf8(mcp_result_text(result, {}), "a tool result reads as UTF-8 text");

  const auto tools = result.find("tools");
  if (tools == result.end() || !tools->is_array()) return;
  std::vector<std::pair<std::string, std::string>> server_tools;
  for (const Json& tool : *tools) {
    if (tool.is_object() && tool.contains("name") && tool["name"].is_string()) {
      server_tools.emplace_back(tool.value("server", std::string("server")), tool["name"].get<std::string>());
    }
  }
  const std::vector<std::string> taken = {"read_file", "server__echo"};
  std::set<std::string> offered;
  for (const McpToolName& name : offered_tool_names(server_tools, taken)) {
    fuzz::require(offerable(name.offered), "an offered name is what the chat API accepts");
    fuzz::require(offered.insert(name.offered).second, "offered names are unique");
    fuzz::require(std::find(taken.begin(), taken.end(), name.offered) == taken.end(),
                  "an offered name never takes a built-in's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Byte 0: the number of reads cut off the front; then one byte per read size; the rest is the body.
  if (size == 0) return 0;
  const std::size_t cuts = std::min<std::size_t>(data[0] % 17, size - 1);
  const std::vector<std::size_t> read_sizes(data + 1, data + 1 + cuts);
  const std::string_view body = fuzz::as_text(data + 1 + cuts, size - 1 - cuts);

  const auto events = events_of(body, {});
  fuzz::require(events == events_of(body, read_sizes), "the events do not depend on the reads");
  for (const auto& [type, event_data] : events) check_message(event_data);
  check_message(body);
  for (const McpConfigProblem& problem : parse_mcp_config(body).problems) {
    fuzz::require_utf8(problem.reason, "a problem of a pasted block reads as UTF-8 text");
  }
  return 0;
}
