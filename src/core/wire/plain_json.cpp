#include "core/wire/plain_json.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "core/util/utf8.h"

namespace quorvel {

namespace {

constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxDigits = 18;
// Finding a repeated key looks through the members so far: a larger object goes to the library's
// builder, which stays linear.
constexpr std::size_t kMaxMembers = 64;
constexpr std::size_t kUsualMembers = 8;

class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : text_(text) {}

  std::optional<Json> document() {
    Json value;
    if (!read_value(value, 0)) return std::nullopt;
    skip_space();
    if (at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  bool take(char wanted) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == wanted) {
      ++at_;
      return true;
    }
    return false;
  }

  bool read_value(Json& out, int depth) {
    skip_space();
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{':
        return depth < kMaxDepth && read_object(out, depth + 1);
      case '[':
        return depth < kMaxDepth && read_array(out, depth + 1);
      case '"': {
        std::string text;
        if (!read_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        return read_word("true", out, Json(true));
      case 'f':
        return read_word("false", out, Json(false));
      case 'n':
        return read_word("null", out, Json(nullptr));
      default:
        return read_integer(out);
    }
  }

  bool read_word(std::string_view word, Json& out, Json value) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    out = std::move(value);
    return true;
  }

  bool read_object(Json& out, int depth) {
    ++at_;
    out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    if (take('}')) return true;
    // Room for a reply's usual objects at once: growing moves each member, and a key, being const,
    // is copied.
    members.reserve(kUsualMembers);
    do {
      skip_space();
      if (at_ >= text_.size() || text_[at_] != '"') return false;
      std::string key;
      if (!read_string(key) || !take(':')) return false;
      // A repeated key's value goes where the first one stood.
      auto slot = std::find_if(members.begin(), members.end(),
                               [&key](const auto& member) { return member.first == key; });
      if (slot == members.end()) {
        if (members.size() == kMaxMembers) return false;
        members.emplace_back(std::move(key), nullptr);
        slot = std::prev(members.end());
      }
      if (!read_value(slot->second, depth)) return false;
    } while (take(','));
    return take('}');
  }

  bool read_array(Json& out, int depth) {
    ++at_;
    out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    if (take(']')) return true;
    do {
      if (!read_value(items.emplace_back(), depth)) return false;
    } while (take(','));
    return take(']');
  }

  bool read_integer(Json& out) {
    const bool negative = text_[at_] == '-';
    std::size_t digits_start = at_ + (negative ? 1 : 0);
    std::size_t end = digits_start;
    while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
    const std::size_t digits = end - digits_start;
    if (digits == 0 || digits > kMaxDigits) return false;
    // A leading zero before another digit is an error the library words; a fraction or an exponent
    // is a float it reads.
    if (text_[digits_start] == '0' && digits > 1) return false;
    if (end < text_.size() && (text_[end] == '.' || text_[end] == 'e' || text_[end] == 'E')) return false;
    std::uint64_t value = 0;
    for (; digits_start < end; ++digits_start)
      value = value * 10 + static_cast<std::uint64_t>(text_[digits_start] - '0');
    at_ = end;
    if (negative) {
      out = -static_cast<std::int64_t>(value);
    } else {
      out = value;
    }
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool read_escape(std::string& out) {
    if (++at_ >= text_.size()) return false;
    const char kind = text_[at_++];
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        out += kind;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    if (text_.size() - at_ < 4) return false;
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[at_++]);
      if (digit < 0) return false;
      code = code * 16 + static_cast<unsigned>(digit);
    }
    // Surrogates, paired or lone, are left to the library and its own errors.
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0U | (code >> 6U));
      out += static_cast<char>(0x80U | (code & 0x3FU));
    } else {
      out += static_cast<char>(0xE0U | (code >> 12U));
      out += static_cast<char>(0x80U | ((code >> 6U) & 0x3FU));
      out += static_cast<char>(0x80U | (code & 0x3FU));
    }
    return true;
  }

  bool read_string(std::string& out) {
    ++at_;
    while (at_ < text_.size()) {
      // Plain bytes go over in runs.
      std::size_t run = at_;
      while (run < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(text_.data() + at_, run - at_);
      at_ = run;
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        if (!read_escape(out)) return false;
      } else if (c < 0x20) {
        return false;
      } else {
        const std::size_t length = utf8::multibyte_length(text_.substr(at_));
        if (length == 0) return false;
        out.append(text_.data() + at_, length);
        at_ += length;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<Json> parse_plain_json(std::string_view text) {
  return PlainReader(text).document();
}

}  // namespace quorvel
