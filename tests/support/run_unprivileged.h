#pragma once

#include <functional>

namespace quorvel::testing {

// Runs `body` in a child process that holds no privileges (root's included), and returns its exit
// status: a directory without write permission then refuses the write, as it does for a user.
int run_unprivileged(const std::function<int()>& body);

}  // namespace quorvel::testing
