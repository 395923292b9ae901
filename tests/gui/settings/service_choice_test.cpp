// The "服务商" choice of the API windows and the search for servers on this machine.

#include "gui/settings/service_choice.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "core/util/json.h"
#include "gui/gui_fixture.h"
#include "gui/settings/model_field.h"
#include "gui/settings/settings_window.h"
#include "gui/startup/first_run_dialog.h"
#include "support/temp_dir.h"

namespace quorvel::gui::testing {
namespace {

using quorvel::testing::read_bytes;
using quorvel::testing::Reply;
using quorvel::testing::ScriptedChatServer;
using quorvel::testing::TempDir;
namespace fs = std::filesystem;

QStringList items_of(const QComboBox& combo) {
  QStringList items;
  for (int i = 0; i < combo.count(); ++i) items << combo.itemText(i);
  return items;
}

// Picks an entry the way a click in the open list does.
void pick(ServiceChoice& choice, const QString& entry) {
  const int index = choice.combo()->findText(entry);
  ASSERT_GE(index, 0) << entry.toStdString();
  choice.combo()->setCurrentIndex(index);
  Q_EMIT choice.combo()->activated(index);
}

QRect area_in(const QWidget* widget, const QWidget* window) {
  return {widget->mapTo(window, QPoint(0, 0)), widget->size()};
}

// Lists models as the service would, and says for which URL and key it was asked.
struct ListingService {
  struct State {
    std::mutex mutex;
    std::vector<ModelEndpoint> asked;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::vector<std::string> models;

  ModelCatalog catalog(ModelCatalog base = {}) const {
    base.list = [state = state, models = models](const ModelEndpoint& endpoint, const CancellationToken&) {
      const std::lock_guard lock(state->mutex);
      state->asked.push_back(endpoint);
      return ModelList{models, ""};
    };
    return base;
  }
  std::vector<ModelEndpoint> asked() const {
    const std::lock_guard lock(state->mutex);
    return state->asked;
  }
};

class ServiceChoiceTest : public GuiTest {
 protected:
  SettingsWindow& open_settings(AgentGUI& window) {
    window._show_config();
    process_pending();
    return *window.findChild<SettingsWindow*>();
  }
  fs::path config_file() const { return dir_.path() / "config.json"; }
};

TEST_F(ServiceChoiceTest, PickingKimiFillsItsUrlOffersItsModelsAtOnceThenTheServicesOwnAndSavesFourMembers) {
  ListingService service;
  service.models = {"kimi-k2.6", "kimi-k2.6-turbo", "moonshot-v1-8k"};
  AgentGUI& window = make_window(
      "deepseek-v4-flash", [&](AgentGuiOptions& options) { options.model_catalog = service.catalog(); });
  SettingsWindow& settings = open_settings(window);
  ServiceChoice& choice = *settings.service_choice();
  // The window's service listens on loopback: none of the known ones.
  EXPECT_EQ(choice.combo()->currentText(), "自定义");
  EXPECT_EQ(items_of(*choice.combo()),
            QStringList({"DeepSeek", "通义千问", "Kimi", "智谱 GLM", "豆包", "硅基流动", "OpenRouter",
                         "OpenAI", "Anthropic (Claude)", "Ollama (本地)", "LM Studio (本地)",
                         "llama.cpp / vLLM (本地)", "自定义"}));

  pick(choice, QStringLiteral("Kimi"));
  EXPECT_EQ(settings.url_entry()->text(), "https://api.moonshot.cn/v1/chat/completions");
  EXPECT_EQ(settings.model_entry()->text(), "kimi-k2.6");
  // Its known models are offered before the service has answered.
  EXPECT_EQ(items_of(*settings.model_field()->combo()),
            QStringList({"kimi-k2.6", "kimi-k2.5", "moonshot-v1-128k"}));
  EXPECT_TRUE(choice.key_hint()->text().contains(
      QStringLiteral("href=\"https://platform.moonshot.cn/console/api-keys\"")));
  EXPECT_TRUE(choice.key_hint()->text().contains(QStringLiteral("获取 API Key")));
  // The service's own list follows, asked with the key typed.
  ModelField& field = *settings.model_field();
  ASSERT_TRUE(process_until([&] { return field.status_label()->text() == "已获取 3 个模型"; }));
  EXPECT_EQ(items_of(*field.combo()), QStringList({"kimi-k2.6", "kimi-k2.6-turbo", "moonshot-v1-8k"}));
  ASSERT_EQ(service.asked().size(), 1u);
  EXPECT_EQ(service.asked()[0].api_url, "https://api.moonshot.cn/v1/chat/completions");
  EXPECT_EQ(service.asked()[0].api_key, "sk-test");
  EXPECT_EQ(settings.model_entry()->text(), "kimi-k2.6");

  settings.save();
  // The choice itself is not stored: config.json keeps its four members.
  const Json saved = Json::parse(read_bytes(config_file()));
  std::vector<std::string> members;
  for (const auto& [name, value] : saved.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"api_key", "api_url", "model_name", "custom_plugin_paths"}));
  EXPECT_EQ(saved["api_url"], "https://api.moonshot.cn/v1/chat/completions");
  EXPECT_EQ(saved["model_name"], "kimi-k2.6");
  ASSERT_TRUE(wait_for_engine(window));
  EXPECT_EQ(window.engine()->model_name(), "kimi-k2.6");
}

TEST_F(ServiceChoiceTest, AServiceThatListsNoModelsLeavesItsKnownOnesOffered) {
  ModelCatalog refusing;
  refusing.list = [](const ModelEndpoint&, const CancellationToken&) {
    return ModelList{{}, "获取模型列表失败 (404)"};
  };
  AgentGUI& window =
      make_window("deepseek-v4-flash", [&](AgentGuiOptions& options) { options.model_catalog = refusing; });
  SettingsWindow& settings = open_settings(window);
  pick(*settings.service_choice(), QStringLiteral("豆包"));
  ModelField& field = *settings.model_field();
  ASSERT_TRUE(process_until([&] { return field.status_label()->text() == "获取模型列表失败 (404)"; }));
  EXPECT_EQ(items_of(*field.combo()), QStringList({"doubao-seed-1-8-251228", "deepseek-v3-2-251201"}));
  EXPECT_EQ(settings.model_entry()->text(), "doubao-seed-1-8-251228");
  EXPECT_EQ(settings.url_entry()->text(), "https://ark.cn-beijing.volces.com/api/v3/chat/completions");
}

TEST_F(ServiceChoiceTest, TheChoiceFollowsTheUrlTypedAndSaysWhenNoKeyIsNeeded) {
  struct Case {
    const char* url;
    const char* shown;
    const char* hint;  // a part of the hint's text
    const char* key_placeholder;
  };
  const Case cases[] = {
      {"https://api.deepseek.com/chat/completions", "DeepSeek", "https://platform.deepseek.com/api_keys", ""},
      {"https://api.deepseek.com/v1/chat/completions", "DeepSeek", "获取 API Key", ""},
      {"https://open.bigmodel.cn/api/paas/v4/chat/completions", "智谱 GLM", "bigmodel.cn/usercenter", ""},
      {"https://api.anthropic.com/v1/messages", "Anthropic (Claude)", "console.anthropic.com", ""},
      {"http://localhost:11434/v1/chat/completions", "Ollama (本地)", "无需 API Key", "本地服务可不填"},
      {"http://127.0.0.1:8000/v1/chat/completions", "llama.cpp / vLLM (本地)", "无需 API Key",
       "本地服务可不填"},
      {"https://my-proxy.example.com/v1/chat/completions", "自定义", "", ""},
      {"", "自定义", "", ""},
  };
  AgentGUI& window = make_window();
  SettingsWindow& settings = open_settings(window);
  ServiceChoice& choice = *settings.service_choice();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    settings.url_entry()->setText(QString::fromUtf8(c.url));
    EXPECT_EQ(choice.combo()->currentText(), QString::fromUtf8(c.shown));
    EXPECT_TRUE(choice.key_hint()->text().contains(QString::fromUtf8(c.hint)));
    if (*c.hint == '\0') {
      EXPECT_EQ(choice.key_hint()->text(), "");
    }
    EXPECT_EQ(settings.key_entry()->placeholderText(), QString::fromUtf8(c.key_placeholder));
  }

  // Picking a local server asks it for its models at once, key or none, and takes the first.
  ListingService ollama;
  ollama.models = {"qwen3:8b", "llama3.2:latest"};
  AgentGUI& local_window = make_window(
      "deepseek-v4-flash", [&](AgentGuiOptions& options) { options.model_catalog = ollama.catalog(); });
  SettingsWindow& local = open_settings(local_window);
  local.key_entry()->clear();
  pick(*local.service_choice(), QStringLiteral("Ollama (本地)"));
  EXPECT_EQ(local.url_entry()->text(), "http://127.0.0.1:11434/v1/chat/completions");
  ASSERT_TRUE(process_until([&] { return local.model_entry()->text() == "qwen3:8b"; }));
  EXPECT_EQ(ollama.asked().size(), 1u);

  // "自定义" leaves the address to the user.
  pick(*local.service_choice(), QStringLiteral("自定义"));
  EXPECT_EQ(local.url_entry()->text(), "");
  EXPECT_EQ(local.service_choice()->combo()->currentText(), "自定义");
}

TEST_F(ServiceChoiceTest, TheRowLiesInsideTheWindowAboveTheKeyWithoutOverlap) {
  AgentGUI& window = make_window();
  SettingsWindow& settings = open_settings(window);
  ServiceChoice& choice = *settings.service_choice();
  const QRect inner = settings.rect().adjusted(30, 30, -30, -30);
  // The longest name in the list, with each kind of hint.
  for (const char* url :
       {"https://api.deepseek.com/chat/completions", "http://127.0.0.1:8080/v1/chat/completions"}) {
    SCOPED_TRACE(url);
    settings.url_entry()->setText(QString::fromUtf8(url));
    process_pending();
    const QRect combo = area_in(choice.combo(), &settings);
    const QRect hint = area_in(choice.key_hint(), &settings);
    const QRect detect = area_in(choice.detect_button(), &settings);
    for (const QRect& part : {combo, hint, detect, area_in(settings.key_entry(), &settings),
                              area_in(settings.save_button(), &settings)}) {
      EXPECT_TRUE(inner.contains(part))
          << part.x() << "," << part.y() << " " << part.width() << "x" << part.height();
    }
    EXPECT_FALSE(combo.intersects(hint));
    EXPECT_FALSE(hint.intersects(detect));
    EXPECT_EQ(detect.right(), inner.right());
    // The whole hint and the whole name can be read.
    EXPECT_GE(hint.width(), choice.key_hint()->sizeHint().width());
    EXPECT_GE(combo.width(), choice.combo()->sizeHint().width());
    EXPECT_LT(combo.bottom(), area_in(settings.key_entry(), &settings).top());
  }
  EXPECT_FALSE(settings.grab().isNull());
  // Tab goes from the service to the key, as the window reads.
  choice.combo()->setFocus();
  QTest::keyClick(choice.combo(), Qt::Key_Tab);
  EXPECT_EQ(settings.focusWidget(), settings.key_entry());

  // The first-run dialog has the row under its heading, as wide as the entries, with no detection.
  TempDir dir;
  FirstRunDialog dialog(ModelEndpoint{"", "https://api.moonshot.cn/v1/chat/completions", "kimi-k2.6"},
                        dialogs_, dir.path() / "config.json");
  dialog.open_centred();
  ServiceChoice& first = *dialog.service_choice();
  EXPECT_EQ(first.combo()->currentText(), "Kimi");
  EXPECT_EQ(first.detect_button(), nullptr);
  const QRect row = area_in(&first, &dialog);
  EXPECT_TRUE(dialog.rect().contains(row));
  EXPECT_EQ(row.left(), area_in(dialog.url_entry(), &dialog).left());
  EXPECT_EQ(row.width(), dialog.url_entry()->width());
  EXPECT_LT(row.bottom(), area_in(dialog.key_entry(), &dialog).top());
}

TEST(FirstRunServiceChoice, ALocalServerIsConfirmedWithoutAKeyAndOthersStillAskForOne) {
  TempDir dir;
  auto dialogs = std::make_shared<ScriptedDialogs>();
  FirstRunDialog dialog(ModelEndpoint{"", kDefaultApiUrl, kDefaultModelName}, dialogs,
                        dir.path() / "config.json", ListingService{}.catalog());
  dialog.open_centred();
  dialog.confirm_button()->click();
  ASSERT_EQ(dialogs->warnings.size(), 1u);
  EXPECT_FALSE(dialog.confirmed());

  pick(*dialog.service_choice(), QStringLiteral("LM Studio (本地)"));
  dialog.model_entry()->setText(QStringLiteral("qwen/qwen3-8b"));
  dialog.confirm_button()->click();
  EXPECT_TRUE(dialog.confirmed());
  EXPECT_EQ(dialogs->warnings.size(), 1u);
  EXPECT_EQ(read_bytes(dir.path() / "config.json"),
            config_text({{"", "http://127.0.0.1:1234/v1/chat/completions", "qwen/qwen3-8b"}, {}}));
}

TEST_F(ServiceChoiceTest, DetectionOffersTheModelsOfTheServersThatAnswerAndAClickTakesOne) {
  ScriptedChatServer ollama;
  ollama.enqueue(
      Reply::json({{"object", "list"},
                   {"data",
                    {{{"id", "qwen3:8b"}, {"object", "model"}, {"owned_by", "library"}},
                     {{"id", "llama3.2:latest"}, {"object", "model"}, {"owned_by", "library"}}}}}));
  ScriptedChatServer llama_cpp;
  llama_cpp.enqueue(Reply::json(
      {{"object", "list"},
       {"data", {{{"id", "Qwen3-8B-Q4_K_M.gguf"}, {"object", "model"}, {"owned_by", "llamacpp"}}}}}));
  const int nobody = std::make_unique<ScriptedChatServer>()->port();
  const auto profile = [](std::string_view name) {
    for (const ServiceProfile& row : service_profiles()) {
      if (row.name == name) return &row;
    }
    return static_cast<const ServiceProfile*>(nullptr);
  };
  const std::vector<LocalPort> ports = {{profile("Ollama"), ollama.port()},
                                        {profile("LM Studio"), nobody},
                                        {profile("llama.cpp"), llama_cpp.port()}};
  AgentGUI& window = make_window("deepseek-v4-flash", [&](AgentGuiOptions& options) {
    options.model_catalog.find_local = [ports](const CancellationToken& token) {
      return find_local_servers(ports, token);
    };
  });
  SettingsWindow& settings = open_settings(window);
  ServiceChoice& choice = *settings.service_choice();
  EXPECT_EQ(choice.detect_button()->text(), "检测本地模型");
  choice.detect_button()->click();
  EXPECT_EQ(choice.detect_button()->text(), "正在检测…");
  EXPECT_FALSE(choice.detect_button()->isEnabled());
  ASSERT_TRUE(
      process_until([&] { return choice.found_menu() != nullptr && choice.found_menu()->isVisible(); }));
  EXPECT_TRUE(choice.detect_button()->isEnabled());
  EXPECT_EQ(settings.model_field()->status_label()->text(), "检测到 2 个本地服务，请选择模型");

  const auto host = [](const ScriptedChatServer& server) {
    return "127.0.0.1:" + QString::number(server.port());
  };
  QStringList shown;
  for (const QAction* action : choice.found_menu()->actions()) shown << action->text();
  EXPECT_EQ(shown, QStringList({"Ollama (本地)  " + host(ollama), "    qwen3:8b", "    llama3.2:latest",
                                "llama.cpp / vLLM (本地)  " + host(llama_cpp), "    Qwen3-8B-Q4_K_M.gguf"}));
  EXPECT_FALSE(choice.found_menu()->actions()[0]->isEnabled());
  // The menu opens under the button, on the screen.
  const QRect button(choice.detect_button()->mapToGlobal(QPoint(0, 0)), choice.detect_button()->size());
  EXPECT_EQ(choice.found_menu()->geometry().top(), button.bottom() + 1);
  EXPECT_FALSE(choice.found_menu()->grab().isNull());

  choice.found_menu()->actions()[2]->trigger();
  EXPECT_EQ(
      settings.url_entry()->text(),
      QString::fromStdString("http://127.0.0.1:" + std::to_string(ollama.port()) + "/v1/chat/completions"));
  EXPECT_EQ(settings.model_entry()->text(), "llama3.2:latest");
  EXPECT_EQ(choice.combo()->currentText(), "Ollama (本地)");
  EXPECT_EQ(choice.key_hint()->text(), "无需 API Key");
  EXPECT_EQ(items_of(*settings.model_field()->combo()), QStringList({"qwen3:8b", "llama3.2:latest"}));

  // Nothing answering is said as such.
  ollama.enqueue(Reply::raw(404, "no"));
  llama_cpp.enqueue(Reply::raw(404, "no"));
  choice.detect_button()->click();
  ASSERT_TRUE(process_until([&] { return choice.detect_button()->isEnabled(); }));
  EXPECT_EQ(settings.model_field()->status_label()->text(),
            "未检测到本地模型服务，请确认 Ollama、LM Studio 或 llama.cpp 已启动");
}

}  // namespace
}  // namespace quorvel::gui::testing
