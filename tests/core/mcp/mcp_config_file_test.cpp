#include "core/mcp/mcp_config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::read_bytes;

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::ScopedEnv;
using testing::TempDir;
using Transport = McpServerConfig::Transport;

// Keeps the order of the servers, so comparisons also check that they are listed as written in the
// file.
std::vector<std::string> names_of(const McpConfig& config) {
  std::vector<std::string> names;
  for (const McpServerConfig& server : config.servers) names.push_back(server.name);
  return names;
}

// The block from a server README, as users paste it.
const char* const kReadmeBlock = R"({"mcpServers": {
  "filesystem": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-filesystem", "/home/me/docs"]},
  "remote": {"type": "http", "url": "http://127.0.0.1:8931/mcp", "headers": {"Authorization": "Bearer 令牌"}}
}})";

TEST(ParseMcpConfig, TakesEveryMemberAsUsersWriteIt) {
  const ScopedEnv home("HOME", "/home/用户");
  const McpConfig readme = parse_mcp_config(kReadmeBlock);
  ASSERT_TRUE(readme.problems.empty());
  ASSERT_EQ(names_of(readme), (std::vector<std::string>{"filesystem", "remote"}));
  const McpServerConfig& filesystem = readme.servers[0];
  EXPECT_EQ(filesystem.transport, Transport::kStdio);
  EXPECT_EQ(filesystem.command, "npx");
  EXPECT_EQ(filesystem.args,
            (std::vector<std::string>{"-y", "@modelcontextprotocol/server-filesystem", "/home/me/docs"}));
  EXPECT_EQ(filesystem.timeout, seconds(300));
  EXPECT_FALSE(filesystem.disabled);
  const McpServerConfig& remote = readme.servers[1];
  EXPECT_EQ(remote.transport, Transport::kHttp);
  EXPECT_EQ(remote.url, "http://127.0.0.1:8931/mcp");
  EXPECT_EQ(remote.headers, (std::map<std::string, std::string>{{"Authorization", "Bearer 令牌"}}));

  // Without the outer member, after a byte-order mark, with members the program does not know.
  const McpConfig bare = parse_mcp_config(
      "\xEF\xBB\xBF"
      R"({"数据库": {"description": "SQLite", "command": "uvx", "args": ["mcp-server-sqlite"],
                  "env": {"DB": "/tmp/a.db"}, "cwd": "~/项目", "timeout": 12.5, "disabled": true},
         "云端": {"url": "HTTPS://example.com/mcp", "timeout": 60},
         "streamed": {"type": "streamable-http", "url": "http://[::1]:9/mcp", "env": "ignored for http"},
         "plain": {"type": "stdio", "command": "/opt/server", "cwd": "rel/dir", "headers": null, "sandbox": false}})");
  ASSERT_TRUE(bare.problems.empty()) << bare.problems[0].server << bare.problems[0].reason;
  ASSERT_EQ(names_of(bare), (std::vector<std::string>{"数据库", "云端", "streamed", "plain"}));
  EXPECT_EQ(bare.servers[0].env, (std::map<std::string, std::string>{{"DB", "/tmp/a.db"}}));
  EXPECT_EQ(bare.servers[0].cwd, fs::path("/home/用户/项目"));
  EXPECT_EQ(bare.servers[0].timeout, seconds(13));
  EXPECT_TRUE(bare.servers[0].disabled);
  EXPECT_TRUE(bare.servers[0].guarded);
  EXPECT_FALSE(bare.servers[3].guarded);
  EXPECT_EQ(bare.servers[1].transport, Transport::kHttp);
  EXPECT_EQ(bare.servers[1].timeout, seconds(60));
  EXPECT_EQ(bare.servers[2].transport, Transport::kHttp);
  EXPECT_EQ(bare.servers[3].cwd, fs::path("rel/dir"));
}

TEST(ParseMcpConfig, ABadEntryIsReportedWithItsReasonAndTheOthersLoad) {
  struct Case {
    const char* name;
    const char* entry;
    const char* reason;
  };
  const Case cases[] = {
      {"sse", R"({"type": "sse", "url": "http://127.0.0.1/sse"})",
       "不支持 SSE 连接方式（旧版协议），请改用 \"type\": \"http\""},
      {"websocket", R"({"type": "ws", "url": "ws://h"})",
       "不认识的 type \"ws\"（可用 stdio、http、streamable-http）"},
      {"ftp", R"({"url": "ftp://h/mcp"})", "url 应是以 http:// 或 https:// 开头的地址"},
      {"no host", R"({"url": "http:///mcp"})", "url 应是以 http:// 或 https:// 开头的地址"},
      {"http without url", R"({"type": "http", "command": "x"})", "缺少 url（服务器地址）"},
      {"stdio without command", R"({"type": "stdio", "url": "http://h"})", "缺少 command（要启动的程序）"},
      {"both", R"({"command": "x", "url": "http://h"})", "同时给出了 command 和 url，请用 type 指明连接方式"},
      {"neither", R"({"description": "only words"})", "缺少 command（本地程序）或 url（远程服务器）"},
      {"not an object", R"("npx server")", "配置应是一个对象"},
      {"", R"({"command": "x"})", "服务器名称不能为空"},
      {"command number", R"({"command": 5})", "command 应是字符串"},
      {"args text", R"({"command": "x", "args": "-y"})", "args 应是字符串数组"},
      {"args number", R"({"command": "x", "args": ["-p", 8080]})", "args 的每一项都应是字符串"},
      {"args nul", R"({"command": "x", "args": ["a\u0000b"]})", "args 含有空字符"},
      {"env number", R"({"command": "x", "env": {"PORT": 8080}})", "env 中 \"PORT\" 的值应是字符串"},
      {"env name", R"({"command": "x", "env": {"A=B": "c"}})", "env 中的变量名 \"A=B\" 无效"},
      {"cwd list", R"({"command": "x", "cwd": ["/"]})", "cwd 应是字符串"},
      {"header break", R"({"url": "http://h", "headers": {"X": "a\r\nHost: evil"}})",
       "headers 中 \"X\" 的值含有换行符"},
      {"header name", R"({"url": "http://h", "headers": {"Bad Name": "v"}})",
       "headers 中的名称 \"Bad Name\" 无效"},
      {"timeout zero", R"({"command": "x", "timeout": 0})", "timeout 应是一个正数（秒，最多 86400）"},
      {"timeout text", R"({"command": "x", "timeout": "60"})", "timeout 应是一个正数（秒，最多 86400）"},
      {"timeout huge", R"({"command": "x", "timeout": 1e300})", "timeout 应是一个正数（秒，最多 86400）"},
      {"disabled text", R"({"command": "x", "disabled": "yes"})", "disabled 应是 true 或 false"},
      {"sandbox text", R"({"command": "x", "sandbox": "off"})", "sandbox 应是 true 或 false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string(R"({"mcpServers": {"before": {"command": "a"}, ")") + c.name +
                             "\": " + c.entry + R"(, "after": {"url": "https://h/mcp"}}})";
    const McpConfig config = parse_mcp_config(text);
    EXPECT_EQ(names_of(config), (std::vector<std::string>{"before", "after"}));
    ASSERT_EQ(config.problems.size(), 1U);
    EXPECT_EQ(config.problems[0].server, c.name);
    EXPECT_EQ(config.problems[0].reason, c.reason);
  }
}

TEST(ParseMcpConfig, AFileThatIsNoServerBlockIsOneProblem) {
  struct Case {
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"{\"a\": {\"command\": \"x\"},\n  \"b\": {\"command\": \"y\"\n}",
       "不是有效的 JSON（第 3 行第 2 列附近）"},
      {"// 注释\n{}", "不是有效的 JSON（第 1 行第 1 列附近）"},
      {"[{\"command\": \"x\"}]", "内容应是一个 JSON 对象"},
      {R"({"mcpServers": [{"command": "x"}]})", "\"mcpServers\" 应是一个对象"},
      {R"({"command": "npx", "args": ["-y", "server"]})",
       "这是一个服务器的配置，但缺少名称，请写成 {\"名称\": {…}}"},
      {R"({"a": {"command": "x", "description": )" + std::string(100, '[') + std::string(100, ']') + "}}",
       "嵌套层数过多（最多 64 层）"},
      {R"({"a": {"command": "x", "timeout": 1e309}})", "不是有效的 JSON（其中有超出范围的数字）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const McpConfig config = parse_mcp_config(c.text);
    // A fault at this level yields no servers at all, and the problem's server name is empty
    // because it belongs to no single entry.
    EXPECT_TRUE(config.servers.empty());
    ASSERT_EQ(config.problems.size(), 1U);
    EXPECT_EQ(config.problems[0].server, "");
    EXPECT_EQ(config.problems[0].reason, c.reason);
  }
  // Blank text and empty objects are valid and mean that nothing is configured; they are not
  // problems.
  for (const char* empty : {"", " \n", "{}", R"({"mcpServers": {}})"}) {
    const McpConfig config = parse_mcp_config(empty);
    EXPECT_TRUE(config.servers.empty() && config.problems.empty()) << empty;
  }
}

TEST(LoadMcpConfig, LiesBesideConfigJsonAndAMissingFileHoldsNothing) {
  // Only the last part of the path is replaced, so a bare file name gives a bare file name.
  EXPECT_EQ(mcp_file_beside("/opt/quorvel/config.json"), fs::path("/opt/quorvel/mcp.json"));
  EXPECT_EQ(mcp_file_beside("config.json"), fs::path("mcp.json"));
  TempDir dir;
  // A missing file is the normal state before the first server is added, so it is treated like an
  // empty one.
  const McpConfig missing = load_mcp_config(dir.path() / "mcp.json");
  EXPECT_TRUE(missing.servers.empty() && missing.problems.empty());

  const McpConfig loaded = load_mcp_config(dir.write("mcp.json", kReadmeBlock));
  EXPECT_EQ(names_of(loaded), (std::vector<std::string>{"filesystem", "remote"}));

  const fs::path broken = dir.write("broken/mcp.json", "{");
  const McpConfig problem = load_mcp_config(broken);
  ASSERT_EQ(problem.problems.size(), 1U);
  // Loading puts the path before the reason that parsing gives. The lone brace is column 1, and
  // the input ends at column 2.
  EXPECT_EQ(problem.problems[0].reason, broken.string() + " 不是有效的 JSON（第 1 行第 2 列附近）");

  // A folder with the file's name exists but cannot be read as a file. This must be reported,
  // unlike a missing file.
  fs::create_directories(dir.path() / "folder" / "mcp.json");
  const McpConfig unreadable = load_mcp_config(dir.path() / "folder" / "mcp.json");
  ASSERT_EQ(unreadable.problems.size(), 1U);
  EXPECT_EQ(unreadable.problems[0].reason, "无法读取 " + (dir.path() / "folder" / "mcp.json").string());
}

// Returns the permission bits without the file type. If stat fails, the test is marked as failed
// and the zeroed structure gives 0.
unsigned mode_of(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0);
  return status.st_mode & 07777;
}

TEST(EditMcpConfig, EachEditKeepsEverythingElseAsWritten) {
  TempDir dir;
  const fs::path file = dir.path() / "mcp.json";
  // The file does not exist yet. The edit creates it with the outer "mcpServers" member and keeps
  // "description", although the program makes no use of it.
  add_mcp_servers(file,
                  R"({"git": {"command": "uvx", "args": ["mcp-server-git"], "description": "Git 仓库"}})");
  EXPECT_EQ(read_bytes(file),
            "{\n  \"mcpServers\": {\n    \"git\": {\n      \"command\": \"uvx\",\n      \"args\": [\n"
            "        \"mcp-server-git\"\n      ],\n      \"description\": \"Git 仓库\"\n    }\n  }\n}");
  // Readable and writable by the owner only; the file can hold authorization headers.
  EXPECT_EQ(mode_of(file), 0600U);

  // A file the user wrote by hand, with a member of its own before the servers.
  dir.write("mcp.json", R"({"$comment": "我的服务器", "mcpServers": {
      "b": {"command": "b", "disabled": false, "note": 1}, "a": {"url": "http://h/mcp"}}})");
  // The five edits build on one another. New servers go after the existing ones; disabling b
  // changes the value where it stands, before "note". Disabling a adds a member and enabling it
  // removes that member again, so a ends as it began. Removing filesystem leaves only remote from
  // the pasted block.
  add_mcp_servers(file, kReadmeBlock);
  set_mcp_server_disabled(file, "b", true);
  set_mcp_server_disabled(file, "a", true);
  set_mcp_server_disabled(file, "a", false);
  remove_mcp_server(file, "filesystem");
  EXPECT_EQ(read_bytes(file), R"({
  "$comment": "我的服务器",
  "mcpServers": {
    "b": {
      "command": "b",
      "disabled": true,
      "note": 1
    },
    "a": {
      "url": "http://h/mcp"
    },
    "remote": {
      "type": "http",
      "url": "http://127.0.0.1:8931/mcp",
      "headers": {
        "Authorization": "Bearer 令牌"
      }
    }
  }
})");
  // Reads the edited file back, so the writer and the parser are shown to agree. Server a counts
  // as enabled because the member is absent.
  const McpConfig loaded = load_mcp_config(file);
  EXPECT_EQ(names_of(loaded), (std::vector<std::string>{"b", "a", "remote"}));
  EXPECT_TRUE(loaded.servers[0].disabled);
  EXPECT_FALSE(loaded.servers[1].disabled);

  // A file in the bare form stays bare.
  dir.write("mcp.json", "\xEF\xBB\xBF{\"x\": {\"command\": \"x\"}}");
  // The pasted block has the outer member but the file does not, so the new entry is added at the
  // file's top level. The byte-order mark is not written back.
  add_mcp_servers(file, R"({"mcpServers": {"y": {"command": "y"}}})");
  remove_mcp_server(file, "x");
  EXPECT_EQ(read_bytes(file), "{\n  \"y\": {\n    \"command\": \"y\"\n  }\n}");
}

// Each case must fail with one exact message and leave the file's bytes as they were, including
// its original spacing, so an edit has to be checked in full before anything is written.
TEST(EditMcpConfig, ARefusedEditLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    std::string file_text;
    std::function<void(const fs::path&)> edit;
    std::string message;  // after the file's path where the message names it
  };
  // Entry b is deliberately not an object. Only the case that edits b complains about it; the
  // others fail for their own reasons.
  const std::string good = R"({"mcpServers": {"a": {"command": "a"}, "b": "not an entry"}})";
  // In the first case c is new but a is taken, and the whole paste is refused rather than half of
  // it added. In the unparsable paste, "c" with its quotation marks fills columns 1 to 3, so the
  // colon at column 4 is the error. In the broken file, the comma at column 38 is followed by a
  // closing brace at column 39, where an entry had to come.
  const Case cases[] = {
      {"name taken", good,
       [](const fs::path& f) { add_mcp_servers(f, R"({"c": {"command": "c"}, "a": {"url": "http://h"}})"); },
       "已有名为“a”的 MCP 服务器，未保存"},
      {"paste with a problem", good,
       [](const fs::path& f) {
         // The first server is valid and the second is not; neither may be saved.
         add_mcp_servers(f, R"({"c": {"command": "c"}, "d": {"type": "sse", "url": "http://h"}})");
       },
       "配置有误，未保存：\nd：不支持 SSE 连接方式（旧版协议），请改用 \"type\": \"http\""},
      {"paste not JSON", good, [](const fs::path& f) { add_mcp_servers(f, "\"c\": {\"command\": \"c\"}"); },
       "配置有误，未保存：\n不是有效的 JSON（第 1 行第 4 列附近）"},
      {"paste empty", good, [](const fs::path& f) { add_mcp_servers(f, R"({"mcpServers": {}})"); },
       "没有找到服务器配置，未保存"},
      {"remove unknown", good, [](const fs::path& f) { remove_mcp_server(f, "z"); },
       "没有名为“z”的 MCP 服务器"},
      {"disable unknown", good, [](const fs::path& f) { set_mcp_server_disabled(f, "z", true); },
       "没有名为“z”的 MCP 服务器"},
      {"disable a broken entry", good, [](const fs::path& f) { set_mcp_server_disabled(f, "b", true); },
       "“b”的配置不是一个对象，请先改正 {file}"},
      {"add to a broken file", R"({"mcpServers": {"a": {"command": "a"},})",
       [](const fs::path& f) { add_mcp_servers(f, R"({"c": {"command": "c"}})"); },
       "{file} 不是有效的 JSON（第 1 行第 39 列附近），请先改正该文件；未做修改"},
      {"remove from a broken file", R"({"mcpServers": ["a"]})",
       [](const fs::path& f) { remove_mcp_server(f, "a"); },
       "{file} \"mcpServers\" 应是一个对象，请先改正该文件；未做修改"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no case sees a file left by another.
    TempDir dir;
    const fs::path file = dir.write("mcp.json", c.file_text);
    std::string expected = c.message;
    // Puts the real path, known only at run time, in place of the six-character marker. Messages
    // without the marker are compared as they stand.
    if (const auto at = expected.find("{file}"); at != std::string::npos)
      expected.replace(at, 6, file.string());
    try {
      c.edit(file);
      // Reached only if the edit returned normally, which is a failure here.
      ADD_FAILURE() << "no error";
    } catch (const McpConfigError& error) {
      EXPECT_EQ(error.what(), expected);
    }
    // Placed after the try block, so the file is checked whether or not the edit threw.
    EXPECT_EQ(read_bytes(file), c.file_text);
  }
}

}  // namespace
}  // namespace quorvel
