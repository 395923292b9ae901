/*
 * Renders JSON values as Python literal text. python_repr walks a value recursively, passing
 * strings and object keys to python_quote and doubles to python_float_repr. python_str bypasses
 * this only for a string at the top, so strings inside a list or object still come out quoted.
 * Quoting decodes the text one code point at a time and escapes each on its own, with a sorted
 * range table deciding what is printable.
 */
#include "core/util/python_repr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

#include "core/util/utf8.h"

namespace quorvel {

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint ranges of the characters Python's str.isprintable() rejects.
constexpr CodePointRange kNonPrintable[] = {
#include "core/util/unicode_printable_table.inc"
};

// Finds the first range that starts after c. As the ranges are sorted and disjoint, only the one
// just before it can contain c, so a single comparison with that range's end settles the answer.
bool is_printable(char32_t c) {
  const auto* after =
      std::upper_bound(std::begin(kNonPrintable), std::end(kNonPrintable), c,
                       [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return after == std::begin(kNonPrintable) || c > std::prev(after)->last;
}

void append_escaped(std::string& out, char32_t c, char quote) {
  char buffer[16];
  switch (c) {
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  // Only the quote that surrounds the text needs a backslash; the other kind goes on to the
  // printable check.
  if (c == static_cast<char32_t>(quote)) {
    out.push_back('\\');
    out.push_back(quote);
    return;
  }
  if (is_printable(c)) {
    utf8::append(out, c);
    return;
  }
  if (c < 0x100) {
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
  } else if (c < 0x10000) {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
  } else {
    std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(c));
  }
  out += buffer;
}

}  // namespace

std::string python_quote(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // A text with both kinds of quote gets single quotes outside and escaped single quotes inside.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  for (std::size_t pos = 0; pos < text.size();) append_escaped(out, utf8::decode_next(text, pos), quote);
  out.push_back(quote);
  return out;
}

std::string python_float_repr(double value) {
  // NaN and the infinities have no digits or exponent, so they must return before the parsing
  // below.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. The
  // rest of the function only rearranges those digits and never rounds.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string scientific(buffer, result.ptr);
  // scientific is [-]d[.ddd]e±XX: split into sign, digits and decimal exponent.
  const bool negative = scientific[0] == '-';
  const std::size_t e_pos = scientific.find('e');
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < e_pos; ++i) {
    if (scientific[i] != '.') digits.push_back(scientific[i]);
  }
  const int exponent = std::stoi(scientific.substr(e_pos + 1));
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about operator+ chains here.
  std::string out = negative ? "-" : "";
  // 1e16 has exponent 16 and becomes 1e+16, while 0.0001 has exponent -4 and stays in positional
  // form.
  if (exponent < -4 || exponent >= 16) {
    out.append(digits, 0, 1);
    // A single digit gets no point, as in 1e-05.
    if (digits.size() > 1) out.append(".").append(digits, 1);
    char exp_text[16];
    std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out.append(exp_text);
  }
  if (exponent < 0) {
    // 1.5e-03 has digits 15 and exponent -3, so two zeros follow the point and the result is
    // 0.0015.
    return out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
  }
  const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
  // Whole numbers are padded and keep a ".0" that marks them as floats: 1.2e+03 becomes 1200.0,
  // and negative zero becomes -0.0.
  if (digits.size() <= integer_digits) {
    return out.append(digits).append(integer_digits - digits.size(), '0').append(".0");
  }
  // 1.2345e+02 has three integer digits and splits into 123.45.
  return out.append(digits, 0, integer_digits).append(".").append(digits, integer_digits);
}

std::string python_repr(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "None";
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(value.get<long long>());
    // Kept apart from the signed case so that values above the signed 64-bit maximum print
    // correctly.
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<unsigned long long>());
    case Json::value_t::number_float:
      return python_float_repr(value.get<double>());
    case Json::value_t::string:
      return python_quote(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ", ";
        first = false;
        out += python_repr(element);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += python_quote(key) + ": " + python_repr(element);
      }
      return out + "}";
    }
    // Neither kind has a Python form here, so both end as None.
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return "None";
}

std::string python_str(const Json& value) {
  return value.is_string() ? value.get<std::string>() : python_repr(value);
}

std::string python_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "NoneType";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "int";
    case Json::value_t::number_float:
      return "float";
    case Json::value_t::string:
      return "str";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "dict";
    // Binary and discarded values land here.
    default:
      return "object";
  }
}

}  // namespace quorvel
