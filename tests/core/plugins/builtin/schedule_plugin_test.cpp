#include "core/plugins/builtin/schedule_plugin.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "core/engine/agent_engine.h"
#include "core/platform/tool_guard.h"
#include "support/process_group.h"
#include "support/queued_root_window.h"
#include "support/scoped_env.h"
#include "support/scoped_working_dir.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"
#include "support/waitable_log.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::InfoBox;
using testing::QueuedRootWindow;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WaitableLog;

// Generous bounds for waiting on timer threads; they are never asserted as speeds.
constexpr auto kPatience = 20s;
// One interval second lasts this long in these tests.
constexpr auto kTestSecond = 5ms;
// Long enough never to fire while a test runs.
constexpr long long kNeverFires = 3600 * 1000;

class SchedulePluginTest : public ::testing::Test {
 protected:
  // The first value is the length of one interval second, the second the time limit for a script
  // run. 30 seconds is far more than the quick scripts here need.
  SchedulePluginTest() { attach(make_plugin({kTestSecond, 30s})); }

  ~SchedulePluginTest() override {
    // Every timer thread must be gone before the log and the window it reaches are.
    for (const std::string& name : listed_names()) plugin_->stop_schedule_task(name);
    // Posts still queued hold references to the plugin; running them lets those go.
    window_->drain();
  }

  // Connects the log and the window before any task can exist, so no timer fires without them. It
  // uses the current window_, so a test that wants a fresh window must replace that first.
  std::shared_ptr<SchedulePlugin> make_plugin(ScheduleTiming timing) {
    auto plugin = std::make_shared<SchedulePlugin>(timing);
    plugin->on_load(log_.callback());
    plugin->set_root_window(window_);
    return plugin;
  }

  // Replaces the plugin and its tool map together, so that call does not reach the previous
  // plugin. Holding the map adds no reference to the plugin: the use count is expected to come
  // down to 1 while tools_ is filled.
  void attach(std::shared_ptr<SchedulePlugin> plugin) {
    plugin_ = std::move(plugin);
    tools_ = plugin_->get_tools_map();
  }

  // An unknown tool name throws from at, so a typing error in a test cannot pass unnoticed.
  std::string call(const std::string& tool, const Json& arguments) { return tools_.at(tool)(arguments); }

  // Reads the names back out of the listing text, in the order shown. The pattern needs the label
  // at the start of a line, so the indented detail lines are passed over, and an empty name still
  // yields an entry.
  std::vector<std::string> listed_names() const {
    std::vector<std::string> names;
    std::string name;
    const std::string text = plugin_->list_schedule_tasks();
    // Only a view into `text`, which must outlive the loop; each match moves its start past the
    // line just read.
    re2::StringPiece listing(text);
    while (RE2::FindAndConsume(&listing, "(?m)^任务: (.*)$", &name)) names.push_back(name);
    return names;
  }

  // The plugin's timer threads have all ended once the test holds the only reference. Queued posts
  // hold one too, so they are run on the way.
  bool timer_threads_ended() {
    // Suits only tasks that have a finite repeat count or have been stopped. An endless task keeps
    // its thread and its reference, so the wait would run out and give false.
    return eventually(
        [this] {
          window_->drain();
          return plugin_.use_count() == 1;
        },
        kPatience);
  }

  // The members are destroyed from the bottom up, so the plugin goes before the window and the log
  // that it reports to.
  WaitableLog log_;
  std::shared_ptr<QueuedRootWindow> window_ = std::make_shared<QueuedRootWindow>();
  std::shared_ptr<SchedulePlugin> plugin_;
  ToolMap tools_;
};

TEST_F(SchedulePluginTest, DefinitionsListTheFourToolsWithTheirParameters) {
  const Json expected = Json::parse(R"([
    {"type": "function", "function": {"name": "schedule_reminder", "description": "创建定时提醒任务，每隔指定时间提醒一次",
      "parameters": {"type": "object", "properties": {
        "message": {"type": "string", "description": "提醒消息内容"},
        "interval_seconds": {"type": "integer", "description": "提醒间隔（秒）", "default": 5},
        "repeat_count": {"type": "integer", "description": "重复次数，-1表示无限重复", "default": -1},
        "task_name": {"type": "string", "description": "任务名称（可选）"}},
        "required": ["message", "interval_seconds"]}}},
    {"type": "function", "function": {"name": "schedule_script", "description": "创建定时执行脚本的任务",
      "parameters": {"type": "object", "properties": {
        "script_path": {"type": "string", "description": "要执行的脚本路径"},
        "interval_seconds": {"type": "integer", "description": "执行间隔（秒）"},
        "repeat_count": {"type": "integer", "description": "重复次数，-1表示无限重复", "default": -1},
        "task_name": {"type": "string", "description": "任务名称（可选）"}},
        "required": ["script_path", "interval_seconds"]}}},
    {"type": "function", "function": {"name": "stop_schedule_task", "description": "停止指定的定时任务",
      "parameters": {"type": "object", "properties": {
        "task_name": {"type": "string", "description": "要停止的任务名称"}}, "required": ["task_name"]}}},
    {"type": "function", "function": {"name": "list_schedule_tasks", "description": "列出所有活动的定时任务",
      "parameters": {"type": "object", "properties": {}}}}
  ])");
  // Parsing the literal and dumping it again removes its layout, so line breaks and indentation
  // above do not count.
  EXPECT_EQ(plugin_->get_tools_definition().dump(), expected.dump());
  EXPECT_EQ(plugin_->name(), "Schedule Timer");
}

TEST_F(SchedulePluginTest, AutomaticNamesShareOneCounterThatRefusedDuplicatesUseUp) {
  TempDir dir;
  // The file must exist because schedule_script refuses a missing one, but it does not run here:
  // 3600000 interval seconds of 5 ms make five hours.
  const std::string script = dir.write("job.py", "").string();
  struct Step {
    std::string tool;
    Json arguments;
    std::string result;
  };
  // The counter moves only when no name is given or the name is null. The first two steps take 1
  // and 2. The explicit reminder_3 takes none, so the next automatic name is also reminder_3 and
  // is refused, which uses up 3. Null then takes 4, the empty string counts as a given name, the
  // missing script uses up 5, and the last reminder gets 6.
  const Step steps[] = {
      {"schedule_reminder",
       {{"message", "喝水"}, {"interval_seconds", kNeverFires}},
       "✅ 已创建定时提醒任务: reminder_1\n   消息: 喝水\n   间隔: 3600000 秒\n   重复: 无限"},
      {"schedule_script",
       {{"script_path", script}, {"interval_seconds", kNeverFires}, {"repeat_count", 2}},
       "✅ 已创建定时脚本任务: script_2\n   脚本: " + script + "\n   间隔: 3600000 秒\n   重复: 2 次"},
      {"schedule_reminder",
       {{"message", "x"}, {"interval_seconds", kNeverFires}, {"task_name", "reminder_3"}},
       "✅ 已创建定时提醒任务: reminder_3\n   消息: x\n   间隔: 3600000 秒\n   重复: 无限"},
      {"schedule_reminder",
       {{"message", "x"}, {"interval_seconds", kNeverFires}},
       "❌ 任务名称 'reminder_3' 已存在，请使用不同的名称"},
      {"schedule_reminder",
       {{"message", "x"}, {"interval_seconds", kNeverFires}, {"task_name", nullptr}},
       "✅ 已创建定时提醒任务: reminder_4\n   消息: x\n   间隔: 3600000 秒\n   重复: 无限"},
      {"schedule_reminder",
       {{"message", "空名"}, {"interval_seconds", kNeverFires}, {"task_name", ""}},
       "✅ 已创建定时提醒任务: \n   消息: 空名\n   间隔: 3600000 秒\n   重复: 无限"},
      {"schedule_reminder",
       {{"message", "x"}, {"interval_seconds", kNeverFires}, {"task_name", ""}},
       "❌ 任务名称 '' 已存在，请使用不同的名称"},
      {"schedule_script",
       {{"script_path", "missing.py"}, {"interval_seconds", kNeverFires}},
       "❌ 脚本文件不存在: missing.py"},
      {"schedule_reminder",
       {{"message", "x"}, {"interval_seconds", kNeverFires}},
       "✅ 已创建定时提醒任务: reminder_6\n   消息: x\n   间隔: 3600000 秒\n   重复: 无限"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.arguments.dump());
    EXPECT_EQ(call(step.tool, step.arguments), step.result);
  }
  // The refused steps leave no entry, and the task with the empty name is listed like the others.
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"reminder_1", "script_2", "reminder_3", "reminder_4",
                                                      "", "reminder_6"}));
}

TEST_F(SchedulePluginTest, RepeatCountThreeFiresThreeTimesOneIntervalApartAndStaysListed) {
  // Each box is closed before the next firing, so every firing shows one.
  window_->run_posts_at_once();
  // Taken before the task exists, so the first gap can only be measured too long and the lower
  // bound below stays valid.
  const auto created = std::chrono::steady_clock::now();
  ASSERT_EQ(call("schedule_reminder",
                 {{"message", "喝水"}, {"interval_seconds", 4}, {"repeat_count", 3}, {"task_name", "water"}}),
            "✅ 已创建定时提醒任务: water\n   消息: 喝水\n   间隔: 4 秒\n   重复: 3 次");
  // Three firings end the thread by itself; after this the log and the boxes no longer change.
  ASSERT_TRUE(timer_threads_ended());

  const auto fired = log_.starting_with("⏰");
  ASSERT_EQ(fired.size(), 3U);
  auto previous = created;
  for (std::size_t i = 0; i < fired.size(); ++i) {
    EXPECT_EQ(fired[i].message, "⏰ 提醒 [water]: 喝水 (第 " + std::to_string(i + 1) + " 次)");
    EXPECT_EQ(fired[i].level, "INFO");
    // Only a lower bound of 4 * 5 ms = 20 ms is checked, because a busy machine may delay a firing
    // by any amount.
    EXPECT_GE(fired[i].at - previous, 4 * kTestSecond) << "firing " << i + 1 << " came early";
    previous = fired[i].at;
  }
  const auto boxes = window_->boxes();
  ASSERT_EQ(boxes.size(), 3U);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].title, "定时提醒");
    // The time of day differs from run to run, so the text is matched by a pattern in which only
    // the time is open.
    EXPECT_TRUE(
        RE2::FullMatch(boxes[i].text, "⏰ 定时提醒\n\n任务: water\n时间: \\d\\d:\\d\\d:\\d\\d\n次数: 第 " +
                                          std::to_string(i + 1) + " 次\n\n消息: 喝水"))
        << boxes[i].text;
  }
  // A finished task keeps its entry until it is stopped, although its thread is gone.
  EXPECT_EQ(listed_names(), std::vector<std::string>{"water"});
}

TEST_F(SchedulePluginTest, AReminderAlwaysLogsWhateverBecomesOfItsBox) {
  struct Case {
    std::string window_state;
    std::size_t boxes;
    std::vector<std::string> warnings;
  };
  // The log line is expected in each state. Only a box that fails to show adds a warning; a
  // missing or closed window is passed over silently.
  const Case cases[] = {
      {"open", 1, {}},
      {"none", 0, {}},
      {"closed", 0, {}},
      {"failing", 0, {"显示提醒失败: 屏幕已锁定"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window_state);
    // Each state needs its own window, since the closed or failing state and the recorded boxes
    // would otherwise carry over. It is set before make_plugin, which hands it to the plugin.
    window_ = std::make_shared<QueuedRootWindow>();
    attach(make_plugin({kTestSecond, 30s}));
    if (c.window_state == "none") plugin_->set_root_window(nullptr);
    if (c.window_state == "closed") window_->close();
    if (c.window_state == "failing") window_->fail_boxes("屏幕已锁定");
    call("schedule_reminder",
         {{"message", "站起来"}, {"interval_seconds", 1}, {"repeat_count", 1}, {"task_name", "r"}});
    // Also runs the queued post, so the box or its failure is recorded before the checks.
    ASSERT_TRUE(timer_threads_ended());

    EXPECT_EQ(log_.starting_with("⏰ 提醒 [r]: 站起来 (第 1 次)").size(), 1U);
    EXPECT_EQ(window_->boxes().size(), c.boxes);
    std::vector<std::string> warnings;
    for (const auto& entry : log_.starting_with("显示提醒失败")) {
      if (entry.level == "WARNING") warnings.push_back(entry.message);
    }
    EXPECT_EQ(warnings, c.warnings);
    plugin_->stop_schedule_task("r");
    // The log is shared by all rounds; without this the second round would count two reminder
    // lines instead of one.
    log_.clear();
  }
}

TEST_F(SchedulePluginTest, ATaskShowsNoSecondBoxWhileItsFirstIsOpen) {
  // The queued posts stand for boxes on screen: open until the window runs them.
  call("schedule_reminder", {{"message", "a"}, {"interval_seconds", 1}, {"task_name", "a"}});
  call("schedule_reminder", {{"message", "b"}, {"interval_seconds", 1}, {"task_name", "b"}});
  // Three log lines per task show that firing and logging go on while the first box is still open.
  ASSERT_TRUE(eventually(
      [this] {
        return log_.starting_with("⏰ 提醒 [a]").size() >= 3 && log_.starting_with("⏰ 提醒 [b]").size() >= 3;
      },
      kPatience));
  // At least six firings have happened by now, yet only the first of each task queued a post.
  EXPECT_EQ(window_->posts(), 2U) << "one box per task";

  window_->drain();
  const auto boxes = window_->boxes();
  ASSERT_EQ(boxes.size(), 2U);
  // The box that was held back shows the first firing; later firings did not replace its text. The
  // wait below expects 4 posts in all, the two already run and one more for each task.
  for (const InfoBox& box : boxes) EXPECT_NE(box.text.find("次数: 第 1 次"), std::string::npos) << box.text;
  // Closed boxes make room for the next firing of each task.
  EXPECT_TRUE(window_->wait_for_posts(4, kPatience));
}

TEST_F(SchedulePluginTest, AtMostAHundredTasksRunAtOnce) {
  const std::string refusal =
      "❌ 运行中的定时任务已达上限（100 个），请先用 stop_schedule_task 停止不需要的任务";
  TempDir dir;
  const std::string script = dir.write("job.py", "").string();
  const auto reminder = [this](const std::string& name, long long interval, long long repeat) {
    return call(
        "schedule_reminder",
        {{"message", "m"}, {"interval_seconds", interval}, {"repeat_count", repeat}, {"task_name", name}});
  };
  // A task that has fired its count stays listed but no longer runs.
  ASSERT_EQ(reminder("once", 1, 1).rfind("✅", 0), 0U);
  // t1 to t99 together with `once` make 100 tasks, which exactly reaches the limit while `once` is
  // still running.
  for (int i = 1; i < 100; ++i)
    ASSERT_EQ(reminder("t" + std::to_string(i), kNeverFires, -1).rfind("✅", 0), 0U);
  // May be refused at first, until `once` has fired and its thread has ended. A refusal leaves no
  // entry, so the same name can be tried again.
  EXPECT_TRUE(eventually([&] { return reminder("t100", kNeverFires, -1).rfind("✅", 0) == 0; }, kPatience));

  EXPECT_EQ(reminder("t101", kNeverFires, -1), refusal);
  EXPECT_EQ(call("schedule_script",
                 {{"script_path", script}, {"interval_seconds", kNeverFires}, {"task_name", "s"}}),
            refusal);
  // `once` plus t1 to t100: the finished task is listed but does not count towards the limit.
  EXPECT_EQ(listed_names().size(), 101U);

  EXPECT_EQ(call("stop_schedule_task", {{"task_name", "t1"}}), "✅ 已停止任务: t1");
  // The earlier refusal did not reserve this name, and stopping t1 made one place free.
  EXPECT_EQ(reminder("t101", kNeverFires, -1).rfind("✅", 0), 0U);
}

TEST_F(SchedulePluginTest, ListingShowsTasksInCreationOrder) {
  EXPECT_EQ(call("list_schedule_tasks", Json::object()), "📋 当前没有活动的定时任务");
  TempDir dir;
  const std::string script = dir.write("report.py", "").string();
  call("schedule_script",
       {{"script_path", script}, {"interval_seconds", kNeverFires}, {"task_name", "report"}});
  // Given as 5.0 but listed as 5, because a whole float is taken as an integer.
  call("schedule_reminder", {{"message", "休息"}, {"interval_seconds", 5.0}, {"task_name", "rest"}});

  const std::string stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";
  // QuoteMeta keeps characters such as the dot in report.py literal. FullMatch also requires the
  // blank line after the last task.
  const std::string expected =
      "📋 活动的定时任务:\n\n"
      "任务: report\n  类型: script\n  间隔: 3600000 秒\n  创建时间: " +
      stamp + "\n  脚本: " + RE2::QuoteMeta(script) +
      "\n\n"
      "任务: rest\n  类型: reminder\n  间隔: 5 秒\n  创建时间: " +
      stamp + "\n  消息: 休息\n\n";
  const std::string listing = call("list_schedule_tasks", Json::object());
  EXPECT_TRUE(RE2::FullMatch(listing, expected)) << listing;
}

// The names of the threads of this process, as the system lists them.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread may end between being listed and being read; the read then fails and the thread is
    // left out.
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

TEST_F(SchedulePluginTest, StopDuringTheWaitEndsTheThreadAtOnceAndFreesTheName) {
  call("schedule_reminder", {{"message", "x"}, {"interval_seconds", kNeverFires}, {"task_name", "tea"}});
  // The thread names itself once it runs.
  EXPECT_TRUE(eventually(
      [] {
        const auto names = thread_names();
        // Linux keeps at most 15 characters of a thread name. This one has 12 and arrives whole; a
        // longer task name would be cut and would not match.
        return std::find(names.begin(), names.end(), "Schedule-tea") != names.end();
      },
      kPatience));

  EXPECT_EQ(call("stop_schedule_task", {{"task_name", "tea"}}), "✅ 已停止任务: tea");
  // The waiting thread ended, letting go of its plugin, without firing.
  EXPECT_TRUE(eventually([this] { return plugin_.use_count() == 1; }, kPatience));
  // Stopping must wake the thread without counting as a firing.
  EXPECT_TRUE(log_.starting_with("⏰").empty());
  EXPECT_EQ(call("list_schedule_tasks", Json::object()), "📋 当前没有活动的定时任务");
  // Creating the task again under the same name would be refused if the stopped one still had its
  // entry.
  EXPECT_EQ(
      call("schedule_reminder", {{"message", "y"}, {"interval_seconds", kNeverFires}, {"task_name", "tea"}}),
      "✅ 已创建定时提醒任务: tea\n   消息: y\n   间隔: 3600000 秒\n   重复: 无限");
  EXPECT_EQ(call("stop_schedule_task", {{"task_name", "coffee"}}), "❌ 任务 'coffee' 不存在");
}

TEST_F(SchedulePluginTest, TimingsThatCannotBeKeptAreRefusedBeforeAnyThreadStarts) {
  struct Case {
    // Kept as Json so that the table can hold values of the wrong type.
    Json interval;
    Json repeat;
    std::string result;
  };
  // The refused value is echoed in Python notation: null as None, true as True, and a string in
  // single quotes. The interval cases keep a valid repeat count and the other way round, so each
  // message has one cause.
  const Case cases[] = {
      {0, -1, "❌ 间隔时间必须是大于 0 的整数秒数，收到: 0"},
      {-5, -1, "❌ 间隔时间必须是大于 0 的整数秒数，收到: -5"},
      {1.5, -1, "❌ 间隔时间必须是大于 0 的整数秒数，收到: 1.5"},
      {"10", -1, "❌ 间隔时间必须是大于 0 的整数秒数，收到: '10'"},
      {nullptr, -1, "❌ 间隔时间必须是大于 0 的整数秒数，收到: None"},
      {true, -1, "❌ 间隔时间必须是大于 0 的整数秒数，收到: True"},
      {10, 0, "❌ 重复次数必须是正整数或 -1（无限重复），收到: 0"},
      {10, -2, "❌ 重复次数必须是正整数或 -1（无限重复），收到: -2"},
      {10, 2.5, "❌ 重复次数必须是正整数或 -1（无限重复），收到: 2.5"},
      {10, "3", "❌ 重复次数必须是正整数或 -1（无限重复），收到: '3'"},
  };
  TempDir dir;
  const std::string script = dir.write("job.py", "").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // Both tools must give the same text, so each case goes through the reminder and the script
    // tool.
    EXPECT_EQ(call("schedule_reminder",
                   {{"message", "m"}, {"interval_seconds", c.interval}, {"repeat_count", c.repeat}}),
              c.result);
    EXPECT_EQ(call("schedule_script",
                   {{"script_path", script}, {"interval_seconds", c.interval}, {"repeat_count", c.repeat}}),
              c.result);
    // Read without waiting: a thread that had been started would hold a second reference.
    EXPECT_EQ(plugin_.use_count(), 1) << "a thread was started";
  }
  EXPECT_EQ(call("list_schedule_tasks", Json::object()), "📋 当前没有活动的定时任务");
  // A refusal is only returned to the caller; it is not logged as well.
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(SchedulePluginTest, AWholeFloatIntervalIsAWholeNumber) {
  // 7.0 and 2.0 are accepted and printed without a decimal part, whereas 1.5 and 2.5 are refused
  // in the test above.
  EXPECT_EQ(call("schedule_reminder", {{"message", "m"}, {"interval_seconds", 7.0}, {"repeat_count", 2.0}}),
            "✅ 已创建定时提醒任务: reminder_1\n   消息: m\n   间隔: 7 秒\n   重复: 2 次");
}

class ScheduledScriptTest : public SchedulePluginTest {
 protected:
  // The base class has already built the plugin when this setting takes effect, so the interpreter
  // must be looked up later than that, when a task is created or run.
  ScheduledScriptTest() : python_("QUORVEL_PYTHON", "/usr/bin/python3") {}

  // Runs `script_path` once and returns the one line its firing logged.
  testing::StampedLogEntry fire_once(const std::string& script_path) {
    const std::string result = call(
        "schedule_script",
        {{"script_path", script_path}, {"interval_seconds", 1}, {"repeat_count", 1}, {"task_name", "job"}});
    EXPECT_TRUE(result.starts_with("✅ 已创建定时脚本任务: job")) << result;
    EXPECT_TRUE(timer_threads_ended());
    auto entries = log_.entries();
    // The first script run names the guard it runs under.
    std::erase_if(entries, [](const testing::StampedLogEntry& entry) {
      return entry.message == guard_log_line(SandboxLevel::guard, guard_mechanism());
    });
    EXPECT_EQ(entries.size(), 1U);
    return entries.empty() ? testing::StampedLogEntry{} : entries.back();
  }

  // These members are destroyed before the base destructor stops the tasks, so a test has to let
  // its script tasks end before it returns.
  ScopedEnv python_;
  TempDir dir_;
};

TEST_F(ScheduledScriptTest, OutputOfTheRunIsLoggedCutToHundredCharacters) {
  struct Case {
    std::string body;
    std::string level;
    std::string message;
  };
  // Longer than the limit of 100, so the cut shows in the expected message.
  const std::string long_text(150, 'e');
  // The first script prints 120 characters, of which 100 remain, that is 50 times the pair. Each
  // character takes three bytes in UTF-8, so a cut by bytes would fail here. The second shows that
  // error output is logged in place of normal output and that exit status 1 still gives INFO. The
  // third turns both kinds of line ending into a plain newline. In the last, the bad byte follows
  // two good ones, hence position 2.
  const Case cases[] = {
      {"print('完成' * 60)", "INFO",
       "📜 执行脚本 [job] (第 1 次): " +
           [] {
             std::string text;
             for (int i = 0; i < 50; ++i) text += "完成";
             return text;
           }()},
      {"import sys\nprint('out')\nsys.stderr.write('" + long_text + "')\nsys.exit(1)", "INFO",
       "📜 执行脚本 [job] (第 1 次): " + long_text.substr(0, 100)},
      {"import sys\nsys.stdout.write('a\\r\\nb\\rc')", "INFO", "📜 执行脚本 [job] (第 1 次): a\nb\nc"},
      {"import sys\nsys.stdout.buffer.write(b'ok\\xff')", "ERROR",
       "❌ 执行脚本失败 [job]: 'utf-8' codec can't decode byte 0xff in position 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto entry = fire_once(dir_.write("job.py", c.body).string());
    EXPECT_EQ(entry.level, c.level);
    EXPECT_EQ(entry.message, c.message);
    // The finished task would otherwise still hold the name `job` when the next round creates it.
    plugin_->stop_schedule_task("job");
    log_.clear();
  }
}

TEST_F(ScheduledScriptTest, ARelativePathRunsInItsOwnDirectory) {
  dir_.write("tasks/where.py", "import os\nprint(os.getcwd())");
  // Makes the relative path valid for this process; the script itself is expected to see `tasks`
  // as its directory, not this one.
  const testing::ScopedWorkingDir cwd(dir_.path());
  const auto entry = fire_once("tasks/where.py");
  EXPECT_EQ(entry.level, "INFO");
  // getcwd reports a path with links resolved, so the expected one is made canonical too. The
  // newline from print stays, since output is cut but not trimmed; path and newline together must
  // fit into 100 characters.
  EXPECT_EQ(entry.message, "📜 执行脚本 [job] (第 1 次): " +
                               (std::filesystem::canonical(dir_.path()) / "tasks").string() + "\n");
}

TEST_F(ScheduledScriptTest, AMissingInterpreterIsLoggedAndTheTaskGoesOn) {
  // Overrides the fixture's interpreter for this test alone, and ends before the fixture's own
  // setting does.
  const ScopedEnv missing("QUORVEL_PYTHON", (dir_.path() / "no-python").string());
  const std::string script = dir_.write("job.py", "print(1)").string();
  call("schedule_script",
       {{"script_path", script}, {"interval_seconds", 1}, {"repeat_count", 2}, {"task_name", "job"}});
  ASSERT_TRUE(timer_threads_ended());
  const auto failures = log_.starting_with("❌ 执行脚本失败 [job]: ");
  // Two failures for a repeat count of 2: a failed run counts as a firing and does not keep the
  // next one from coming.
  ASSERT_EQ(failures.size(), 2U);
  EXPECT_EQ(failures[0].level, "ERROR");
}

TEST_F(ScheduledScriptTest, AScriptPastTheTimeLimitIsKilledAndLoggedAsAnError) {
  attach(make_plugin({kTestSecond, 300ms}));
  const auto started = dir_.path() / "started";
  const std::string script = dir_.write("slow.py", "import time\nopen(" + Json(started.string()).dump() +
                                                       ", 'w').close()\ntime.sleep(60)")
                                 .string();
  const auto entry = fire_once(script);
  EXPECT_EQ(entry.level, "ERROR");
  EXPECT_EQ(entry.message, "❌ 执行脚本失败 [job]: Command '['/usr/bin/python3', '" + script +
                               "']' timed out after 0.3 seconds");
  ASSERT_TRUE(std::filesystem::exists(started));
  EXPECT_EQ(testing::live_with_argument(script), std::vector<pid_t>{});
}

TEST(SchedulePluginOwnershipTest, ATaskKeepsFiringAfterItsEngineIsGone) {
  WaitableLog log;
  const auto window = std::make_shared<QueuedRootWindow>();
  TempDir dir;
  testing::PluginFixture fixture{dir.write("plugins/schedule_plugin.py", "").parent_path(), {}};
  fixture.modules["plugins.schedule_plugin"] = {
      {testing::base_member(), testing::plugin_member("SchedulePlugin", [] {
         return std::make_shared<SchedulePlugin>(ScheduleTiming{kTestSecond, 30s});
       })}};
  auto engine = std::make_unique<AgentEngine>(
      ModelEndpoint{"sk", "http://127.0.0.1:9/v1/chat/completions", "deepseek-chat"}, log.callback(), window,
      std::vector<std::string>{}, EngineOptions::with_plugins(fixture.environment()));
  ASSERT_EQ(engine->plugins().size(), 1U);
  const std::weak_ptr<BasePlugin> plugin = engine->plugins().front();
  engine->all_tools_map().at("schedule_reminder")(
      {{"message", "喝水"}, {"interval_seconds", 2}, {"task_name", "w"}});

  engine.reset();
  const auto engine_gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually(
      [&] {
        window->drain();
        const auto fired = log.starting_with("⏰ 提醒 [w]");
        return !fired.empty() && fired.back().at > engine_gone;
      },
      kPatience));
  EXPECT_FALSE(plugin.expired());

  // No tool reaches the task any more; only a reference kept aside can stop it.
  std::static_pointer_cast<SchedulePlugin>(plugin.lock())->stop_schedule_task("w");
  EXPECT_TRUE(eventually(
      [&] {
        window->drain();
        return plugin.expired();
      },
      kPatience));
  EXPECT_GE(window->boxes().size(), 1U);
}

}  // namespace
}  // namespace quorvel
