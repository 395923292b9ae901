#include "support/scoped_time_zone.h"

#include <ctime>

namespace quorvel::testing {

ScopedTimeZone::ScopedTimeZone(const std::string& rule) : tz_(std::in_place, "TZ", rule) {
  // localtime_r reads TZ only once unless told to read it again.
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  tz_.reset();
  tzset();
}

}  // namespace quorvel::testing
