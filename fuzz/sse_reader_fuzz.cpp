// The stream reader on any body cut into reads at any points: the lines must not depend on where the
// reads were cut, hold no line end, and every line read as an event gives UTF-8 text. The chunks read
// whole (thinking, tool-call deltas, other members) build a reply message that writes as UTF-8 JSON,
// and its inline thinking is taken apart however the pieces cut the tags.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/model_reply.h"
#include "core/wire/sse_reader.h"
#include "fuzz_check.h"

using namespace quorvel;

namespace {

std::vector<std::string> lines_of(std::string_view body, const std::vector<std::size_t>& read_sizes) {
  std::vector<std::string> lines;
  SseLineSplitter splitter([&lines](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  std::size_t read_at = 0;
  for (const std::size_t read_size : read_sizes) {
    if (read_at >= body.size()) break;
    splitter.feed(body.substr(read_at, read_size));
    read_at += read_size;
  }
  if (read_at < body.size()) splitter.feed(body.substr(read_at));
  splitter.finish();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Byte 0: the number of reads cut off the front; then one byte per read size; the rest is the body.
  if (size == 0) return 0;
  const std::size_t cuts = std::min<std::size_t>(data[0] % 17, size - 1);
  const std::vector<std::size_t> read_sizes(data + 1, data + 1 + cuts);
  const std::string_view body = fuzz::as_text(data + 1 + cuts, size - 1 - cuts);

  const std::vector<std::string> lines = lines_of(body, {});
  fuzz::require(lines == lines_of(body, read_sizes), "the lines do not depend on the reads");
  ReplyAssembler assembler;
  ThinkTagSplitter splitter;
  std::string answer;
  for (const std::string& line : lines) {
    fuzz::require(line.find_first_of("\r\n") == std::string::npos, "a line holds no line end");
    const StreamEvent event = parse_stream_line(line);
    fuzz::require_utf8(event.text, "an event's text is UTF-8");
    const StreamChunk chunk = parse_stream_chunk(line);
    if (chunk.kind != StreamChunk::Kind::kData) continue;
    if (chunk.content) {
      const ThinkTagSplitter::Split split = splitter.feed(*chunk.content);
      answer += split.answer;
      if (!split.reasoning.empty()) assembler.add_reasoning(kInlineReasoningMember, split.reasoning);
    }
    if (chunk.reasoning) {
      fuzz::require_utf8(*chunk.reasoning, "thinking is UTF-8");
      assembler.add_reasoning(std::string(chunk.reasoning_member), *chunk.reasoning);
    }
    assembler.add_tool_call_deltas(chunk.tool_calls);
    assembler.add_delta_members(chunk.other_members);
  }
  answer += splitter.finish().answer;
  fuzz::require_utf8(to_json_text(assembler.message(answer)), "the built message writes as UTF-8 JSON");
  return 0;
}
