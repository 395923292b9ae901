#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/config/app_config.h"
#include "core/plugins/plugin_loader.h"
#include "support/run_unprivileged.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::run_unprivileged;
using testing::TempDir;

unsigned mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(ResourceBaseDir, TheBuildTreeBesideTheExecutableThenShareQuorvelBesideBin) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;  // made under the prefix
    std::string expected;              // relative to the prefix
  };
  const Case cases[] = {
      {"build tree", {"bin/plugins"}, "bin"},
      {"installed", {"share/quorvel/plugins"}, "share/quorvel"},
      {"a build tree under an installed prefix", {"bin/plugins", "share/quorvel/plugins"}, "bin"},
      {"share/quorvel without plugins", {"share/quorvel/images"}, "bin"},
      {"neither", {}, "bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir prefix;
    fs::create_directories(prefix.path() / "bin");
    for (const std::string& folder : c.folders) fs::create_directories(prefix.path() / folder);
    EXPECT_EQ(resource_base_dir_for(prefix.path() / "bin"), prefix.path() / c.expected);
  }
}

TEST(ResourceBaseDir, TheseTestsRunFromTheBuildTree) {
  EXPECT_EQ(resource_base_dir(), executable_dir());
  EXPECT_EQ(config_file_path(), executable_dir() / "config.json");
}

TEST(SettingsDirectory, ABuildTreeKeepsThemBesideTheExecutableAnInstalledProgramUnderXdgConfigHome) {
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path share = dir.path() / "share" / "quorvel";
  const fs::path home = dir.path() / "home";
  fs::create_directories(bin);
  fs::create_directories(share);
  fs::create_directories(home);
  const fs::path xdg = dir.path() / "xdg";
  struct Case {
    const char* name;
    SettingsPlace place;
    fs::path expected;
  };
  const Case cases[] = {
      {"build tree", {bin, bin, xdg.string(), home}, bin},
      {"installed", {share, bin, xdg.string(), home}, xdg / "quorvel"},
      {"installed, XDG_CONFIG_HOME unset", {share, bin, "", home}, home / ".config" / "quorvel"},
      {"installed, XDG_CONFIG_HOME relative",
       {share, bin, "relative/config", home},
       home / ".config" / "quorvel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settings_directory_for(c.place), c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected));
  }
  // Made for the user alone, every level the program had to make.
  EXPECT_EQ(mode_of(xdg), 0700U);
  EXPECT_EQ(mode_of(xdg / "quorvel"), 0700U);
  EXPECT_EQ(mode_of(home / ".config" / "quorvel"), 0700U);
  EXPECT_FALSE(fs::exists(share / "config.json"));
}

TEST(SettingsDirectory, ADirectoryTheUserMadeKeepsItsRights) {
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path own = dir.path() / "xdg" / "quorvel";
  fs::create_directories(bin);
  fs::create_directories(own);
  fs::permissions(own, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(settings_directory_for({dir.path(), bin, (dir.path() / "xdg").string(), dir.path()}), own);
  EXPECT_EQ(mode_of(own), 0750U);
}

// A build tree the user cannot write (unpacked by another user, say) still saves the settings.
TEST(SettingsDirectory, AReadOnlyResourceDirectoryBesideTheExecutableSendsThemToXdgConfigHome) {
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path xdg = dir.path() / "xdg";
  fs::create_directories(bin);
  fs::create_directories(xdg);
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(xdg, fs::perms::all);
  fs::permissions(
      bin, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
  const int status = run_unprivileged([&] {
    return settings_directory_for({bin, bin, xdg.string(), dir.path()}) == xdg / "quorvel" ? 0 : 1;
  });
  fs::permissions(bin, fs::perms::owner_all);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::is_directory(xdg / "quorvel"));
}

}  // namespace
}  // namespace quorvel
