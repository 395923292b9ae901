// The plugin manager and the plugin guide on real windows, with config.json on disk and dialogs
// answered by the tests.

#include <QCoreApplication>
#include <QListWidget>
#include <filesystem>

#include "core/config/app_config.h"
#include "gui/gui_fixture.h"
#include "gui/windows/main_window_access.h"
#include "gui/windows/mcp_section.h"
#include "gui/windows/plugin_guide.h"
#include "gui/windows/plugin_manager_window.h"
#include "gui/windows/remove_plugin_window.h"
#include "pyhost/python_host.h"
#include "support/log_capture.h"

namespace quorvel::gui::testing {
namespace {

namespace fs = std::filesystem;
using Boxes = std::vector<std::pair<QString, QString>>;

constexpr const char* kExampleListing =
    "内置插件：\n"
    "  • Example Plugin: 示例插件，提供问候和简单计算功能，用于演示插件开发方法\n"
    "    工具数量: 2\n\n";

class PluginManagerTest : public GuiTest {
 protected:
  PluginManagerTest() { dir_.write("plugins/example_plugin.py", ""); }

  // The window's config.json with `paths` as its plugin list, before the window reads it.
  void write_config_paths(const std::vector<std::string>& paths) {
    Json config = {{"custom_plugin_paths", paths}};
    dir_.write("config.json", config.dump(2));
  }

  std::vector<std::string> config_paths() const { return load_plugin_config(dir_.path() / "config.json"); }

  static PluginManagerWindow* open_manager(AgentGUI& window) {
    window._show_plugin_manager();
    process_pending();
    const auto managers = window.findChildren<PluginManagerWindow*>();
    return managers.isEmpty() ? nullptr : managers.back();
  }

  // Whether `widget` has been closed and deleted.
  static bool gone(const QPointer<QWidget>& widget) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return widget.isNull();
  }
};

// The main window as the plugin manager sees it, with nothing behind it but what a test sets.
class FakeMainWindow : public MainWindowAccess {
 public:
  QWidget& window_widget() override { return widget; }
  Dialogs& dialogs() const override { return *boxes; }
  LogCallback log_callback() const override {
    return [](const std::string&, const std::string&) {};
  }
  PluginList loaded_plugins() const override { return plugins; }
  const std::vector<std::string>& custom_plugin_paths() const override { return paths; }
  bool commit_plugin_paths(std::vector<std::string> new_paths) override {
    commits.push_back(new_paths);
    if (commit_succeeds) paths = std::move(new_paths);
    return commit_succeeds;
  }
  void rebuild_engine() override { ++rebuilds; }
  std::filesystem::path mcp_file() const override { return "/nonexistent/mcp.json"; }
  std::shared_ptr<McpHub> mcp_servers() const override { return nullptr; }
  void restart_mcp_servers() override {}
  void on_mcp_servers_changed(QObject&, std::function<void()>) override {}

  QWidget widget;
  std::shared_ptr<ScriptedDialogs> boxes = std::make_shared<ScriptedDialogs>();
  PluginList plugins;
  std::vector<std::string> paths;
  bool commit_succeeds = true;
  std::vector<std::vector<std::string>> commits;
  int rebuilds = 0;
};

TEST(PluginManagerOverAFakeWindow, WhileThePluginsLoadItListsThePathsAndAFailedRemoveKeepsThem) {
  FakeMainWindow main_window;
  main_window.paths = {"/opt/a.py", "/opt/b.py"};
  auto* manager = new PluginManagerWindow(main_window);
  EXPECT_EQ(manager->listing().toStdString(),
            "内置插件：\n\n自定义插件路径：\n  • /opt/a.py\n  • /opt/b.py\n");
  EXPECT_EQ(manager->mcp_section()->list()->item(0)->text(),
            QStringLiteral("暂无 MCP 服务器，点击“➕ 添加服务器”粘贴配置"));

  // config.json cannot be written: the path stays and the remove window stays open to try again.
  main_window.commit_succeeds = false;
  manager->remove_plugin();
  QPointer<RemovePluginWindow> remove = manager->remove_window();
  ASSERT_TRUE(remove);
  remove->list()->setCurrentRow(0);
  remove->do_remove();
  EXPECT_EQ(main_window.commits, (std::vector<std::vector<std::string>>{{"/opt/b.py"}}));
  EXPECT_EQ(main_window.paths, (std::vector<std::string>{"/opt/a.py", "/opt/b.py"}));
  EXPECT_TRUE(main_window.boxes->informations.empty());
  EXPECT_TRUE(remove->isVisible());

  main_window.commit_succeeds = true;
  remove->do_remove();
  EXPECT_EQ(main_window.paths, std::vector<std::string>{"/opt/b.py"});
  ASSERT_EQ(main_window.boxes->informations.size(), 1U);
  EXPECT_EQ(main_window.boxes->informations[0].second,
            QStringLiteral("已移除插件：/opt/a.py\n请重启应用或点击'重新加载'以生效。"));
  EXPECT_EQ(main_window.rebuilds, 0);
}

struct ListingCase {
  std::vector<std::string> paths;
  std::string tail;
};

TEST_F(PluginManagerTest, ListingNamesEachPluginWithItsToolCountThenTheCustomPaths) {
  const ListingCase cases[] = {
      {{}, "\n暂无自定义插件\n"},
      {{"/opt/a.py", "/opt/插件/b.py"}, "\n自定义插件路径：\n  • /opt/a.py\n  • /opt/插件/b.py\n"},
  };
  AgentGUI& window = make_window();
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.tail);
    window.set_custom_plugin_paths(c.paths);
    PluginManagerWindow* manager = open_manager(window);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->windowTitle(), "插件管理");
    EXPECT_FALSE(manager->isModal());
    EXPECT_EQ(manager->listing().toStdString(), kExampleListing + c.tail);
    manager->close();
  }
}

TEST_F(PluginManagerTest, AddingTheSameFileTwiceWarnsTheSecondTimeAndConfigHoldsItOnce) {
  const fs::path plugin = dir_.write("mine/my_plugin.py", "");
  AgentGUI& window = make_window();
  dialogs_->chosen_file = [&] { return QString::fromStdString(plugin.string()); };

  QPointer<QWidget> first = open_manager(window);
  qobject_cast<PluginManagerWindow*>(first.data())->add_plugin();
  EXPECT_EQ(dialogs_->file_dialogs.back(),
            std::make_pair(QStringLiteral("选择插件文件"), QStringList{QStringLiteral("Python文件 (*.py)"),
                                                                       QStringLiteral("所有文件 (*.*)")}));
  EXPECT_EQ(dialogs_->informations,
            (Boxes{{"成功", QString::fromStdString("已添加插件：" + plugin.string() +
                                                   "\n请重启应用或点击'重新加载'以加载插件。")}}));
  EXPECT_TRUE(gone(first));
  // Only a new engine loads what was added.
  EXPECT_EQ(window.engine()->plugins().size(), 1u);

  QPointer<QWidget> second = open_manager(window);
  qobject_cast<PluginManagerWindow*>(second.data())->add_plugin();
  EXPECT_EQ(dialogs_->warnings, (Boxes{{"警告", "该插件已存在！"}}));
  EXPECT_FALSE(gone(second));
  EXPECT_EQ(window.custom_plugin_paths(), std::vector<std::string>{plugin.string()});
  EXPECT_EQ(config_paths(), std::vector<std::string>{plugin.string()});
}

TEST_F(PluginManagerTest, CancellingTheFileDialogChangesNothing) {
  write_config_paths({"/opt/a.py"});
  AgentGUI& window = make_window();
  QPointer<QWidget> manager = open_manager(window);
  qobject_cast<PluginManagerWindow*>(manager.data())->add_plugin();
  EXPECT_EQ(dialogs_->file_dialogs.size(), 1u);
  EXPECT_TRUE(dialogs_->informations.empty());
  EXPECT_TRUE(dialogs_->warnings.empty());
  EXPECT_FALSE(gone(manager));
  EXPECT_EQ(window.custom_plugin_paths(), std::vector<std::string>{"/opt/a.py"});
}

TEST_F(PluginManagerTest, RemovingTheSecondOfThreeKeepsTheFirstAndThirdInOrder) {
  write_config_paths({"/opt/a.py", "/opt/b.py", "/opt/c.py"});
  AgentGUI& window = make_window();
  PluginManagerWindow* manager = open_manager(window);
  QPointer<QWidget> manager_alive = manager;
  manager->remove_plugin();
  QPointer<QWidget> remove_window = manager->remove_window();
  ASSERT_FALSE(remove_window.isNull());
  EXPECT_EQ(remove_window->windowTitle(), "移除插件");
  QListWidget* list = manager->remove_window()->list();
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);

  list->item(1)->setSelected(true);
  manager->remove_window()->do_remove();
  EXPECT_EQ(dialogs_->informations,
            (Boxes{{"成功", "已移除插件：/opt/b.py\n请重启应用或点击'重新加载'以生效。"}}));
  EXPECT_TRUE(gone(remove_window));
  EXPECT_TRUE(gone(manager_alive));
  const std::vector<std::string> kept = {"/opt/a.py", "/opt/c.py"};
  EXPECT_EQ(window.custom_plugin_paths(), kept);
  EXPECT_EQ(config_paths(), kept);
}

TEST_F(PluginManagerTest, ARemoveWindowLeftOpenRemovesThePathItShowsAfterTheListChangedElsewhere) {
  write_config_paths({"/opt/a.py", "/opt/b.py", "/opt/c.py"});
  AgentGUI& window = make_window();
  PluginManagerWindow* stale = open_manager(window);
  stale->remove_plugin();

  PluginManagerWindow* other = open_manager(window);
  other->remove_plugin();
  other->remove_window()->list()->item(0)->setSelected(true);
  other->remove_window()->do_remove();

  // The third row shown is past the end of the shortened list.
  stale->remove_window()->list()->item(2)->setSelected(true);
  stale->remove_window()->do_remove();
  EXPECT_EQ(window.custom_plugin_paths(), std::vector<std::string>{"/opt/b.py"});
  EXPECT_EQ(config_paths(), std::vector<std::string>{"/opt/b.py"});
  EXPECT_EQ(dialogs_->informations.back().second,
            "已移除插件：/opt/c.py\n请重启应用或点击'重新加载'以生效。");
}

TEST_F(PluginManagerTest, RemoveWithNothingToRemoveOrNothingSelectedOnlyTellsTheUser) {
  AgentGUI& window = make_window();
  PluginManagerWindow* manager = open_manager(window);
  manager->remove_plugin();
  EXPECT_EQ(dialogs_->informations, (Boxes{{"提示", "没有自定义插件可移除"}}));
  EXPECT_EQ(manager->remove_window(), nullptr);

  window.set_custom_plugin_paths({"/opt/a.py"});
  manager->remove_plugin();
  QPointer<QWidget> remove_window = manager->remove_window();
  manager->remove_window()->do_remove();
  EXPECT_EQ(dialogs_->warnings, (Boxes{{"警告", "请选择要移除的插件"}}));
  EXPECT_FALSE(gone(remove_window));
  EXPECT_TRUE(manager->isVisible());
  EXPECT_EQ(window.custom_plugin_paths(), std::vector<std::string>{"/opt/a.py"});
}

TEST_F(PluginManagerTest, AFailedWriteOfConfigPutsTheListBackAndShowsNoSuccess) {
  // A directory where config.json belongs cannot be replaced by a file, whoever runs the test.
  fs::create_directory(dir_.path() / "config.json");
  AgentGUI& window = make_window();
  dialogs_->chosen_file = [] { return QStringLiteral("/opt/new.py"); };
  QPointer<QWidget> manager = open_manager(window);
  auto* plugin_manager = qobject_cast<PluginManagerWindow*>(manager.data());

  plugin_manager->add_plugin();
  EXPECT_TRUE(window.custom_plugin_paths().empty());

  window.set_custom_plugin_paths({"/opt/a.py"});
  plugin_manager->remove_plugin();
  plugin_manager->remove_window()->list()->item(0)->setSelected(true);
  plugin_manager->remove_window()->do_remove();
  EXPECT_EQ(window.custom_plugin_paths(), std::vector<std::string>{"/opt/a.py"});

  EXPECT_TRUE(dialogs_->informations.empty());
  EXPECT_EQ(dialogs_->errors.size(), 2u);
  EXPECT_FALSE(gone(manager));
}

// A custom plugin file whose one tool is named `tool_name`.
std::string plugin_file_text(const std::string& tool_name, const std::string& description_body) {
  return "class Reloadable(BasePlugin):\n"
         "    @property\n    def name(self):\n        return \"Reloadable\"\n\n"
         "    @property\n    def description(self):\n        " +
         description_body +
         "\n\n"
         "    def get_tools_definition(self):\n"
         "        return [{\"type\": \"function\", \"function\": {\"name\": \"" +
         tool_name +
         "\", \"description\": \"d\", \"parameters\": {\"type\": \"object\", \"properties\": {}}}}]\n\n"
         "    def get_tools_map(self):\n        return {\"" +
         tool_name + "\": lambda: \"ok\"}\n";
}

class PythonPluginManagerTest : public PluginManagerTest {
 protected:
  AgentGUI& make_python_window() {
    AgentGuiOptions options;
    options.config_file = dir_.path() / "config.json";
    options.engine.plugin_environment = {dir_.path() / "plugins", &builtin_modules(),
                                         python_plugin_file_loader()};
    options.engine.client.retry.total = 0;
    options.dialogs = dialogs_;
    windows_.push_back(std::make_unique<AgentGUI>(ModelEndpoint{"sk-test", server_.url(), "deepseek-chat"},
                                                  std::move(options)));
    windows_.back()->show();
    process_pending();
    wait_for_engine(*windows_.back());
    return *windows_.back();
  }

  static bool offers(const AgentGUI& window, const std::string& tool) {
    return window.engine()->all_tools_map().count(tool) == 1;
  }
};

TEST_F(PythonPluginManagerTest, ReloadPicksUpAnEditedPluginFile) {
  const fs::path file = dir_.write("custom/reloadable.py", plugin_file_text("first_tool", "return \"v1\""));
  write_config_paths({file.string()});
  AgentGUI& window = make_python_window();
  ASSERT_TRUE(offers(window, "first_tool"));

  dir_.write("custom/reloadable.py", plugin_file_text("second_tool", "return \"v2\""));
  EXPECT_FALSE(offers(window, "second_tool"));

  QPointer<QWidget> manager = open_manager(window);
  qobject_cast<PluginManagerWindow*>(manager.data())->reload_plugins();
  ASSERT_TRUE(wait_for_engine(window));
  EXPECT_TRUE(offers(window, "second_tool"));
  EXPECT_FALSE(offers(window, "first_tool"));
  EXPECT_EQ(dialogs_->informations, (Boxes{{"成功", "插件已重新加载！"}}));
  EXPECT_TRUE(gone(manager));
}

TEST_F(PythonPluginManagerTest, APluginWhoseDescriptionRaisesIsStillListed) {
  const fs::path file =
      dir_.write("custom/raising.py", plugin_file_text("some_tool", "raise RuntimeError(\"坏了\")"));
  write_config_paths({file.string()});
  AgentGUI& window = make_python_window();
  PluginManagerWindow* manager = open_manager(window);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->listing().toStdString(), std::string(kExampleListing) +
                                                  "  • Reloadable: （无法读取说明：坏了）\n"
                                                  "    工具数量: 1\n\n"
                                                  "\n自定义插件路径：\n  • " +
                                                  file.string() + "\n");
}

TEST(PluginGuide, AnExistingGuideGoesToTheBrowserAsAFileUrlAndAMissingOneIsReported) {
  quorvel::testing::TempDir dir;
  const fs::path guide = dir.write("docs/plugin-development.md", "# 插件开发\n");
  ScriptedDialogs dialogs;
  quorvel::testing::LogCapture log;
  std::vector<std::string> opened;
  const UrlOpener opener = [&](const std::string& url) { opened.push_back(url); };

  open_plugin_guide(nullptr, dialogs, guide, opener, log.callback());
  EXPECT_EQ(opened, std::vector<std::string>{"file://" + guide.string()});

  const fs::path missing = dir.path() / "elsewhere" / "plugin-development.md";
  open_plugin_guide(nullptr, dialogs, missing, opener, log.callback());
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(dialogs.informations,
            (Boxes{{"提示", QString::fromStdString("文档文件不存在：" + missing.string() +
                                                   "\n请查看 docs/plugin-development.md")}}));

  open_plugin_guide(
      nullptr, dialogs, guide, [](const std::string&) { throw std::runtime_error("找不到 xdg-open"); },
      log.callback());
  EXPECT_EQ(dialogs.informations.size(), 1u);
  EXPECT_TRUE(log.contains("打开插件开发文档失败: 找不到 xdg-open", "ERROR"));
}

}  // namespace
}  // namespace quorvel::gui::testing
