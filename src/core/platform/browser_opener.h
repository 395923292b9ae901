#pragma once

#include <string>

namespace quorvel {

// Hands `url` to the desktop's default browser through `xdg-open`, looked up on PATH at each call.
// Any address is passed on as it stands (file:// included). Returns once the opener has started;
// the opener is reaped in the background, so neither the browser nor a zombie is waited for.
// Throws std::runtime_error, with a message fit to show the user, when the opener cannot start.
void open_in_default_browser(const std::string& url);

}  // namespace quorvel
