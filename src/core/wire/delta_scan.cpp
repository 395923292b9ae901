#include "core/wire/delta_scan.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "core/util/utf8.h"

namespace quorvel {

namespace {

// What a byte inside a JSON string means to the scanner.
enum ByteClass : std::uint8_t {
  kPlain,      // taken as it is
  kQuote,      // ends the string
  kBackslash,  // begins an escape
  kRefused,    // a control character, or a byte no UTF-8 sequence begins with
  kLead2,      // C2..DF: one continuation byte follows
  kLead3,      // E0..EF: two follow
  kLead4,      // F0..F4: three follow
};

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (int byte = 0; byte < 256; ++byte) {
    std::uint8_t value = kPlain;
    if (byte < 0x20 || (byte >= 0x80 && byte <= 0xC1) || byte >= 0xF5) value = kRefused;
    if (byte >= 0xC2 && byte <= 0xDF) value = kLead2;
    if (byte >= 0xE0 && byte <= 0xEF) value = kLead3;
    if (byte >= 0xF0 && byte <= 0xF4) value = kLead4;
    if (byte == '"') value = kQuote;
    if (byte == '\\') value = kBackslash;
    classes[static_cast<std::size_t>(byte)] = value;
  }
  return classes;
}

constexpr std::array<std::uint8_t, 256> kByteClasses = make_byte_classes();

// Deeper than this a payload is no common chunk; the JSON library's reading decides.
constexpr int kMaxDepth = 32;
// Longer numbers could overflow a double, which the JSON library refuses.
constexpr std::size_t kMaxNumberLength = 64;

// Of eight bytes read as a little-endian word, those that end a plain run (a quote, a backslash, a
// control character, a byte beyond ASCII) have their high bit set in the result. Only the lowest
// marked byte is sure to be one (a borrow may mark bytes above it), which is the one wanted: the
// first byte that is not plain. Strings are mostly short and plain, and are passed a word at a time.
std::uint64_t special_bytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighBits;
  return zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\')) | below_space |
         (word & kHighBits);
}

// Whether a string's text decodes to itself as the scanner reads it: no quote, backslash or control
// character, and well-formed UTF-8 (nothing overlong, no surrogates, nothing past U+10FFFF).
bool reads_as_itself(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
  const char* at = text.data();
  const char* const end = at + text.size();
  bool beyond_ascii = false;
  for (; end - at >= 8; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    // A byte beyond ASCII may mark its neighbours in the sums below; it sends the text to the byte
    // loop, which decides exactly.
    if ((word & kHighBits) != 0) {
      beyond_ascii = true;
      break;
    }
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighBits;
    if ((zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\')) | below_space) != 0)
      return false;
  }
  if (!beyond_ascii && at == end) return true;
  while (at != end) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == '"' || byte == '\\') return false;
      ++at;
      continue;
    }
    std::ptrdiff_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if ((byte & 0xF0) == 0xE0) {  // first: Chinese text is three-byte characters
      length = 3;
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end - at < length) return false;
    const auto second = static_cast<unsigned char>(at[1]);
    if (second < low || second > high) return false;
    for (std::ptrdiff_t i = 2; i < length; ++i) {
      if ((static_cast<unsigned char>(at[i]) & 0xC0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A one-pass reader of the payload. Every function returns false when the payload is not one the
// scanner settles: it then stops, and the caller reads the payload the slow way.
class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()) {}

  // Reads the payload into `chunk`; false, and `chunk` untouched, when it cannot settle it.
  bool chunk(StreamChunk& chunk) {
    skip_space();
    if (!root_object()) return false;
    skip_space();
    if (at_ != end_) return false;
    const bool has_reasoning = reasoning_content_ || reasoning_;
    if (!content_ && !has_reasoning && finish_reason_.empty()) return true;
    fill_text_chunk(chunk, std::move(content_), std::move(reasoning_content_), std::move(reasoning_),
                    std::move(finish_reason_));
    return true;
  }

  // The payload's frame, after it was settled: held when the payload had exactly one text piece.
  void frame(PieceFrame& frame) const {
    frame.held = pieces_read_ == 1;
    if (!frame.held) return;
    frame.before.assign(begin_, piece_begin_);
    frame.after.assign(piece_end_, end_);
  }
  // The member of the one text piece, for the frame.
  ChunkScanner::Slot piece_slot() const { return piece_slot_; }

  // A Messages API content_block_delta of a text or thinking piece, as the JSON library reads it.
  bool messages_piece(MessagesPiece& out) {
    skip_space();
    if (!take('{')) return false;
    bool seen_type = false;
    bool seen_index = false;
    bool seen_delta = false;
    std::optional<std::string> delta_type;
    const bool read = members([&](std::string_view name) {
      if (name == "type") {
        std::optional<std::string> type;
        return !std::exchange(seen_type, true) && string_value(type) && *type == "content_block_delta";
      }
      if (name == "index") return !std::exchange(seen_index, true) && integer(out.index);
      if (name != "delta" || std::exchange(seen_delta, true) || !take('{')) return false;
      return members([&](std::string_view member) {
        if (member == "type") return !delta_type && string_value(delta_type);
        if (member != "text" && member != "thinking") return false;
        if (pieces_read_ != 0) return false;
        out.thinking = member == "thinking";
        std::optional<std::string> text;
        if (!piece_string(text, Slot::kContent)) return false;
        out.text = std::move(*text);
        return true;
      });
    });
    skip_space();
    if (!read || at_ != end_ || !seen_type || !seen_index || pieces_read_ != 1 || !delta_type) return false;
    return *delta_type == (out.thinking ? "thinking_delta" : "text_delta");
  }

  // A string whose opening quote stands just before the text, then exactly `after` to the end.
  bool string_then(std::string& out, std::string_view after) {
    return string_rest(&out) && std::string_view(at_, static_cast<std::size_t>(end_ - at_)) == after;
  }

 private:
  using Slot = ChunkScanner::Slot;

  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  bool take(char c) {
    skip_space();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  // A member name, unescaped: an escaped one could spell a member the scanner looks for.
  bool key(std::string_view& name) {
    if (!take('"')) return false;
    const char* start = at_;
    escaped_ = false;
    if (!string_rest(nullptr) || escaped_) return false;
    name = std::string_view(start, static_cast<std::size_t>(at_ - 1 - start));
    return take(':');
  }

  // Reads the members of an object whose '{' was read, handing each name to `member`, which reads
  // its value.
  template <typename Member>
  bool members(Member&& member) {
    if (take('}')) return true;
    for (;;) {
      std::string_view name;
      if (!key(name) || !member(name)) return false;
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool root_object() {
    if (!take('{')) return false;
    bool seen_choices = false;
    return members([&](std::string_view name) {
      if (name == "error") return false;
      if (name == "usage") return null_value();
      if (name != "choices") return skip_value(1);
      if (std::exchange(seen_choices, true) || !take('[')) return false;
      if (take(']')) return true;
      if (!take('{') || !first_choice()) return false;
      while (take(',')) {
        if (!skip_value(2)) return false;
      }
      return take(']');
    });
  }

  bool first_choice() {
    bool seen_delta = false;
    bool seen_finish = false;
    return members([&](std::string_view name) {
      if (name == "usage") return null_value();
      if (name == "finish_reason") {
        if (std::exchange(seen_finish, true)) return false;
        if (null_value()) return true;
        std::optional<std::string> reason;
        if (!string_value(reason)) return false;
        finish_reason_ = std::move(*reason);
        return true;
      }
      if (name != "delta") return skip_value(3);
      if (std::exchange(seen_delta, true) || !take('{')) return false;
      return delta();
    });
  }

  bool delta() {
    bool seen_content = false;
    bool seen_reasoning_content = false;
    bool seen_reasoning = false;
    return members([&](std::string_view name) {
      if (name == "role") return skip_value(4);
      if (name == "content") return piece(seen_content, content_, Slot::kContent);
      if (name == "reasoning_content")
        return piece(seen_reasoning_content, reasoning_content_, Slot::kReasoningContent);
      if (name == "reasoning") return piece(seen_reasoning, reasoning_, Slot::kReasoning);
      // Tool calls and every other member are for the JSON library; a null one carries nothing.
      return null_value();
    });
  }

  // A text member of the delta: a string, or null for none.
  bool piece(bool& seen, std::optional<std::string>& out, Slot slot) {
    if (std::exchange(seen, true)) return false;
    return null_value() || piece_string(out, slot);
  }

  // A text piece's string, whose place is kept for the frame.
  bool piece_string(std::optional<std::string>& out, Slot slot) {
    if (!take('"')) return false;
    const char* const begin = at_;
    out.emplace();
    if (!string_rest(&*out)) return false;
    ++pieces_read_;
    piece_begin_ = begin;
    piece_end_ = at_;
    piece_slot_ = slot;
    return true;
  }

  bool null_value() {
    skip_space();
    if (end_ - at_ < 4 || std::string_view(at_, 4) != "null") return false;
    at_ += 4;
    return true;
  }

  bool string_value(std::optional<std::string>& out) {
    if (!take('"')) return false;
    out.emplace();
    return string_rest(&*out);
  }

  // The rest of a string after its opening quote; the decoded text goes to `out` when given.
  bool string_rest(std::string* out) {
    const char* run = at_;
    while (at_ != end_) {
      if constexpr (std::endian::native == std::endian::little) {
        while (end_ - at_ >= 8) {
          std::uint64_t word = 0;
          std::memcpy(&word, at_, sizeof word);
          const std::uint64_t special = special_bytes(word);
          if (special == 0) {
            at_ += 8;
            continue;
          }
          at_ += std::countr_zero(special) / 8;
          break;
        }
        if (at_ == end_) break;
      }
      switch (kByteClasses[static_cast<unsigned char>(*at_)]) {
        case kPlain:
          ++at_;
          continue;
        case kQuote:
          if (out != nullptr) out->append(run, at_);
          ++at_;
          return true;
        case kBackslash:
          escaped_ = true;
          if (out != nullptr) out->append(run, at_);
          if (!escape(out)) return false;
          run = at_;
          continue;
        case kLead2:
          if (!continuation(1, 0x80, 0xBF)) return false;
          continue;
        case kLead3:
          // Chinese text is runs of three-byte characters: checked here one after the other.
          do {
            if (!lead3()) return false;
          } while (at_ != end_ && kByteClasses[static_cast<unsigned char>(*at_)] == kLead3);
          continue;
        case kLead4:
          if (!lead4()) return false;
          continue;
        default:
          return false;
      }
    }
    return false;
  }

  // The lead byte at at_ and `count` continuation bytes, the first within [low, high].
  bool continuation(std::ptrdiff_t count, unsigned low, unsigned high) {
    if (end_ - at_ <= count) return false;
    const auto first = static_cast<unsigned char>(at_[1]);
    if (first < low || first > high) return false;
    for (std::ptrdiff_t i = 2; i <= count; ++i) {
      if ((static_cast<unsigned char>(at_[i]) & 0xC0) != 0x80) return false;
    }
    at_ += count + 1;
    return true;
  }

  // No overlong forms and no surrogates encoded as UTF-8.
  bool lead3() {
    if (end_ - at_ < 3) return false;
    const auto lead = static_cast<unsigned char>(at_[0]);
    const auto second = static_cast<unsigned char>(at_[1]);
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    if (second < low || second > high || (static_cast<unsigned char>(at_[2]) & 0xC0) != 0x80) return false;
    at_ += 3;
    return true;
  }

  // Nothing overlong, nothing past U+10FFFF.
  bool lead4() {
    const auto lead = static_cast<unsigned char>(*at_);
    if (lead == 0xF0) return continuation(3, 0x90, 0xBF);
    if (lead == 0xF4) return continuation(3, 0x80, 0x8F);
    return continuation(3, 0x80, 0xBF);
  }

  bool escape(std::string* out) {
    if (end_ - at_ < 2) return false;
    const char kind = at_[1];
    at_ += 2;
    char plain = 0;
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        plain = kind;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        return unicode_escape(out);
      default:
        return false;
    }
    if (out != nullptr) out->push_back(plain);
    return true;
  }

  bool hex4(unsigned& unit) {
    if (end_ - at_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(at_[i]);
      if (digit < 0) return false;
      unit = unit * 16 + static_cast<unsigned>(digit);
    }
    at_ += 4;
    return true;
  }

  // A \u escape whose "\u" was read. A surrogate must pair with the next escape; a lone one is
  // repaired by the slow reading.
  bool unicode_escape(std::string* out) {
    unsigned unit = 0;
    if (!hex4(unit)) return false;
    char32_t code_point = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = 0;
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
      at_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out != nullptr) utf8::append(*out, code_point);
    return true;
  }

  bool number() {
    const char* start = at_;
    if (at_ != end_ && *at_ == '-') ++at_;
    if (at_ == end_) return false;
    if (*at_ == '0') {
      ++at_;
    } else if (*at_ >= '1' && *at_ <= '9') {
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    } else {
      return false;
    }
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      const char* digits = at_;
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
      if (at_ == digits) return false;
    }
    // Exponents may overflow; the JSON library decides those.
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) return false;
    return static_cast<std::size_t>(at_ - start) <= kMaxNumberLength;
  }

  // An integer as the JSON library reads one into a signed 64-bit number: no fraction, no exponent
  // (a float there), short enough never to overflow.
  bool integer(long long& value) {
    skip_space();
    const bool negative = at_ != end_ && *at_ == '-';
    if (negative) ++at_;
    const char* const digits = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    const auto count = at_ - digits;
    if (count == 0 || count > 18 || (count > 1 && *digits == '0')) return false;
    if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
    value = 0;
    for (const char* digit = digits; digit != at_; ++digit) value = value * 10 + (*digit - '0');
    if (negative) value = -value;
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
      return false;
    at_ += word.size();
    return true;
  }

  // Checks and skips any value; `depth` counts the containers it stands in.
  bool skip_value(int depth) {
    skip_space();
    if (at_ == end_) return false;
    switch (*at_) {
      case '"':
        ++at_;
        return string_rest(nullptr);
      case '{':
        ++at_;
        if (depth >= kMaxDepth) return false;
        return members([&](std::string_view) { return skip_value(depth + 1); });
      case '[':
        ++at_;
        if (depth >= kMaxDepth) return false;
        if (take(']')) return true;
        for (;;) {
          if (!skip_value(depth + 1)) return false;
          if (take(']')) return true;
          if (!take(',')) return false;
        }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  const char* const begin_;
  const char* at_;
  const char* end_;
  bool escaped_ = false;  // whether the string last read held an escape
  int pieces_read_ = 0;
  const char* piece_begin_ = nullptr;  // the first byte of the piece's text, after its quote
  const char* piece_end_ = nullptr;    // just after its closing quote
  Slot piece_slot_ = Slot::kContent;
  std::optional<std::string> content_;
  std::optional<std::string> reasoning_content_;
  std::optional<std::string> reasoning_;
  std::string finish_reason_;
};

}  // namespace

bool scan_common_chunk(std::string_view payload, StreamChunk& chunk) {
  return Scanner(payload).chunk(chunk);
}

std::optional<StreamChunk> scan_common_chunk(std::string_view payload) {
  StreamChunk chunk;
  if (!scan_common_chunk(payload, chunk)) return std::nullopt;
  return chunk;
}

bool PieceFrame::read(std::string_view payload, std::string& piece) const {
  if (!held || payload.size() <= before.size() + after.size() || !payload.starts_with(before) ||
      !payload.ends_with(after))
    return false;
  // Most pieces hold no escape: then the quote before the frame's tail closes them, and their text
  // is the piece.
  const std::size_t quote = payload.size() - after.size() - 1;
  const std::string_view text = payload.substr(before.size(), quote - before.size());
  if (payload[quote] == '"' && reads_as_itself(text)) {
    piece.assign(text);
    return true;
  }
  return Scanner(payload.substr(before.size())).string_then(piece, after);
}

bool ChunkScanner::scan(std::string_view payload, StreamChunk& chunk) {
  if (std::string piece; frame_.read(payload, piece)) {
    chunk.kind = StreamChunk::Kind::kData;
    switch (slot_) {
      case Slot::kContent:
        chunk.content = std::move(piece);
        break;
      case Slot::kReasoningContent:
        chunk.reasoning = std::move(piece);
        chunk.reasoning_member = "reasoning_content";
        break;
      case Slot::kReasoning:
        chunk.reasoning = std::move(piece);
        chunk.reasoning_member = "reasoning";
        break;
    }
    chunk.finish_reason = finish_reason_;
    return true;
  }
  Scanner scanner(payload);
  if (!scanner.chunk(chunk)) return false;
  scanner.frame(frame_);
  slot_ = scanner.piece_slot();
  finish_reason_ = chunk.finish_reason;
  return true;
}

std::optional<MessagesPiece> scan_messages_piece(std::string_view payload) {
  MessagesPiece piece;
  if (!Scanner(payload).messages_piece(piece)) return std::nullopt;
  return piece;
}

std::optional<MessagesPiece> MessagesPieceScanner::scan(std::string_view payload) {
  MessagesPiece piece;
  if (frame_.read(payload, piece.text)) {
    piece.index = index_;
    piece.thinking = thinking_;
    return piece;
  }
  Scanner scanner(payload);
  if (!scanner.messages_piece(piece)) return std::nullopt;
  scanner.frame(frame_);
  index_ = piece.index;
  thinking_ = piece.thinking;
  return piece;
}

}  // namespace quorvel
