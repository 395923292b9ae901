#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/platform/unique_fd.h"

namespace quorvel {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Both ends close on exec: a child gets only the ends it is handed. Throws std::system_error.
inline Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace quorvel
