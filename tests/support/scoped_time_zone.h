#pragma once

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace quorvel::testing {

// Sets TZ (a POSIX rule such as "CST-8", which needs no zone database) for the life of the object and
// makes the C library read it again on the way in and out.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& rule);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> tz_;
};

}  // namespace quorvel::testing
