#include "core/wire/strict_json.h"

#include <string_view>
#include <utility>
#include <vector>

#include "core/util/ordered_object_builder.h"
#include "core/util/utf8.h"
#include "core/wire/plain_json.h"
#include "core/wire/strict_json_scanner.h"

namespace quorvel {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kByteOrderMarkError =
    "parse error at line 1, column 1: unexpected byte order mark U+FEFF";
// The parser quotes the whole token it was reading; an unterminated text makes that megabytes long.
constexpr std::size_t kShownTokenLength = 40;

std::string shortened_token(const std::string& token) {
  std::string head = utf8::first_code_points(token, kShownTokenLength);
  if (head.size() < token.size()) head += "...";
  return head;
}

// "[json.exception.parse_error.101] parse error at line 1, column 3: ...; last read: '<token>'" without
// the exception id and with the token cut short; works on views, as the token can be megabytes long.
std::string describe_parse_error(std::string_view what, const std::string& last_token) {
  if (what.starts_with("[json.exception.")) {
    const std::size_t id_end = what.find("] ");
    if (id_end != std::string_view::npos) what.remove_prefix(id_end + 2);
  }
  constexpr std::string_view kLastRead = "last read: '";
  const std::size_t last_read = what.find(kLastRead);
  if (last_read == std::string_view::npos) return utf8::sanitized(what);
  const std::size_t token_start = last_read + kLastRead.size();
  if (!what.substr(token_start).starts_with(last_token)) return utf8::sanitized(what);
  std::string message(what.substr(0, token_start));
  message += shortened_token(last_token);
  message += what.substr(token_start + last_token.size());
  return utf8::sanitized(message);
}

// Builds the document from parser events; objects go through OrderedObjectBuilder so that many
// members stay linear, and the nesting depth is bounded.
class OrderedDocumentBuilder final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }

  bool start_object(std::size_t /*size*/) override { return open(true); }
  bool key(string_t& key) override {
    frames_.back().key = std::move(key);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*size*/) override { return open(false); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& last_token,
                   const Json::exception& error) override {
    error_ = describe_parse_error(error.what(), last_token);
    return false;
  }

  StrictJsonResult result(bool parsed) {
    if (parsed) return {std::move(root_), {}};
    return {std::nullopt, std::move(error_)};
  }

 private:
  struct Frame {
    bool is_object = false;
    Json array;
    OrderedObjectBuilder object;
    std::string key;
  };

  bool add(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
    } else if (Frame& top = frames_.back(); top.is_object) {
      top.object.set(std::move(top.key), std::move(value));
    } else {
      top.array.push_back(std::move(value));
    }
    return true;
  }

  bool open(bool is_object) {
    if (frames_.size() >= kMaxJsonNesting) {
      error_ = "parse error: nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels";
      return false;
    }
    Frame& frame = frames_.emplace_back();
    frame.is_object = is_object;
    if (!is_object) frame.array = Json::array();
    return true;
  }

  bool close() {
    Frame& top = frames_.back();
    Json value = top.is_object ? top.object.take() : std::move(top.array);
    frames_.pop_back();
    return add(std::move(value));
  }

  std::vector<Frame> frames_;
  Json root_;
  std::string error_;
};

}  // namespace

StrictJsonResult parse_strict_json(std::string_view text) {
  if (std::optional<Json> plain = parse_plain_json(text)) return {std::move(plain), {}};
  // The scanner settles every invalid text without the library's costly error path; what it passes
  // the library builds.
  if (std::optional<std::string> error = find_strict_json_error(text))
    return {std::nullopt, std::move(*error)};
  return parse_strict_json_by_library(text);
}

StrictJsonResult parse_strict_json_by_library(std::string_view text) {
  // The JSON library skips a leading byte order mark; strict JSON text does not allow one.
  if (text.starts_with(kByteOrderMark)) return {std::nullopt, std::string(kByteOrderMarkError)};
  OrderedDocumentBuilder builder;
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  return builder.result(parsed);
}

}  // namespace quorvel
