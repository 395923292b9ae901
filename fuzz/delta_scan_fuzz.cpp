// The one-pass chunk scanner against the JSON library on any payload: whatever the scanner settles,
// the library must accept as strict JSON and read the same content, thinking and finish reason from;
// the members the scanner leaves alone (an error, usage, tool calls and other delta members) must be
// absent or null there.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.h"
#include "core/wire/delta_scan.h"
#include "fuzz_check.h"

using namespace quorvel;

namespace {

std::optional<std::string> text_member(const Json& holder, const char* name) {
  const auto found = holder.find(name);
  if (found == holder.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool null_or_absent(const Json& holder, const char* name) {
  const auto found = holder.find(name);
  return found == holder.end() || found->is_null();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload = fuzz::as_text(data, size);
  const std::optional<StreamChunk> chunk = scan_common_chunk(payload);
  if (!chunk) return 0;
  const Json document = Json::parse(payload, nullptr, false);
  fuzz::require(!document.is_discarded(), "the library accepts what the scanner settles");
  fuzz::require(document.is_object(), "a settled chunk is an object");
  fuzz::require(!document.contains("error"), "an error member is left to the library");
  fuzz::require(null_or_absent(document, "usage"), "usage is left to the library");
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::string finish_reason;
  const auto choices = document.find("choices");
  if (choices != document.end() && choices->is_array() && !choices->empty()) {
    const Json& first = choices->front();
    fuzz::require(first.is_object(), "a first choice that is no object is left to the library");
    fuzz::require(null_or_absent(first, "usage"), "a choice's usage is left to the library");
    finish_reason = text_member(first, "finish_reason").value_or("");
    if (const auto delta = first.find("delta"); delta != first.end()) {
      fuzz::require(delta->is_object(), "a delta that is no object is left to the library");
      for (const auto& [name, value] : delta->items()) {
        const bool read =
            name == "role" || name == "content" || name == "reasoning_content" || name == "reasoning";
        fuzz::require(read || value.is_null(), "other delta members are left to the library");
      }
      content = text_member(*delta, "content");
      reasoning = text_member(*delta, "reasoning_content");
      if (!reasoning) reasoning = text_member(*delta, "reasoning");
    }
  }
  fuzz::require(chunk->content == content, "the content is the library's");
  fuzz::require(chunk->reasoning == reasoning, "the thinking is the library's");
  fuzz::require(chunk->finish_reason == finish_reason, "the finish reason is the library's");
  const bool data_chunk = content || reasoning || !finish_reason.empty();
  fuzz::require((chunk->kind == StreamChunk::Kind::kData) == data_chunk, "a chunk with a piece is data");
  return 0;
}
