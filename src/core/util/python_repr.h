#pragma once

#include <string>
#include <string_view>

#include "core/util/json.h"

// Values written the way the model and the log reader know them from Python: this is the
// "display form" of log lines and the text form of non-text tool results.
namespace quorvel {

// The display form: texts quoted and escaped, numbers as written, True/False/None, lists and
// objects in brackets and braces with ", " between elements.
// Limit: JSON integers beyond the 64-bit range arrive here already parsed as doubles, so they show
// in float form (1.8446744073709552e+19) where Python would keep every digit.
std::string python_repr(const Json& value);

// Like python_repr, except that a text stands as it is.
std::string python_str(const Json& value);

// A quoted, escaped text literal: single quotes unless the text holds a single quote and no double.
// Characters Python 3.11 counts as non-printable become \xhh, \uhhhh or \Uhhhhhhhh. Each byte of an
// invalid UTF-8 sequence shows as U+FFFD.
std::string python_quote(std::string_view text);

// Shortest text that reads back as the same double; exponent form below 1e-4 and from 1e16 on;
// "inf", "-inf", "nan".
std::string python_float_repr(double value);

// "str", "int", "float", "bool", "NoneType", "list", "dict".
std::string python_type_name(const Json& value);

}  // namespace quorvel
