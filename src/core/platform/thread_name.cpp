#include "core/platform/thread_name.h"

#include <pthread.h>

#include <algorithm>

namespace quorvel {

void set_current_thread_name(const std::string& name) {
  constexpr std::size_t kMaxBytes = 15;
  std::size_t length = std::min(name.size(), kMaxBytes);
  // Back off over continuation bytes so that the cut lands on a character boundary.
  if (length < name.size()) {
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  pthread_setname_np(pthread_self(), name.substr(0, length).c_str());
}

}  // namespace quorvel
