// The one-pass chunk scanner against the JSON library on any payload: whatever the scanner settles,
// the library must accept as strict JSON and read the same content, thinking and finish reason from;
// the members the scanner leaves alone (an error, usage, tool calls and other delta members) must be
// absent or null there. Each line of the input is one payload, and a stream's scanner, which reads
// only the piece of a payload framed as the one before, must answer each as the scan of it alone. The
// same for the Messages API's delta event and its stream's scanner.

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

void check_alone(std::string_view payload, const std::optional<StreamChunk>& chunk) {
  if (!chunk) return;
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
}

void check_in_stream(ChunkScanner& stream, std::string_view payload,
                     const std::optional<StreamChunk>& alone) {
  StreamChunk chunk;
  fuzz::require(stream.scan(payload, chunk) == alone.has_value(),
                "the stream settles what the scan alone does");
  if (!alone) {
    fuzz::require(chunk.kind == StreamChunk::Kind::kIgnored, "an unsettled payload leaves the chunk");
    return;
  }
  fuzz::require(chunk.kind == alone->kind, "the stream's kind is the scan's");
  fuzz::require(chunk.content == alone->content, "the stream's content is the scan's");
  fuzz::require(chunk.reasoning == alone->reasoning, "the stream's thinking is the scan's");
  fuzz::require(chunk.reasoning_member == alone->reasoning_member,
                "the stream's thinking member is the scan's");
  fuzz::require(chunk.finish_reason == alone->finish_reason, "the stream's finish reason is the scan's");
}

// A Messages API delta settled alone must be exactly the library's {type, index, delta {type, piece}}.
void check_messages_alone(std::string_view payload, const std::optional<MessagesPiece>& piece) {
  if (!piece) return;
  const Json document = Json::parse(payload, nullptr, false);
  fuzz::require(!document.is_discarded() && document.is_object(), "the library accepts the delta event");
  fuzz::require(document.size() == 3, "a delta event holds its type, index and delta alone");
  fuzz::require(document.value("type", Json()) == "content_block_delta", "the event is a delta");
  const Json index = document.value("index", Json());
  fuzz::require(index.is_number_integer() && index.get<long long>() == piece->index,
                "the index is the library's");
  const Json delta = document.value("delta", Json());
  fuzz::require(delta.is_object() && delta.size() == 2, "the delta holds its type and piece alone");
  fuzz::require(delta.value("type", Json()) == (piece->thinking ? "thinking_delta" : "text_delta"),
                "the piece's kind is the library's");
  fuzz::require(delta.value(piece->thinking ? "thinking" : "text", Json()) == piece->text,
                "the piece is the library's");
}

void check_messages_in_stream(MessagesPieceScanner& stream, std::string_view payload,
                              const std::optional<MessagesPiece>& alone) {
  const std::optional<MessagesPiece> piece = stream.scan(payload);
  fuzz::require(piece.has_value() == alone.has_value(), "the stream settles the delta the scan alone does");
  if (!alone) return;
  fuzz::require(
      piece->index == alone->index && piece->thinking == alone->thinking && piece->text == alone->text,
      "the stream's delta is the scan's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  ChunkScanner stream;
  MessagesPieceScanner messages;
  for (;;) {
    const std::size_t end = input.find('\n');
    const std::string_view payload = input.substr(0, end);
    const std::optional<StreamChunk> alone = scan_common_chunk(payload);
    check_alone(payload, alone);
    check_in_stream(stream, payload, alone);
    const std::optional<MessagesPiece> piece = scan_messages_piece(payload);
    check_messages_alone(payload, piece);
    check_messages_in_stream(messages, payload, piece);
    if (end == std::string_view::npos) return 0;
    input.remove_prefix(end + 1);
  }
}
