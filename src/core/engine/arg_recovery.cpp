#include "core/engine/arg_recovery.h"

#include <re2/re2.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/number_text.h"
#include "core/util/ascii.h"
#include "core/util/decimal_digits.h"
#include "core/util/ordered_object_builder.h"
#include "core/util/utf8.h"
#include "core/wire/strict_json.h"

namespace quorvel {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The model's patterns were written for Python, whose \s and \d cover Unicode white space and
// decimal digits; RE2's cover ASCII only, so both are spelled out.
constexpr std::string_view kWhiteSpace =
    R"re([\t\n\x{0b}\f\r\x{1c}-\x{20}\x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000}])re";

void append_code_point_escape(std::string& pattern, char32_t code_point) {
  char digits[8];
  const auto end =
      std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(code_point), 16).ptr;
  pattern += "\\x{";
  pattern.append(digits, end);
  pattern += '}';
}

// Built by appending only: GCC 12 warns falsely (-Wrestrict) about operator+ chains on temporaries.
std::string key_and(std::string_view value_pattern) {
  std::string pattern = R"re("([^"]+)":)re";
  pattern += kWhiteSpace;
  pattern += '*';
  pattern += value_pattern;
  return pattern;
}

std::string decimal_digits_group() {
  std::string group = "([";
  for (const char32_t zero : decimal_digits::zeros()) {
    append_code_point_escape(group, zero);
    group += '-';
    append_code_point_escape(group, zero + 9);
  }
  group += "]+)";
  return group;
}

const RE2& quoted_value_pattern() {
  static const RE2 kPattern(key_and(R"re("([^"]*)")re"));
  return kPattern;
}

const RE2& digits_value_pattern() {
  static const RE2 kPattern(key_and(decimal_digits_group()));
  return kPattern;
}

const RE2& boolean_value_pattern() {
  static const RE2 kPattern(key_and("(true|false)"));
  return kPattern;
}

// Each match of `pattern` from left to right, without overlap: on_match(whole, key, value).
template <class OnMatch>
void for_each_pair(const RE2& pattern, std::string_view text, OnMatch on_match) {
  // Every pattern needs a closing quote right before a colon: without one, a search of a long text
  // would be wasted.
  if (text.find("\":") == std::string_view::npos) return;
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[3];
  std::size_t pos = 0;
  while (pos < text.size() && pattern.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 3)) {
    on_match(std::string_view(groups[0].data(), groups[0].size()),
             std::string_view(groups[1].data(), groups[1].size()),
             std::string_view(groups[2].data(), groups[2].size()));
    pos = static_cast<std::size_t>(groups[0].data() + groups[0].size() - text.data());
  }
}

// `control` becomes backslash + `letter`, except where a backslash stands directly before it.
std::string escape_unescaped(std::string_view text, char control, char letter) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == control && (i == 0 || text[i - 1] != '\\')) {
      out.push_back('\\');
      out.push_back(letter);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Three passes, each over the result of the one before, as the repair has always worked.
std::string repaired_value(std::string_view value) {
  const std::string line_feeds = escape_unescaped(value, '\n', 'n');
  const std::string carriage_returns = escape_unescaped(line_feeds, '\r', 'r');
  return escape_unescaped(carriage_returns, '\t', 't');
}

// Digit-only texts become integers (any Unicode decimal digits), "true"/"false" in any case
// booleans; everything else stays text.
Json converted_value(std::string_view text) {
  std::string ascii_digits;
  ascii_digits.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const int digit = decimal_digits::value_of(utf8::decode_next(text, pos));
    if (digit < 0) {
      ascii_digits.clear();
      break;
    }
    ascii_digits.push_back(static_cast<char>('0' + digit));
  }
  if (!ascii_digits.empty()) return integer_json(ascii_digits, false);
  if (ascii_iequals(text, "true")) return true;
  if (ascii_iequals(text, "false")) return false;
  return std::string(text);
}

void emit(const LogCallback& log, const std::string& message, const char* level) {
  if (log) log(message, level);
}

}  // namespace

namespace {

// The text as _fix_json_string repairs it, or nullopt when the repair leaves it as it is (most texts
// hold no pair to repair; copying and comparing megabytes for them would be wasted).
std::optional<std::string> repaired_json_text(std::string_view text) {
  const bool has_byte_order_mark = text.starts_with(kByteOrderMark);
  if (has_byte_order_mark) text.remove_prefix(kByteOrderMark.size());
  std::string out;
  std::size_t copied = 0;
  for_each_pair(
      quoted_value_pattern(), text,
      [&](std::string_view whole, std::string_view key, std::string_view value) {
        if (out.empty()) out.reserve(text.size() + text.size() / 8);
        out.append(text.substr(copied, static_cast<std::size_t>(whole.data() - text.data()) - copied));
        out += '"';
        out += key;
        out += "\": \"";
        out += repaired_value(value);
        out += '"';
        copied = static_cast<std::size_t>(whole.data() + whole.size() - text.data());
      });
  if (copied == 0) {
    if (!has_byte_order_mark) return std::nullopt;
    return std::string(text);
  }
  out.append(text.substr(copied));
  if (!has_byte_order_mark && out == text) return std::nullopt;
  return out;
}

}  // namespace

std::string _fix_json_string(const std::string& json_str) {
  std::optional<std::string> repaired = repaired_json_text(json_str);
  return repaired ? std::move(*repaired) : json_str;
}

Json _parse_args_fallback(const std::string& raw_args) {
  std::vector<OrderedObjectBuilder::Member> pairs;
  const auto store = [&pairs](std::string_view /*whole*/, std::string_view key, std::string_view value) {
    pairs.emplace_back(std::string(key), converted_value(value));
  };
  for_each_pair(quoted_value_pattern(), raw_args, store);
  for_each_pair(digits_value_pattern(), raw_args, store);
  for_each_pair(boolean_value_pattern(), raw_args, store);
  OrderedObjectBuilder args;
  args.set_all(std::move(pairs));
  return args.take();
}

RecoveredArgs recover_arguments(const std::string& raw_args, const LogCallback& log) {
  StrictJsonResult first = parse_strict_json(raw_args);
  if (first.value) return {std::move(first.value), {}};
  emit(log, "⚠️ JSON解析失败: " + first.error + "，尝试修复...", level::kWarning);

  const std::optional<std::string> repaired = repaired_json_text(raw_args);
  const std::string_view fixed_args = repaired ? std::string_view(*repaired) : std::string_view(raw_args);
  // Text the repair left alone fails the same way again; a second parse of megabytes would be wasted.
  StrictJsonResult second =
      repaired ? parse_strict_json(*repaired) : StrictJsonResult{std::nullopt, first.error};
  if (second.value) {
    emit(log, "✅ JSON修复成功", level::kSuccess);
    return {std::move(second.value), {}};
  }
  emit(log, "⚠️ JSON修复后仍失败: " + second.error + "，尝试备用解析方法...", level::kWarning);

  if (std::optional<Json> literal = parse_relaxed_literal(fixed_args)) {
    emit(log, "✅ 使用备用方法解析成功", level::kSuccess);
    return {std::move(literal), {}};
  }

  Json args = _parse_args_fallback(raw_args);
  if (!args.empty()) return {std::move(args), {}};
  return {std::nullopt, std::move(first.error)};
}

}  // namespace quorvel
