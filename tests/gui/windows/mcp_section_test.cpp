// The plugin manager's MCP servers on real windows, with mcp.json on disk and real stdio servers
// (the fake server's faults chosen on its command line).

#include "gui/windows/mcp_section.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/mcp/mcp_config_file.h"
#include "gui/chat_view/input_box.h"
#include "gui/gui_fixture.h"
#include "gui/windows/plugin_manager_window.h"
#include "support/temp_dir.h"

namespace quorvel::gui::testing {
namespace {

using quorvel::testing::read_bytes;

namespace fs = std::filesystem;
using quorvel::testing::Reply;

// One server entry running the fake server with `args`.
Json fake_server(const std::vector<std::string>& args) {
  Json argv = Json::array({QUORVEL_MCP_FAKE_SERVER});
  for (const std::string& arg : args) argv.push_back(arg);
  return {{"command", "/usr/bin/python3"}, {"args", argv}};
}

class McpSectionTest : public GuiTest {
 protected:
  fs::path mcp_file() const { return dir_.path() / "mcp.json"; }

  void write_mcp(const Json& servers) { dir_.write("mcp.json", Json{{"mcpServers", servers}}.dump(2)); }

  McpSection& open_section(AgentGUI& window) {
    window._show_plugin_manager();
    process_pending();
    manager_ = window.findChildren<PluginManagerWindow*>().back();
    return *manager_->mcp_section();
  }

  // Pastes `text` into the add window and presses 保存.
  bool paste(McpSection& section, const std::string& text) {
    section.add_server();
    section.add_window()->editor()->setPlainText(QString::fromStdString(text));
    return section.add_window()->save();
  }

  static QListWidgetItem* row_of(const McpSection& section, const std::string& name) {
    for (int i = 0; i < section.list()->count(); ++i) {
      QListWidgetItem* item = section.list()->item(i);
      if (item->data(Qt::UserRole).toString().toStdString() == name) return item;
    }
    return nullptr;
  }

  static std::string row_text(const McpSection& section, const std::string& name) {
    const QListWidgetItem* item = row_of(section, name);
    return item != nullptr ? item->text().toStdString() : std::string();
  }

  static bool shows(const McpSection& section, const std::string& name, const std::string& text) {
    return process_until([&] { return row_text(section, name) == text; }, std::chrono::seconds(30));
  }

  static void select(const McpSection& section, const std::string& name) {
    QListWidgetItem* item = row_of(section, name);
    ASSERT_NE(item, nullptr) << name;
    section.list()->setCurrentItem(item);
  }

  static bool offers(const AgentGUI& window, const std::string& tool) {
    for (const Json& definition : window.engine()->all_tools_defs()) {
      if (definition["function"]["name"] == tool) return true;
    }
    return false;
  }

  QPointer<PluginManagerWindow> manager_;
};

TEST_F(McpSectionTest, APastedBlockIsSavedOwnerOnlyAndItsRowGoesFromStartingToReady) {
  AgentGUI& window = make_window();
  McpSection& section = open_section(window);
  EXPECT_EQ(section.list()->count(), 1);
  EXPECT_FALSE(section.list()->item(0)->flags().testFlag(Qt::ItemIsSelectable));

  // As server READMEs show it: with the outer member, the server slow to answer.
  const Json block = {
      {"mcpServers", {{"fake", fake_server({"--tools", "greet,shout", "--start-delay", "0.5"})}}}};
  ASSERT_TRUE(paste(section, block.dump(2)));
  QPointer<QWidget> add_window = section.add_window();
  EXPECT_EQ(row_text(section, "fake"), "fake：启动中…");
  EXPECT_TRUE(shows(section, "fake", "fake：已就绪 · 2 个工具"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(add_window.isNull());
  EXPECT_FALSE(manager_.isNull());

  EXPECT_EQ(fs::status(mcp_file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const McpConfig saved = load_mcp_config(mcp_file());
  ASSERT_EQ(saved.servers.size(), 1u);
  EXPECT_EQ(saved.servers[0].name, "fake");
  EXPECT_EQ(saved.servers[0].args, block["mcpServers"]["fake"]["args"].get<std::vector<std::string>>());
}

struct BadPasteCase {
  const char* name;
  Json::string_t pasted;
  std::string problem_start;  // the shown problems begin with it
  bool reason_follows;        // the reason the file's reader gave, after the start
};

TEST_F(McpSectionTest, APasteWithAProblemShowsItPerServerAndSavesNothing) {
  const BadPasteCase cases[] = {
      {"an entry with neither command nor url",
       Json{{"good", fake_server({})}, {"bad", {{"args", {"x"}}}}}.dump(),
       "无法保存，请修改后重试：\n• bad: ", true},
      {"not JSON", R"({"mcpServers": {"fake": )", "无法保存，请修改后重试：\n• ", true},
      {"no server", "{}", "无法保存，请修改后重试：\n没有找到任何服务器配置。", false},
  };
  write_mcp({{"kept", {{"command", "true"}, {"disabled", true}}}});
  const std::string before = read_bytes(mcp_file());
  AgentGUI& window = make_window();
  McpSection& section = open_section(window);
  for (const BadPasteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(paste(section, c.pasted));
    const std::string problems = section.add_window()->problems().toStdString();
    EXPECT_EQ(problems.rfind(c.problem_start, 0), 0u) << problems;
    EXPECT_EQ(problems.size() > c.problem_start.size(), c.reason_follows);
    EXPECT_TRUE(section.add_window()->isVisible());
  }
  EXPECT_EQ(read_bytes(mcp_file()), before);
  EXPECT_EQ(row_of(section, "good"), nullptr);
}

TEST_F(McpSectionTest, AServerThatFailsShowsItsReasonAndItsLastOutput) {
  write_mcp(
      {{"boom", fake_server({"--exit-at-once"})}, {"missing", {{"command", "/nonexistent/quorvel-mcp"}}}});
  AgentGUI& window = make_window();
  McpSection& section = open_section(window);
  for (const std::string name : {"boom", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(process_until([&] { return row_text(section, name).rfind(name + "：失败: ", 0) == 0; },
                              std::chrono::seconds(30)))
        << row_text(section, name);
    EXPECT_GT(row_text(section, name).size(), (name + "：失败: ").size());
    EXPECT_EQ(row_text(section, name).find('\n'), std::string::npos);
  }
  EXPECT_TRUE(row_of(section, "boom")->toolTip().contains("boom: this server exits at once"));
  // The whole of it opens on a double click too.
  Q_EMIT section.list()->itemDoubleClicked(row_of(section, "boom"));
  ASSERT_FALSE(dialogs_->informations.empty());
  EXPECT_TRUE(dialogs_->informations.back().second.contains("boom: this server exits at once"));
}

TEST_F(McpSectionTest, RemoveAsksFirstAndThenTakesTheServerOutOfTheFileAndTheList) {
  write_mcp({{"first", fake_server({"--tools", "a"})}, {"second", fake_server({"--tools", "b"})}});
  AgentGUI& window = make_window();
  McpSection& section = open_section(window);

  section.remove_server();
  EXPECT_EQ(dialogs_->warnings.back().second, "请先选择一个 MCP 服务器");
  EXPECT_TRUE(dialogs_->questions.empty());

  select(section, "first");
  dialogs_->answer = [] { return false; };
  section.remove_server();
  EXPECT_EQ(dialogs_->questions.back(),
            std::make_pair(QStringLiteral("移除服务器"), QStringLiteral("确定要移除 MCP 服务器“first”吗？")));
  EXPECT_EQ(load_mcp_config(mcp_file()).servers.size(), 2u);

  dialogs_->answer = [] { return true; };
  section.remove_server();
  const McpConfig left = load_mcp_config(mcp_file());
  ASSERT_EQ(left.servers.size(), 1u);
  EXPECT_EQ(left.servers[0].name, "second");
  EXPECT_EQ(row_of(section, "first"), nullptr);
  EXPECT_TRUE(shows(section, "second", "second：已就绪 · 1 个工具"));
}

TEST_F(McpSectionTest, DisablingStopsOfferingTheToolsAndEnablingStartsTheServerAgain) {
  write_mcp({{"fake", fake_server({"--tools", "greet"})}});
  AgentGUI& window = make_window();
  McpSection& section = open_section(window);
  ASSERT_TRUE(shows(section, "fake", "fake：已就绪 · 1 个工具"));

  select(section, "fake");
  section.toggle_server();
  EXPECT_EQ(row_text(section, "fake"), "fake：已停用");
  EXPECT_TRUE(load_mcp_config(mcp_file()).servers.at(0).disabled);
  EXPECT_FALSE(window.engine()->mcp_servers()->starting());
  EXPECT_TRUE(window.engine()->mcp_servers()->ready_plugins({}).empty());

  select(section, "fake");
  section.toggle_server();
  EXPECT_FALSE(load_mcp_config(mcp_file()).servers.at(0).disabled);
  EXPECT_TRUE(shows(section, "fake", "fake：已就绪 · 1 个工具"));
}

TEST_F(McpSectionTest, RestartStartsTheServerAfresh) {
  const fs::path requests = dir_.path() / "requests.jsonl";
  write_mcp({{"fake", fake_server({"--log-requests", requests.string()})}});
  AgentGUI& window = make_window();
  McpSection& section = open_section(window);
  ASSERT_TRUE(shows(section, "fake", "fake：已就绪 · 1 个工具"));

  select(section, "fake");
  section.restart_server();
  // Counted by text: the server may be writing the last line while it is read.
  const auto initializes = [&] {
    const std::string text = read_bytes(requests);
    int count = 0;
    for (std::size_t at = text.find(R"("method": "initialize")"); at != std::string::npos;
         at = text.find(R"("method": "initialize")", at + 1)) {
      ++count;
    }
    return count;
  };

  EXPECT_TRUE(process_until([&] { return initializes() == 2; }, std::chrono::seconds(30)));
  EXPECT_TRUE(shows(section, "fake", "fake：已就绪 · 1 个工具"));
}

TEST_F(McpSectionTest, AManagerClosedWhileItsServerStartsIsLeftAlone) {
  AgentGUI& window = make_window();
  McpSection& section = open_section(window);
  ASSERT_TRUE(paste(section, Json{{"slow", fake_server({"--start-delay", "0.3"})}}.dump()));
  manager_->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(manager_.isNull());
  EXPECT_TRUE(process_until([&] { return !window.engine()->mcp_servers()->starting(); }));
  process_pending();
}

TEST_F(McpSectionTest, AServerPastedInTheManagerIsUsedInTheNextTurnOfTheSameConversation) {
  AgentGUI& window = make_window();
  server_.enqueue(Reply::text("在"));
  server_.enqueue(Reply::sse_pieces({"我在"}));
  window.user_input()->setPlainText(QStringLiteral("记住我叫小明"));
  window._send();
  finish_turns(window);

  McpSection& section = open_section(window);
  ASSERT_TRUE(paste(section, Json{{"notes", fake_server({"--tools", "greet"})}}.dump()));
  manager_->close();

  server_.enqueue(Reply::tool_calls(
      Json::array({quorvel::testing::tool_call("c1", "notes__greet", {{"text", "你好"}})})));
  server_.enqueue(Reply::text("不用了"));
  server_.enqueue(Reply::sse_pieces({"已问候"}));
  window.user_input()->setPlainText(QStringLiteral("打个招呼"));
  window._send();
  finish_turns(window);

  const auto requests = server_.requests();
  ASSERT_GE(requests.size(), 4u);
  const Json first = requests[2].json();
  bool offered = false;
  for (const Json& tool : first["tools"]) offered = offered || tool["function"]["name"] == "notes__greet";
  EXPECT_TRUE(offered);
  // Adding a server does not cost the conversation: the earlier exchange is still sent.
  EXPECT_EQ(first["messages"][0]["content"], "记住我叫小明");
  const Json tool_message = requests[3].json()["messages"].back();
  EXPECT_EQ(tool_message["role"], "tool");
  EXPECT_EQ(tool_message["content"], R"(greet: {"text": "你好"})");
}

}  // namespace
}  // namespace quorvel::gui::testing
