#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The first error of `text` as strict JSON, worded byte for byte as parse_strict_json words the JSON
// library's report (position, token names, the text last read cut short), or nullopt when the text is
// strict JSON within the nesting limit. Builds no document: one pass, time linear in the text, and
// nothing allocated but the nesting stack and the message.
std::optional<std::string> find_strict_json_error(std::string_view text);

}  // namespace quorvel
