// What a stdio MCP server writes, from any bytes: cut into reads at any points, the line reader must
// give the same messages, copy each one without running out of stack, quote ignored lines as UTF-8,
// and give the same reason for stopping.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mcp/mcp_line_reader.h"
#include "core/util/json.h"
#include "fuzz_check.h"

using namespace quorvel;

namespace {

struct Read {
  std::vector<std::string> messages;
  std::vector<std::string> ignored;
  std::optional<std::string> stopped;
};

Read read_in_pieces(std::string_view bytes, std::size_t piece) {
  Read read;
  McpLineReader reader(
      [&](Json message) {
        const Json copy = message;  // copies recurse: the depth limit is what keeps this safe
        read.messages.push_back(to_json_text(copy));
      },
      [&](const std::string& quoted) {
        fuzz::require_utf8(quoted, "an ignored line is quoted as UTF-8");
        read.ignored.push_back(quoted);
      });
  for (std::size_t at = 0; at < bytes.size() && !read.stopped; at += piece) {
    read.stopped = reader.feed(bytes.substr(at, piece));
  }
  if (!read.stopped) read.stopped = reader.finish();
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const Read whole = read_in_pieces(bytes, bytes.size() + 1);
  const std::size_t piece = size > 0 ? 1 + data[0] % 7 : 1;
  const Read pieces = read_in_pieces(bytes, piece);
  fuzz::require(whole.messages == pieces.messages, "the messages do not depend on how the reads were cut");
  fuzz::require(whole.ignored == pieces.ignored, "ignored lines do not depend on how the reads were cut");
  fuzz::require(whole.stopped == pieces.stopped, "the reason to stop does not depend on the reads");
  return 0;
}
