#include "core/util/local_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/scoped_time_zone.h"

namespace quorvel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(LocalTimeTest, WritesTheMomentInTheLocalZoneToTheSecond) {
  struct Case {
    const char* zone;
    milliseconds since_epoch;
    const char* format;
    std::string text;
  };
  const Case cases[] = {
      {"UTC0", seconds(1'700'000'000), "%Y-%m-%d %H:%M:%S", "2023-11-14 22:13:20"},
      {"CST-8", seconds(1'700'000'000), "%Y-%m-%d %H:%M:%S", "2023-11-15 06:13:20"},
      {"CST-8", seconds(1'700'000'000) + milliseconds(999), "%H:%M:%S", "06:13:20"},
      {"EST5", seconds(0), "%H:%M:%S", "19:00:00"},
      {"UTC0", milliseconds(-1'500), "%Y-%m-%d %H:%M:%S", "1969-12-31 23:59:58"},
      {"UTC0", seconds(0), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.format);
    const testing::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(local_time_text(system_clock::time_point(c.since_epoch), c.format), c.text);
  }
}

TEST(LocalTimeTest, WritesATextLongerThanAFirstGuess) {
  const testing::ScopedTimeZone zone("UTC0");
  std::string format;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    format += "%Y-%m-%d|";
    expected += "2023-11-14|";
  }
  EXPECT_EQ(local_time_text(system_clock::time_point(seconds(1'700'000'000)), format.c_str()), expected);
}

}  // namespace
}  // namespace quorvel
