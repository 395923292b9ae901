#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/engine/relaxed_literal.h"
#include "core/util/json.h"
#include "core/util/log.h"

// Turns the model's tool-call argument text into a value where it can: strict JSON, then JSON with
// raw line breaks and tabs in text values repaired, then a Python literal, then a scan for
// key-value pairs. Every step runs in time linear in the text.
namespace quorvel {

struct RecoveredArgs {
  std::optional<Json> value;  // the recovered value (any JSON kind), or empty on give-up
  std::string first_error;    // on give-up: the message of the first strict parse
};

// The whole cascade, logging its warnings and successes through `log` (which may be empty).
// Throws ToolError (type) when the text reads as a Python literal whose dict key is a list or dict.
RecoveredArgs recover_arguments(const std::string& raw_args, const LogCallback& log);

// Drops a leading U+FEFF and rewrites every "key": "value" pair with one space after the colon and
// raw line feeds, carriage returns and tabs in the value escaped (unless a backslash precedes them).
std::string _fix_json_string(const std::string& json_str);

// The "key": "text", "key": digits and "key": true|false pairs found in the text; digit-only and
// true/false values are converted. Always an object, possibly empty.
Json _parse_args_fallback(const std::string& raw_args);

}  // namespace quorvel
