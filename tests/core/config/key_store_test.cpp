#include "core/config/key_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/util/json.h"
#include "support/fake_key_store.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::FakeKeyStore;
using testing::TempDir;

Json file_json(const std::filesystem::path& file) {
  std::ifstream in(file);
  return Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

const ConfigContents kContents{{"sk-typed", "https://api.deepseek.com/chat/completions", "deepseek-v4-flash"},
                               {"plugins/mine.py"}};

TEST(IsMissingKey, OnlyAnEmptyOrPlaceholderKey) {
  EXPECT_TRUE(is_missing_key(""));
  EXPECT_TRUE(is_missing_key("YOUR_API_KEY"));
  EXPECT_FALSE(is_missing_key("your_api_key"));
  EXPECT_FALSE(is_missing_key("sk-1"));
}

TEST(SaveConfigWithKey, WhereTheKeyGoesForEachChoiceAndKeyringState) {
  struct Case {
    const char* name;
    KeyPlacement placement;
    bool keyring_answers;
    const char* key_in_file;
    bool key_in_keyring;
    bool problem_said;
  };
  const Case cases[] = {
      {"file, as always", {false, false}, true, "sk-typed", false, false},
      {"keyring takes it", {true, false}, true, "", true, false},
      {"keyring silent: the file keeps it", {true, false}, false, "sk-typed", false, true},
      {"back to the file: the keyring's copy goes", {false, true}, true, "sk-typed", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    FakeKeyStore keyring;
    keyring.answers = c.keyring_answers;
    if (c.placement.was_in_keyring) keyring.held = "sk-old";
    const KeySaved saved = save_config_with_key(dir.path() / "config.json", kContents, &keyring, c.placement);

    const Json written = file_json(dir.path() / "config.json");
    EXPECT_EQ(written.at("api_key"), c.key_in_file);
    EXPECT_EQ(written.at("model_name"), "deepseek-v4-flash");
    EXPECT_EQ(written.at("custom_plugin_paths"), Json::array({"plugins/mine.py"}));
    EXPECT_EQ(written.size(), 4u);
    EXPECT_EQ(saved.in_keyring, c.key_in_keyring);
    EXPECT_EQ(keyring.held == std::optional<std::string>("sk-typed"), c.key_in_keyring);
    EXPECT_EQ(!saved.keyring_problem.empty(), c.problem_said);
  }
}

TEST(SaveConfigWithKey, AKeyNeverInTheKeyringDoesNotAskIt) {
  const TempDir dir;
  FakeKeyStore keyring;
  save_config_with_key(dir.path() / "config.json", kContents, &keyring, {false, false});
  EXPECT_EQ(keyring.writes, 0);
  EXPECT_EQ(keyring.erases, 0);
}

TEST(SaveConfigWithKey, AFailedFileWriteKeepsTheKeyringsCopy) {
  const TempDir dir;
  FakeKeyStore keyring;
  keyring.held = "sk-old";
  EXPECT_THROW(
      save_config_with_key(dir.path() / "missing" / "config.json", kContents, &keyring, {false, true}),
      std::exception);
  EXPECT_EQ(keyring.held, std::optional<std::string>("sk-old"));
}

TEST(TakeMissingKey, TheKeyringOnlyFillsAKeyThatIsMissing) {
  struct Case {
    const char* name;
    const char* own_key;
    bool keyring_answers;
    std::optional<std::string> held;
    KeySource source;
    const char* key;
    bool problem_said;
  };
  const Case cases[] = {
      {"own key wins", "sk-own", true, "sk-ring", KeySource::given, "sk-own", false},
      {"empty: the keyring's", "", true, "sk-ring", KeySource::keyring, "sk-ring", false},
      {"placeholder: the keyring's", "YOUR_API_KEY", true, "sk-ring", KeySource::keyring, "sk-ring", false},
      {"keyring empty", "", true, std::nullopt, KeySource::none, "", false},
      {"keyring silent", "", false, "sk-ring", KeySource::none, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKeyStore keyring;
    keyring.answers = c.keyring_answers;
    keyring.held = c.held;
    ModelEndpoint endpoint{c.own_key, "u", "m"};
    std::string problem;
    EXPECT_EQ(take_missing_key_from(&keyring, endpoint, &problem), c.source);
    EXPECT_EQ(endpoint.api_key, c.source == KeySource::none ? std::string(c.own_key) : std::string(c.key));
    EXPECT_EQ(!problem.empty(), c.problem_said);
  }
  ModelEndpoint endpoint{"", "u", "m"};
  EXPECT_EQ(take_missing_key_from(nullptr, endpoint), KeySource::none);
}

}  // namespace
}  // namespace quorvel
