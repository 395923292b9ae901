#include "core/plugins/plugin_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"

namespace quorvel {
namespace {

using testing::LogCapture;
using testing::LogEntry;
using testing::TempDir;
using testing::ToolsPlugin;

PluginPtr make_plugin(const std::string& name) {
  return std::make_shared<ToolsPlugin>(name);
}

class PluginLoaderTest : public ::testing::Test {
 protected:
  PluginLoaderTest() {
    dir_.write("plugins/plugin_base.py", "");
    dir_.write("plugins/__init__.py", "");
    fixture_.plugins_dir = dir_.path() / "plugins";
  }

  std::vector<std::string> names(const PluginList& plugins) const {
    std::vector<std::string> out;
    for (const PluginPtr& plugin : plugins) out.push_back(plugin->name());
    return out;
  }

  TempDir dir_;
  testing::PluginFixture fixture_;
  LogCapture log_;
};

TEST_F(PluginLoaderTest, FolderWithOnlyTheIgnoredFilesLoadsNothingAndLogsOnlyTheScan) {
  const PluginList plugins = load_all_plugins(log_.callback(), {}, fixture_.environment());
  EXPECT_TRUE(plugins.empty());
  EXPECT_EQ(log_.entries(),
            (std::vector<LogEntry>{{"🔍 正在扫描插件目录: " + fixture_.plugins_dir.string(), "INFO"}}));
}

TEST_F(PluginLoaderTest, MissingFolderYieldsNoPlugins) {
  fixture_.plugins_dir = dir_.path() / "absent";
  EXPECT_TRUE(load_all_plugins(log_.callback(), {}, fixture_.environment()).empty());
  EXPECT_EQ(log_.entries().size(), 1U);
}

TEST_F(PluginLoaderTest, ClassesOfAModuleLoadInCodePointOrderOfTheirNames) {
  dir_.write("plugins/pair_plugin.py", "");
  fixture_.modules["plugins.pair_plugin"] = {{
      testing::plugin_member("Zeta", [] { return make_plugin("Zeta Plugin"); }),
      testing::base_member(),
      testing::plugin_member("Alpha", [] { return make_plugin("Alpha Plugin"); }),
  }};
  const PluginList plugins = load_all_plugins(log_.callback(), {}, fixture_.environment());
  EXPECT_EQ(names(plugins), (std::vector<std::string>{"Alpha Plugin", "Zeta Plugin"}));
  EXPECT_TRUE(log_.contains("✅ 已加载内置插件: Alpha Plugin", "SUCCESS"));
  EXPECT_TRUE(log_.contains("✅ 已加载内置插件: Zeta Plugin", "SUCCESS"));
}

TEST_F(PluginLoaderTest, AMarkerWithoutModuleOrAFailingClassIsLoggedAndTheOthersStillLoad) {
  dir_.write("plugins/extra_plugin.py", "");
  dir_.write("plugins/good_plugin.py", "");
  dir_.write("plugins/broken_plugin.py", "");
  fixture_.modules["plugins.good_plugin"] = {
      {testing::plugin_member("Good", [] { return make_plugin("Good"); })}};
  fixture_.modules["plugins.broken_plugin"] = {{
      testing::plugin_member("A", [] { return make_plugin("Before"); }),
      testing::plugin_member("B", []() -> PluginPtr { throw std::runtime_error("constructor failed"); }),
      testing::plugin_member("C", [] { return make_plugin("After"); }),
  }};
  const PluginList plugins = load_all_plugins(log_.callback(), {}, fixture_.environment());

  std::vector<std::string> loaded = names(plugins);
  std::sort(loaded.begin(), loaded.end());
  // Objects made before the failing class stay; the rest of that module is skipped.
  EXPECT_EQ(loaded, (std::vector<std::string>{"Before", "Good"}));
  EXPECT_TRUE(
      log_.contains("❌ 加载插件 extra_plugin.py 失败: No module named 'plugins.extra_plugin'", "ERROR"));
  EXPECT_TRUE(log_.contains("❌ 加载插件 broken_plugin.py 失败: constructor failed", "ERROR"));
}

TEST_F(PluginLoaderTest, CustomPathsAreCheckedAndDirectoriesScanned) {
  const auto custom = dir_.path() / "custom";
  dir_.write("custom/a.py", "");
  dir_.write("custom/plugin_base.py", "");
  dir_.write("custom/__init__.py", "");
  dir_.write("custom/notes.txt", "");
  const auto capitals = dir_.write("tools.PY", "");
  const auto missing = dir_.path() / "missing.py";

  struct Call {
    std::filesystem::path file;
    std::optional<std::filesystem::path> base;
  };
  std::vector<Call> calls;
  const PluginFileLoader file_loader = [&](const std::filesystem::path& file, const LogCallback&, PluginList&,
                                           const std::optional<std::filesystem::path>& base) {
    calls.push_back({file, base});
  };
  load_all_plugins(log_.callback(), {missing.string(), capitals.string(), custom.string()},
                   fixture_.environment(file_loader));

  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].file, custom / "a.py");
  EXPECT_EQ(calls[0].base, custom);
  EXPECT_TRUE(log_.contains("⚠️ 插件路径不存在: " + missing.string(), "WARNING"));
  EXPECT_TRUE(log_.contains("⚠️ 不支持的插件路径类型: " + capitals.string(), "WARNING"));
}

TEST_F(PluginLoaderTest, ANamedPipeOrFolderCalledPyInACustomDirectoryIsRefusedWithALine) {
  const auto custom = dir_.path() / "custom";
  dir_.write("custom/a.py", "");
  ASSERT_EQ(::mkfifo((custom / "pipe.py").c_str(), 0600), 0);
  std::filesystem::create_directories(custom / "folder.py");
  std::vector<std::filesystem::path> loaded;
  const PluginFileLoader file_loader = [&](const std::filesystem::path& file, const LogCallback&, PluginList&,
                                           const std::optional<std::filesystem::path>&) {
    loaded.push_back(file);
  };
  load_all_plugins(log_.callback(), {custom.string()}, fixture_.environment(file_loader));

  EXPECT_EQ(loaded, std::vector<std::filesystem::path>{custom / "a.py"});
  for (const char* refused : {"pipe.py", "folder.py"}) {
    EXPECT_TRUE(
        log_.contains("⚠️ 不支持的插件路径类型: " + (custom / refused).string(), "WARNING"))
        << refused;
  }
}

TEST_F(PluginLoaderTest, ACustomPythonFileWithoutAHostFailsWithTheFileLine) {
  const auto file = dir_.write("mine.py", "class X(BasePlugin): pass\n");
  const PluginList plugins = load_all_plugins(log_.callback(), {file.string()}, fixture_.environment());
  EXPECT_TRUE(plugins.empty());
  const auto entries = log_.entries();
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[1].level, "ERROR");
  EXPECT_TRUE(entries[1].message.starts_with("❌ 加载插件文件 " + file.string() + " 失败: "))
      << entries[1].message;
}

TEST(BuiltinPluginsTest, TheShippedResourceFolderLoadsTheExamplePlugin) {
  LogCapture log;
  const PluginList plugins = load_all_plugins(log.callback(), {}, PluginEnvironment::standard());
  ASSERT_FALSE(plugins.empty());
  EXPECT_TRUE(log.contains("🔍 正在扫描插件目录: " + get_resource_path("plugins").string(), "INFO"));
  EXPECT_TRUE(log.contains("✅ 已加载内置插件: Example Plugin", "SUCCESS"));
  EXPECT_TRUE(log.contains("ExamplePlugin 已加载", "SUCCESS"));
}

}  // namespace
}  // namespace quorvel
