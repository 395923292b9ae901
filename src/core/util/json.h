#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quorvel {

// Member order is part of the wire and file formats, so every JSON value keeps insertion order.
using Json = nlohmann::ordered_json;

// Compact JSON text. Invalid UTF-8 inside strings is written as U+FFFD instead of throwing.
std::string to_json_text(const Json& value);

// Two-space indentation with non-ASCII characters written as they are, for log lines and files.
std::string to_pretty_json(const Json& value);

}  // namespace quorvel
