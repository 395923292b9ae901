#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/util/json.h"

namespace quorvel {

// Turns a CallToolResult into the text the model reads: text items joined; isError gives a text
// beginning "❌ "; images, audio and resources a short Chinese note with their type and size (binary
// content saved into `save_dir` when it is set, and the note names the file); structuredContent as
// JSON text when no text item came.
std::string mcp_result_text(const Json& call_tool_result, const std::filesystem::path& save_dir);

}  // namespace quorvel
