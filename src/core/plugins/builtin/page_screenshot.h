#pragma once

#include <cstdint>
#include <string>

#include "core/util/log.h"

namespace quorvel {

// The whole of the `screenshot_url` tool for an address already normalised: resolves the file path,
// tries the headless browser facilities in order, writes the log lines (only when `log` is set) and
// returns the tool's result text. Never throws.
std::string take_page_screenshot(const std::string& url, const std::string& file_path,
                                 std::int64_t wait_seconds, const LogCallback& log);

}  // namespace quorvel
