#include "core/wire/sse_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/util/json.h"
#include "core/util/utf8.h"
#include "core/wire/delta_scan.h"
#include "core/wire/reply_limits.h"

namespace quorvel {

bool SseLineSplitter::emit(std::string_view line) {
  if (!on_line_(line)) stopped_ = true;
  return !stopped_;
}

bool SseLineSplitter::feed(std::string_view bytes) {
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  const auto next = [data, size](char c, std::size_t from) {
    const void* found = std::memchr(data + from, c, size - from);
    return found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
  };
  std::size_t start = 0;
  // The next LF and the next CR are kept between lines, so each byte is searched once for each: a
  // body of CRs alone must not search to its end for each one, nor one of LFs alone for a CR.
  std::size_t next_lf = SIZE_MAX;
  std::size_t next_cr = SIZE_MAX;
  while (start < size && !stopped_) {
    // The blank line that ends each event is found without a search.
    if (next_lf == SIZE_MAX || next_lf < start) next_lf = data[start] == '\n' ? start : next('\n', start);
    if (next_cr == SIZE_MAX || next_cr < start) next_cr = next('\r', start);
    const std::size_t end = std::min(next_lf, next_cr);
    if (end == size) break;
    if (end > start) after_cr_ = false;
    const char c = data[end];
    if (c == '\n' && after_cr_ && end == start) {
      // The LF of a CRLF whose CR ended the previous read or line.
      after_cr_ = false;
      start = end + 1;
      continue;
    }
    after_cr_ = c == '\r';
    if (partial_.empty()) {
      emit(bytes.substr(start, end - start));
    } else {
      partial_.append(bytes.substr(start, end - start));
      const std::string line = std::move(partial_);
      partial_.clear();
      emit(line);
    }
    start = end + 1;
  }
  if (!stopped_ && start < size) {
    partial_.append(bytes.substr(start));
    after_cr_ = false;
  }
  return !stopped_;
}

bool SseLineSplitter::finish() {
  if (stopped_ || partial_.empty()) return !stopped_;
  const std::string line = std::move(partial_);
  partial_.clear();
  return emit(line);
}

namespace {

constexpr std::string_view kDataPrefix = "data: ";

std::string error_message(const Json& error) {
  if (error.is_object() && error.contains("message") && error["message"].is_string()) {
    return error["message"].get<std::string>();
  }
  return error.is_string() ? error.get<std::string>() : to_json_text(error);
}

// Walks a chunk through the SAX interface of the same JSON parser, so it accepts exactly the texts a
// full parse accepts, and keeps only choices[0].delta's content and thinking and the first choice's
// finish reason: the common chunk builds no document. What it cannot settle alone (an "error"
// member, tool calls or other delta members, a usage object, a member on that path given twice) is
// left to the full parse.
class DeltaScanner {
 public:
  enum class Outcome { kIgnored, kData, kNeedsFullParse };

  Outcome scan(std::string_view payload) {
    if (Json::sax_parse(payload.begin(), payload.end(), this)) {
      return root_is_object_ && (content_ || reasoning_content_ || reasoning_ || !finish_reason_.empty())
                 ? Outcome::kData
                 : Outcome::kIgnored;
    }
    if (needs_full_parse_) return Outcome::kNeedsFullParse;
    // The parser refuses invalid UTF-8 and lone surrogate escapes, which the full parse repairs first.
    const bool may_hold_surrogate =
        payload.find("\\ud") != std::string_view::npos || payload.find("\\uD") != std::string_view::npos;
    return utf8::is_valid(payload) && !may_hold_surrogate ? Outcome::kIgnored : Outcome::kNeedsFullParse;
  }

  void fill(StreamChunk& chunk) {
    fill_text_chunk(chunk, std::move(content_), std::move(reasoning_content_), std::move(reasoning_),
                    std::move(finish_reason_));
  }

  // SAX events.
  bool null() {
    value_place();
    return true;
  }
  bool boolean(bool) { return scalar(); }
  bool number_integer(Json::number_integer_t) { return scalar(); }
  bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
  bool number_float(Json::number_float_t, const std::string&) { return scalar(); }
  bool binary(Json::binary_t&) { return scalar(); }
  bool string(std::string& value) {
    switch (value_place()) {
      case Place::kContent:
        content_ = std::move(value);
        break;
      case Place::kReasoningContent:
        reasoning_content_ = std::move(value);
        break;
      case Place::kReasoning:
        reasoning_ = std::move(value);
        break;
      case Place::kFinishReason:
        finish_reason_ = std::move(value);
        break;
      case Place::kFullParse:
        return full_parse();
      default:
        break;
    }
    return true;
  }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name);
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  // Where a value sits on the way to choices[0].delta; everything off that way is kOther. kFullParse
  // marks a member whose value, unless null, only the full parse reads.
  enum class Place : std::uint8_t {
    kOther,
    kRoot,
    kChoices,
    kFirstChoice,
    kDelta,
    kContent,
    kReasoningContent,
    kReasoning,
    kFinishReason,
    kFullParse,
  };
  static constexpr int kTrackedDepth = 4;

  Place parent() const {
    return depth_ >= 1 && depth_ <= kTrackedDepth ? containers_[depth_] : Place::kOther;
  }
  Place value_place();
  bool scalar() { return value_place() == Place::kFullParse ? full_parse() : true; }
  bool full_parse() {
    needs_full_parse_ = true;
    return false;
  }
  bool open(bool is_array);
  bool close() {
    --depth_;
    return true;
  }
  // A member on the tracked way seen twice: the full parse keeps the last one, so it decides.
  bool first_time(bool& seen) {
    if (seen) return full_parse();
    seen = true;
    return true;
  }

  std::array<Place, kTrackedDepth + 1> containers_{};  // by depth, from 1
  int depth_ = 0;
  Place next_member_ = Place::kOther;
  std::size_t choices_seen_ = 0;
  bool root_is_object_ = false;
  bool seen_choices_ = false;
  bool seen_delta_ = false;
  bool seen_content_ = false;
  bool seen_reasoning_content_ = false;
  bool seen_reasoning_ = false;
  bool seen_finish_reason_ = false;
  bool needs_full_parse_ = false;
  std::optional<std::string> content_;
  std::optional<std::string> reasoning_content_;
  std::optional<std::string> reasoning_;
  std::string finish_reason_;
};

DeltaScanner::Place DeltaScanner::value_place() {
  if (depth_ == 0) return Place::kRoot;
  switch (parent()) {
    case Place::kChoices:
      return choices_seen_++ == 0 ? Place::kFirstChoice : Place::kOther;
    case Place::kRoot:
    case Place::kFirstChoice:
    case Place::kDelta:
      return std::exchange(next_member_, Place::kOther);
    default:
      return Place::kOther;
  }
}

bool DeltaScanner::open(bool is_array) {
  Place place = value_place();
  if (place == Place::kFullParse) return full_parse();
  if (place == Place::kRoot) root_is_object_ = !is_array;
  // Each place on the way must hold the right kind of container; a wrong one leads nowhere.
  const bool container_place = place == Place::kRoot || place == Place::kChoices ||
                               place == Place::kFirstChoice || place == Place::kDelta;
  if (!container_place || (place == Place::kChoices) != is_array) place = Place::kOther;
  ++depth_;
  if (depth_ <= kTrackedDepth) containers_[depth_] = place;
  return true;
}

bool DeltaScanner::key(std::string& name) {
  next_member_ = Place::kOther;
  switch (parent()) {
    case Place::kRoot:
      if (name == "error") return full_parse();
      if (name == "choices") {
        if (!first_time(seen_choices_)) return false;
        next_member_ = Place::kChoices;
      } else if (name == "usage") {
        next_member_ = Place::kFullParse;
      }
      break;
    case Place::kFirstChoice:
      if (name == "delta") {
        if (!first_time(seen_delta_)) return false;
        next_member_ = Place::kDelta;
      } else if (name == "finish_reason") {
        if (!first_time(seen_finish_reason_)) return false;
        next_member_ = Place::kFinishReason;
      } else if (name == "usage") {
        next_member_ = Place::kFullParse;
      }
      break;
    case Place::kDelta:
      if (name == "content") {
        if (!first_time(seen_content_)) return false;
        next_member_ = Place::kContent;
      } else if (name == "reasoning_content") {
        if (!first_time(seen_reasoning_content_)) return false;
        next_member_ = Place::kReasoningContent;
      } else if (name == "reasoning") {
        if (!first_time(seen_reasoning_)) return false;
        next_member_ = Place::kReasoning;
      } else if (name != "role") {
        next_member_ = Place::kFullParse;
      }
      break;
    default:
      break;
  }
  return true;
}

bool is_hex_escape(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return false;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

unsigned escape_value(std::string_view text, std::size_t pos) {
  return static_cast<unsigned>(std::stoul(std::string(text.substr(pos + 2, 4)), nullptr, 16));
}

}  // namespace

std::string with_lone_surrogates_replaced(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (std::size_t pos = 0; pos < json_text.size();) {
    if (json_text[pos] != '\\') {
      out.push_back(json_text[pos++]);
      continue;
    }
    if (!is_hex_escape(json_text, pos)) {
      out.append(json_text.substr(pos, 2));
      pos += 2;
      continue;
    }
    const unsigned unit = escape_value(json_text, pos);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && is_hex_escape(json_text, pos + 6) && escape_value(json_text, pos + 6) >= 0xDC00 &&
        escape_value(json_text, pos + 6) <= 0xDFFF) {
      out.append(json_text.substr(pos, 12));
      pos += 12;
    } else if (high || low) {
      out += "\\ufffd";
      pos += 6;
    } else {
      out.append(json_text.substr(pos, 6));
      pos += 6;
    }
  }
  return out;
}

namespace {

// Reads the payload into `result`, a chunk still as it was made.
void parse_whole_chunk(std::string_view payload, StreamChunk& result) {
  std::string text = utf8::sanitized(payload);
  Json chunk = Json::parse(text, nullptr, false);
  if (chunk.is_discarded()) chunk = Json::parse(with_lone_surrogates_replaced(text), nullptr, false);
  if (chunk.is_discarded() || !chunk.is_object()) return;
  if (const auto error = chunk.find("error"); error != chunk.end() && !error->is_null()) {
    result.kind = StreamChunk::Kind::kError;
    result.error = error_message(*error);
    return;
  }
  const auto take_usage = [&result](const Json& holder) {
    const auto usage = holder.find("usage");
    if (usage != holder.end() && usage->is_object()) result.usage = *usage;
  };
  take_usage(chunk);
  const auto choices = chunk.find("choices");
  if (choices != chunk.end() && choices->is_array() && !choices->empty() && choices->front().is_object()) {
    const Json& first = choices->front();
    take_usage(first);
    if (const auto finish = first.find("finish_reason"); finish != first.end() && finish->is_string())
      result.finish_reason = finish->get<std::string>();
    const auto delta = first.find("delta");
    if (delta != first.end() && delta->is_object()) {
      for (const auto& [name, value] : delta->items()) {
        if (name == "role" || value.is_null()) continue;
        if (name == "content") {
          // A null content (the role chunk of many servers) carries no text.
          if (value.is_string()) result.content = value.get<std::string>();
        } else if (name == "reasoning_content" || name == "reasoning") {
          if (!value.is_string() || (result.reasoning_member == "reasoning_content")) continue;
          result.reasoning = value.get<std::string>();
          // A view of the literal: `name` lives in the document, which goes at the end.
          result.reasoning_member = name == "reasoning" ? "reasoning" : "reasoning_content";
        } else if (name == "tool_calls") {
          result.tool_calls = value;
        } else {
          if (result.other_members.is_null()) result.other_members = Json::object();
          result.other_members[name] = value;
        }
      }
    }
  }
  const bool carries_something = result.content || result.reasoning || !result.finish_reason.empty() ||
                                 !result.usage.is_null() || !result.tool_calls.is_null() ||
                                 !result.other_members.is_null();
  if (carries_something) result.kind = StreamChunk::Kind::kData;
}

}  // namespace

void fill_text_chunk(StreamChunk& chunk, std::optional<std::string>&& content,
                     std::optional<std::string>&& reasoning_content, std::optional<std::string>&& reasoning,
                     std::string&& finish_reason) {
  chunk.kind = StreamChunk::Kind::kData;
  chunk.content = std::move(content);
  if (reasoning_content) {
    chunk.reasoning = std::move(reasoning_content);
    chunk.reasoning_member = "reasoning_content";
  } else if (reasoning) {
    chunk.reasoning = std::move(reasoning);
    chunk.reasoning_member = "reasoning";
  }
  chunk.finish_reason = std::move(finish_reason);
}

namespace {

// Reads the line into `chunk`, a chunk as made. `scan` reads the common chunk into it, or says it
// cannot and leaves it as it was.
template <typename Scan>
void parse_chunk_line(std::string_view line, Scan&& scan, StreamChunk& chunk) {
  if (!line.starts_with(kDataPrefix)) return;
  const std::string_view payload = line.substr(kDataPrefix.size());
  if (payload == "[DONE]") {
    chunk.kind = StreamChunk::Kind::kDone;
    return;
  }
  // Nearly every chunk: read in one pass, nested far less deep than the limit.
  if (scan(payload, chunk)) return;
  if (nests_deeper_than(payload, kMaxReplyNesting)) {
    chunk.kind = StreamChunk::Kind::kError;
    chunk.error = too_deep_reason();
    return;
  }
  DeltaScanner scanner;
  switch (scanner.scan(payload)) {
    case DeltaScanner::Outcome::kIgnored:
      break;
    case DeltaScanner::Outcome::kData:
      scanner.fill(chunk);
      break;
    case DeltaScanner::Outcome::kNeedsFullParse:
      parse_whole_chunk(payload, chunk);
      break;
  }
}

}  // namespace

void StreamChunk::clear() {
  kind = Kind::kIgnored;
  content.reset();
  reasoning.reset();
  reasoning_member = {};
  finish_reason.clear();
  if (!usage.is_null()) usage = nullptr;
  if (!tool_calls.is_null()) tool_calls = nullptr;
  if (!other_members.is_null()) other_members = nullptr;
  error.clear();
}

StreamChunk parse_stream_chunk(std::string_view line) {
  StreamChunk chunk;
  parse_chunk_line(
      line, [](std::string_view payload, StreamChunk& into) { return scan_common_chunk(payload, into); },
      chunk);
  return chunk;
}

void parse_stream_chunk(std::string_view line, ChunkScanner& scanner, StreamChunk& chunk) {
  chunk.clear();
  parse_chunk_line(
      line, [&scanner](std::string_view payload, StreamChunk& into) { return scanner.scan(payload, into); },
      chunk);
}

StreamEvent parse_stream_line(std::string_view line) {
  StreamChunk chunk = parse_stream_chunk(line);
  switch (chunk.kind) {
    case StreamChunk::Kind::kDone:
      return {StreamEvent::Kind::kDone, {}};
    case StreamChunk::Kind::kError:
      return {StreamEvent::Kind::kError, std::move(chunk.error)};
    case StreamChunk::Kind::kData:
      if (chunk.content) return {StreamEvent::Kind::kPiece, std::move(*chunk.content)};
      break;
    case StreamChunk::Kind::kIgnored:
      break;
  }
  return {};
}

}  // namespace quorvel
