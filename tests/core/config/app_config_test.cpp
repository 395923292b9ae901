#include "core/config/app_config.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/util/secret_compare.h"
#include "support/run_unprivileged.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::read_bytes;

using testing::run_unprivileged;

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Masks the file type away but keeps the set-id and sticky bits, so a regular file of mode 0100600
// gives 0600. If stat fails, the zeroed struct makes the result 0 besides the recorded failure.
unsigned mode_of(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// The iterator skips "." and ".." and gives no fixed order; the callers expect exactly one name,
// so they need no sorting.
std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  return names;
}

// Holds non-ASCII text, backslashes, quotes and a tab, so the same value serves the format test
// and the round trip.
const ConfigContents kChinesePaths{
    {"sk-密钥", "https://api.example.com/v1/chat/completions", "deepseek-chat"},
    {"/home/用户/插件/todo.py", R"(C:\插件\"引号".py)", "tab\there"}};

TEST(ConfigText, IsTheFileFormatByteForByte) {
  struct Case {
    const char* name;
    ConfigContents contents;
    std::string text;
  };
  // The empty endpoint is built apart: GCC 12 at -O3 takes its strings, braced inside the table, for
  // maybe uninitialised.
  const ConfigContents empty{ModelEndpoint{"", "", ""}, {}};
  const Case cases[] = {
      {"no custom plugins", empty,
       "{\n  \"api_key\": \"\",\n  \"api_url\": \"\",\n  \"model_name\": \"\",\n  \"custom_plugin_paths\": "
       "[]\n}"},
      {"non-ASCII unescaped, only JSON's own escapes", kChinesePaths,
       "{\n  \"api_key\": \"sk-密钥\",\n  \"api_url\": \"https://api.example.com/v1/chat/completions\",\n"
       "  \"model_name\": \"deepseek-chat\",\n  \"custom_plugin_paths\": [\n    "
       "\"/home/用户/插件/todo.py\",\n"
       "    \"C:\\\\插件\\\\\\\"引号\\\".py\",\n    \"tab\\there\"\n  ]\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "config.json";
    save_config(file, c.contents);
    EXPECT_EQ(read_bytes(file), c.text);
    EXPECT_EQ(config_text(c.contents), c.text);
  }
}

TEST(SaveConfig, WhatIsSavedLoadsBack) {
  TempDir dir;
  const fs::path file = dir.path() / "config.json";
  save_config(file, kChinesePaths);
  // Starts from a default endpoint, so the values compared below can only come from the file.
  ModelEndpoint endpoint;
  load_config(file, endpoint);
  EXPECT_EQ(endpoint.api_key, kChinesePaths.endpoint.api_key);
  EXPECT_EQ(endpoint.api_url, kChinesePaths.endpoint.api_url);
  EXPECT_EQ(endpoint.model_name, kChinesePaths.endpoint.model_name);
  EXPECT_EQ(load_plugin_config(file), kChinesePaths.custom_plugin_paths);
}

TEST(SaveConfig, EveryWriteLeavesOnlyTheFileWithOwnerOnlyRights) {
  TempDir dir;
  const fs::path file = dir.path() / "config.json";
  // The mask belongs to the whole process, so the old one is kept and put back after the second
  // save.
  const mode_t previous_mask = ::umask(0);  // a permissive umask must not widen the rights
  save_config(file, {{"a", "b", "c"}, {}});
  EXPECT_EQ(mode_of(file), 0600U);
  // Widens the existing file to 0644; the second save must bring it back to 0600 instead of
  // keeping the mode it finds.
  fs::permissions(
      file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  save_config(file, {{"a2", "b2", "c2"}, {"p"}});
  ::umask(previous_mask);
  EXPECT_EQ(mode_of(file), 0600U);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
  EXPECT_NE(read_bytes(file).find("\"a2\""), std::string::npos);
}

// Lowers the largest file this process may write, so that writing the new text fails part-way.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that the code under test can handle.
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
    // the soft one again without privileges.
    rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // The limit goes back first, so the signal is still ignored for as long as the low limit holds.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_handler_);
  }
  // A copy would restore the limit and the handler a second time, at the wrong moment.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previous_handler_;
};

TEST(SaveConfig, AFailedWriteLeavesTheOldFileAsItWasAndNoTemporaryFile) {
  const std::string old_text = R"({"api_key": "old", "custom_plugin_paths": ["/p.py"]})";
  // The 200 filler characters make the new text far longer than the 16 bytes allowed below.
  const ConfigContents contents{{"new-key-" + std::string(200, 'k'), "u", "m"}, {"/q.py"}};

  {
    SCOPED_TRACE("the disk fills up while writing");
    TempDir dir;
    const fs::path file = dir.write("config.json", old_text);
    // Must come after the old file is written, because that text is itself longer than 16 bytes.
    // It lasts to the end of the block; reading is not limited.
    const FileSizeLimit limit(16);
    try {
      save_config(file, contents);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
    }
    EXPECT_EQ(read_bytes(file), old_text);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
  }
  {
    SCOPED_TRACE("a read-only directory");
    TempDir dir;
    const fs::path folder = dir.path() / "resources";
    fs::create_directories(folder);
    const fs::path file = folder / "config.json";
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // rights are taken away.
    std::ofstream(file) << old_text;
    // Mode 0711 lets another user pass through to the inner folder, so the save fails on that
    // folder's rights and not on the way there.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Root may write to a directory whatever its mode, so the save has to run without privileges.
    // The result is 0 for an error that names the file, 1 for no error and 2 for an error without
    // the path.
    const int status = run_unprivileged([&] {
      try {
        save_config(file, contents);
        return 1;
      } catch (const std::runtime_error& error) {
        return std::string(error.what()).find(file.string()) != std::string::npos ? 0 : 2;
      }
    });
    EXPECT_EQ(status, 0);
    // Without the write right, a user other than root could not delete the folder's entries
    // afterwards.
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(read_bytes(file), old_text);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"config.json"});
  }
  {
    SCOPED_TRACE("the name is taken by a directory");
    TempDir dir;
    // The file inside shows afterwards that the directory in the way was neither emptied nor
    // replaced.
    dir.write("config.json/keep", "x");
    EXPECT_THROW(save_config(dir.path() / "config.json", contents), std::runtime_error);
    EXPECT_EQ(read_bytes(dir.path() / "config.json" / "keep"), "x");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
  }
  {
    SCOPED_TRACE("the directory is missing");
    TempDir dir;
    // The missing parent is reported as an error; saving does not create it.
    EXPECT_THROW(save_config(dir.path() / "gone" / "config.json", contents), std::runtime_error);
  }
}

struct LoadCase {
  const char* name;
  std::string content;
  ModelEndpoint expected;
  std::vector<std::string> paths;
};

// A depth of 2 gives "[[]]". The brackets balance, so the value is valid JSON however deep it is.
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(LoadConfig, OverlaysWhatTheFileHoldsAndIgnoresWhatItCannotUse) {
  // These values differ from those in the files, so a member left alone can be told from one that
  // was overlaid.
  const ModelEndpoint start{"sk-start", "https://start/chat/completions", "start-model"};
  const std::string full =
      R"({"api_key": "k", "api_url": "u", "model_name": "m", "custom_plugin_paths": ["a.py"]})";
  const LoadCase cases[] = {
      {"every member", full, {"k", "u", "m"}, {"a.py"}},
      {"only model_name", R"({"model_name": "m"})", {start.api_key, start.api_url, "m"}, {}},
      {"an empty key replaces the start-up key",
       R"({"api_key": ""})",
       {"", start.api_url, start.model_name},
       {}},
      {"invalid JSON", R"({"api_key": "k",})", start, {}},
      {"truncated", full.substr(0, full.size() / 2), start, {}},
      {"byte-order mark", "\xEF\xBB\xBF" + full, start, {}},
      {"not an object", R"(["k"])", start, {}},
      {"empty file", "", start, {}},
      {"members of other types are ignored",
       R"({"api_key": 42, "api_url": null, "model_name": "m", "custom_plugin_paths": "a.py"})",
       {start.api_key, start.api_url, "m"},
       {}},
      {"non-string paths are left out, the others kept in order",
       R"({"custom_plugin_paths": ["a.py", 1, null, ["b.py"], "c.py"]})",
       start,
       {"a.py", "c.py"}},
      {"deeply nested value",
       R"({"model_name": "m", "api_key": )" + nested_arrays(100000) + "}",
       {start.api_key, start.api_url, "m"},
       {}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.write("config.json", c.content);
    // Each row begins with the same start values; whatever the file cannot supply must still be
    // there after loading.
    ModelEndpoint endpoint = start;
    load_config(file, endpoint);
    EXPECT_EQ(endpoint.api_key, c.expected.api_key);
    EXPECT_EQ(endpoint.api_url, c.expected.api_url);
    EXPECT_EQ(endpoint.model_name, c.expected.model_name);
    EXPECT_EQ(load_plugin_config(file), c.paths);
  }
}

TEST(LoadConfig, SomethingOtherThanASmallRegularFileLeavesTheStartUpValues) {
  TempDir dir;
  struct Case {
    const char* name;
    // Puts the row's obstacle at the given path. It returns void, so the ASSERT in the FIFO row
    // leaves only the lambda.
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}},
      {"a directory", [](const fs::path& file) { fs::create_directories(file / "sub"); }},
      // Opening a FIFO for reading would wait for a writer forever.
      {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"huge",
       [](const fs::path& file) {
         std::ofstream out(file, std::ios::binary);
         // Valid JSON of just over 17 MiB: if it were read, the model name would become "m", so
         // "m0" shows that it was refused for its size.
         out << R"({"model_name": "m", "pad": ")" << std::string(17 * 1024 * 1024, 'x') << "\"}";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one TempDir, so each works in a folder named after it.
    const fs::path file = dir.path() / c.name / "config.json";
    fs::create_directories(file.parent_path());
    c.make(file);
    ModelEndpoint endpoint{"k", "u", "m0"};
    load_config(file, endpoint);
    EXPECT_EQ(endpoint.model_name, "m0");
    EXPECT_TRUE(load_plugin_config(file).empty());
  }
}

TEST(StartupSettingsTest, SecretsAreReadOnceAndTakenOutOfTheEnvironment) {
  const ScopedEnv key("QUORVEL_API_KEY", "sk-env");
  const ScopedEnv password("QUORVEL_LOGIN_PASSWORD", "口令 1");
  const ScopedEnv url("QUORVEL_API_URL", "http://127.0.0.1:9/chat/completions");
  const ScopedEnv model("QUORVEL_MODEL", std::nullopt);
  const StartupSettings settings = StartupSettings::from_environment();
  EXPECT_EQ(settings.endpoint.api_key, "sk-env");
  EXPECT_EQ(settings.login_password, "口令 1");
  EXPECT_EQ(settings.endpoint.api_url, "http://127.0.0.1:9/chat/completions");
  EXPECT_EQ(settings.endpoint.model_name, kDefaultModelName);
  // Variables gone from the environment are not inherited by child processes. The URL is no secret
  // and stays.
  EXPECT_EQ(std::getenv("QUORVEL_API_KEY"), nullptr);
  EXPECT_EQ(std::getenv("QUORVEL_LOGIN_PASSWORD"), nullptr);
  EXPECT_NE(std::getenv("QUORVEL_API_URL"), nullptr);
}

TEST(SecretsEqual, MatchesOnlyTheWholeExpectedBytes) {
  struct Case {
    std::string given;
    std::string expected;
    bool equal;
  };
  // An empty expected secret matches nothing, not even an empty input. "abcabc" against "abc"
  // catches a comparison that wraps around the shorter text.
  const Case cases[] = {
      {"口令", "口令", true},      {"口令", "口", false}, {"口", "口令", false}, {"abc", "abd", false},
      {"Secret", "secret", false}, {"", "x", false},      {"", "", false},       {"abcabc", "abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given + " / " + c.expected);
    EXPECT_EQ(secrets_equal(c.given, c.expected), c.equal);
  }
}

}  // namespace
}  // namespace quorvel
