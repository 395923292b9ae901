#pragma once

#include "core/util/json.h"

namespace quorvel {

// A custom plugin declares that a tool only reads by a member of its definition, beside "type" and
// "function": {"type": "function", "x-quorvel-readonly": true, "function": {...}}.
inline constexpr const char* kReadOnlyMark = "x-quorvel-readonly";

// Whether the definition carries the mark with the value true (any other value does not count).
bool declares_read_only(const Json& definition);

// The definition as the model gets it: chat services may refuse members they do not know.
Json without_read_only_mark(const Json& definition);

}  // namespace quorvel
