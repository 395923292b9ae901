/*
 * Checks how pairs of server and tool become the names offered to the API. In the table test each
 * case goes through offered_tool_names, then through expect_acceptable for the rules that hold
 * whatever the input, then against its own expected names. Names that clash or run too long must
 * end in a fingerprint, which is matched by its shape and not by its value. The last test hands a
 * fingerprinted name back as already taken, so that the fingerprint itself collides.
 */
#include "core/mcp/mcp_tool_names.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using ServerTools = std::vector<std::pair<std::string, std::string>>;

// Every name is one the chat-completions API takes, unique, and none is a built-in tool's.
void expect_acceptable(const std::vector<McpToolName>& names, const ServerTools& input,
                       const std::vector<std::string>& taken) {
  // ASSERT leaves only this helper, not the calling test; it keeps input[i] in range below.
  ASSERT_EQ(names.size(), input.size());
  // Starting from the taken names lets one insert catch both a repeat and a clash with a built-in
  // tool.
  std::set<std::string> seen(taken.begin(), taken.end());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i].server, input[i].first);
    EXPECT_EQ(names[i].tool, input[i].second);
    EXPECT_TRUE(RE2::FullMatch(names[i].offered, "[A-Za-z0-9_-]{1,64}")) << names[i].offered;
    EXPECT_TRUE(seen.insert(names[i].offered).second) << names[i].offered << " is not unique";
  }
}

TEST(OfferedToolNames, AreWhatTheApiAcceptsUniqueAndStable) {
  const std::string long_server(100, 's');
  const std::string long_tool = std::string(99, 't') + "1";
  struct Case {
    const char* name;
    ServerTools input;
    std::vector<std::string> taken;
    // An expected name, or a "prefix*" whose end is a fingerprint "_" + 8 hex digits.
    std::vector<std::string> expected;
  };
  // Each character outside the allowed set becomes one underscore and "__" joins the two parts, so
  // 2 + 2 + 5 gives the nine underscores of the first Chinese case. In the cut case 55 kept
  // characters + "_" + 8 hex digits make exactly 64; the two tools differ only in their last
  // character, past the cut, so the fingerprint has to tell them apart.
  const Case cases[] = {
      {"kept as they are",
       {{"filesystem", "read_text_file"}, {"git-2", "Status"}},
       {},
       {"filesystem__read_text_file", "git-2__Status"}},
      {"dots and spaces", {{"my.server", "get time"}}, {}, {"my_server__get_time"}},
      {"one underscore per Chinese character", {{"文件", "读取 全部"}}, {}, {"_________"}},
      {"two servers with the same tool", {{"a", "echo"}, {"b", "echo"}}, {}, {"a__echo", "b__echo"}},
      {"equal after reduction",
       {{"my server", "get.time"}, {"my.server", "get time"}},
       {},
       {"my_server__get_time", "my_server__get_time*"}},
      {"Chinese names that reduce alike",
       {{"数据库", "查询写"}, {"文件服", "读取器"}},
       {},
       {"________", "________*"}},
      {"a built-in name", {{"git", "status"}}, {"git__status"}, {"git__status*"}},
      {"cut to 64",
       {{long_server, long_tool}, {long_server, std::string(99, 't') + "2"}},
       {},
       {std::string(55, 's') + "*", std::string(55, 's') + "*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<McpToolName> names = offered_tool_names(c.input, c.taken);
    expect_acceptable(names, c.input, c.taken);
    // After a size mismatch the helper has returned but this test runs on, hence the second bound.
    for (std::size_t i = 0; i < c.expected.size() && i < names.size(); ++i) {
      const std::string& expected = c.expected[i];
      if (expected.ends_with('*')) {
        const std::string prefix = expected.substr(0, expected.size() - 1);
        EXPECT_TRUE(RE2::FullMatch(names[i].offered, RE2::QuoteMeta(prefix) + ".*_[0-9a-f]{8}"))
            << names[i].offered;
        EXPECT_TRUE(names[i].offered.starts_with(prefix.substr(0, 55))) << names[i].offered;
      } else {
        EXPECT_EQ(names[i].offered, expected);
      }
    }
    // The same servers give the same names at the next start.
    EXPECT_EQ(offered_tool_names(c.input, c.taken)[0].offered, names[0].offered);
  }
}

TEST(OfferedToolNames, AFingerprintThatIsTakenStillGivesAUniqueName) {
  const ServerTools first = {{"a b", "x"}, {"a.b", "x"}};
  // The fingerprint is learned from a first run, so the test does not depend on how it is
  // computed.
  const std::string suffixed = offered_tool_names(first, {})[1].offered;
  // Another server's tool now holds that very name: the second one must move on again.
  const ServerTools input = {{"a b", "x"}, {"a.b", "x"}};
  const std::vector<McpToolName> names = offered_tool_names(input, {suffixed});
  expect_acceptable(names, input, {suffixed});
  EXPECT_NE(names[1].offered, suffixed);
}

}  // namespace
}  // namespace quorvel
