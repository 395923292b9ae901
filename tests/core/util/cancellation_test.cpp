#include "core/util/cancellation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(CancellationToken, CancelFromAnotherThreadEndsAWaitAtOnce) {
  const CancellationToken token;
  std::thread canceller([copy = token] {
    std::this_thread::sleep_for(50ms);
    copy.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(token.wait_for(60s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  canceller.join();
  token.reset();
  EXPECT_FALSE(token.cancelled());
  EXPECT_FALSE(token.wait_for(1ms));
}

TEST(CancellationScope, NestedScopesRestoreTheOuterToken) {
  EXPECT_FALSE(current_cancellation().cancelled());
  const CancellationToken outer;
  outer.cancel();
  {
    const CancellationScope outer_scope(outer);
    EXPECT_TRUE(current_cancellation().cancelled());
    {
      const CancellationScope inner_scope{CancellationToken()};
      EXPECT_FALSE(current_cancellation().cancelled());
    }
    EXPECT_TRUE(current_cancellation().cancelled());
  }
  EXPECT_FALSE(current_cancellation().cancelled());
}

}  // namespace
}  // namespace quorvel
