#pragma once

#include <string>

namespace quorvel {

// Names the calling thread for debuggers and process listings. Linux keeps the first 15 bytes, so a
// longer name is cut there, never inside a character.
void set_current_thread_name(const std::string& name);

}  // namespace quorvel
