#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/wire/strict_json.h"

namespace quorvel {

// Replies nested deeper are refused before anything recursive (copies, display forms, JSON writing)
// walks them; the same bound as for tool arguments.
inline constexpr std::size_t kMaxReplyNesting = kMaxJsonNesting;

// Whether `json_text` opens more than `limit` arrays or objects inside one another. Brackets inside
// strings do not count; the text need not be valid JSON. Linear, without recursion.
bool nests_deeper_than(std::string_view json_text, std::size_t limit);

// "响应的 JSON 嵌套超过 1000 层", the reason a too deep reply fails its request.
std::string too_deep_reason();

}  // namespace quorvel
