#pragma once

#include <stdexcept>

namespace quorvel {

// A headless capture that did not produce its picture; the message says why, for the user.
class HeadlessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorvel
