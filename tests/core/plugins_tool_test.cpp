#include <gtest/gtest.h>

#include "plugins/tool.h"

namespace quorvel {
namespace {

TEST(ToolSpecTest, PlaceholderCompiles) { EXPECT_TRUE(true); }

}  // namespace
}  // namespace quorvel
