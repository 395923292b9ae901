#include "core/plugins/builtin/schedule_plugin.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "core/permissions/tool_guard_plan.h"
#include "core/platform/process.h"
#include "core/platform/thread_name.h"
#include "core/plugins/builtin/captured_output.h"
#include "core/util/local_time.h"
#include "core/util/newlines.h"
#include "core/util/python_repr.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kReminder = "reminder";
constexpr const char* kScript = "script";
constexpr std::size_t kLoggedOutputLength = 100;
// Bounds how long a stop call blocks. A script may run far longer, up to 30 seconds by default.
constexpr auto kStopJoinLimit = std::chrono::seconds(1);

// Each running task holds a thread; beyond this many the model is asked to stop some first.
constexpr std::size_t kMaxRunningTasks = 100;
std::string too_many_tasks_text() {
  return "❌ 运行中的定时任务已达上限（" + std::to_string(kMaxRunningTasks) +
         " 个），请先用 stop_schedule_task 停止不需要的任务";
}

// Longer waits are waits for the stop event alone; the limit keeps time-point sums from overflowing.
constexpr auto kLongestWait = std::chrono::hours(24 * 365 * 100);

// A task's creation time as the task list shows it: now, in local time.
std::string creation_time_text() {
  return local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
}

// A JSON integer, or a float with a whole value such as 5.0; nothing for any other value.
std::optional<long long> whole_number(const Json& value) {
  if (value.is_number_integer()) {
    // An unsigned value above LLONG_MAX would turn negative when read as long long, so it is
    // capped. As an interval the cap makes period() return nothing, which means no firing at all;
    // as a repeat count it is never reached.
    if (value.is_number_unsigned() &&
        value.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX)) {
      return LLONG_MAX;
    }
    return value.get<long long>();
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // The floor test refuses 5.5, and isfinite refuses NaN and the infinities. The bound lies just
    // below 2^63, about 9.223e18, since casting a double outside the range of long long is
    // undefined behaviour.
    if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9.2e18) {
      return static_cast<long long>(number);
    }
  }
  return std::nullopt;
}

std::string repeat_text(long long repeat_count) {
  return repeat_count == -1 ? std::string("无限") : std::to_string(repeat_count) + " 次";
}

// Refuses timings that would fire without pause or fail later in the timer thread.
std::optional<std::string> timing_refusal(const std::optional<long long>& interval,
                                          const Json& interval_value, const std::optional<long long>& repeat,
                                          const Json& repeat_value) {
  // The text quotes the raw JSON value, because 2.5 or a string has no parsed number to show.
  if (!interval || *interval < 1) {
    return "❌ 间隔时间必须是大于 0 的整数秒数，收到: " + python_repr(interval_value);
  }
  // Zero must be refused here: run_timer checks its count only for positive limits and would
  // repeat such a task without end.
  if (!repeat || (*repeat < 1 && *repeat != -1)) {
    return "❌ 重复次数必须是正整数或 -1（无限重复），收到: " + python_repr(repeat_value);
  }
  return std::nullopt;
}

std::string seconds_text(std::chrono::milliseconds limit) {
  // Whole seconds print without a fraction: 30000 ms gives "30", while 1500 ms goes through the
  // float form as 1.5.
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  return python_float_repr(static_cast<double>(limit.count()) / 1000.0);
}

// The first byte that does not start a valid UTF-8 sequence, in Python's words.
void require_utf8(const std::string& text) {
  // Valid text, the usual case, leaves here; the walk below serves only to find the position for
  // the message.
  if (utf8::is_valid(text)) return;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t code_point = utf8::decode_next(text, pos);
    // A broken sequence decodes to the replacement character, but so does a genuine U+FFFD in the
    // output. Comparing the source with its three bytes EF BF BD tells the two apart.
    if (code_point == utf8::kReplacement && text.compare(start, 3, "\xEF\xBF\xBD") != 0) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(text[start]));
      throw std::runtime_error(std::string("'utf-8' codec can't decode byte ") + byte + " in position " +
                               std::to_string(start));
    }
  }
}

}  // namespace

SchedulePlugin::SchedulePlugin(ScheduleTiming timing) : timing_(timing) {
  // period() divides by this length, so zero would be a division by zero, and a negative length
  // would turn the limit it compares with negative.
  if (timing_.second <= std::chrono::milliseconds::zero()) throw std::invalid_argument("a second must last");
}

std::string SchedulePlugin::description() const {
  return "用于创建定时任务和提醒：可以设置定时执行脚本、定时提醒等。支持秒、分钟、小时级别的定时。";
}

ToolSet SchedulePlugin::tools(ToolsFor /*purpose*/) {
  const auto repeat_count = [] {
    return Param::integer("repeat_count").describe("重复次数，-1表示无限重复").advertised(-1).fallback(-1);
  };
  const auto task_name = [] {
    return Param::string("task_name").describe("任务名称（可选）").fallback(nullptr);
  };
  ToolSet tools;
  tools.add({"schedule_reminder",
             "创建定时提醒任务，每隔指定时间提醒一次",
             {Param::string("message").describe("提醒消息内容"),
              Param::integer("interval_seconds").describe("提醒间隔（秒）").advertised(5), repeat_count(),
              task_name()},
             [this](const ToolArgs& args) {
               return schedule_reminder(args.json("message"), args.json("interval_seconds"),
                                        args.json("repeat_count"), args.json("task_name"));
             }},
            ToolEffect::reads());
  tools.add({"schedule_script",
             "创建定时执行脚本的任务",
             {Param::string("script_path").describe("要执行的脚本路径"),
              Param::integer("interval_seconds").describe("执行间隔（秒）"), repeat_count(), task_name()},
             [this](const ToolArgs& args) {
               return schedule_script(args.text("script_path"), args.json("interval_seconds"),
                                      args.json("repeat_count"), args.json("task_name"));
             }},
            ToolEffect::changes());
  tools.add({"stop_schedule_task",
             "停止指定的定时任务",
             {Param::string("task_name").describe("要停止的任务名称")},
             [this](const ToolArgs& args) { return stop_schedule_task(args.json("task_name")); }},
            ToolEffect::reads());
  tools.add({"list_schedule_tasks",
             "列出所有活动的定时任务",
             {},
             [this](const ToolArgs&) { return list_schedule_tasks(); }},
            ToolEffect::reads());
  return tools;
}

// An explicit name becomes text through python_str, and stop_schedule_task converts the same way,
// so 7 and "7" mean one task. Automatic names share one counter between both kinds: a reminder
// followed by a script gives reminder_1 and script_2. The counter moves on even when the request
// is refused afterwards, so numbers can be skipped but are not handed out twice.
std::string SchedulePlugin::pick_name(const Json& task_name, const char* prefix) {
  if (!task_name.is_null()) return python_str(task_name);
  ++task_counter_;
  return std::string(prefix) + "_" + std::to_string(task_counter_);
}

// Ended tasks count as well, so a name becomes free only when stop_schedule_task removes its
// record. An automatic name can also be taken, if an earlier task was given that name explicitly.
bool SchedulePlugin::name_taken(const std::string& task_name) const {
  return std::any_of(active_tasks_.begin(), active_tasks_.end(),
                     [&task_name](const auto& entry) { return entry.first == task_name; });
}

// A task whose repeat count is used up stays listed, but its thread has gone.
std::size_t SchedulePlugin::running_tasks() const {
  return static_cast<std::size_t>(
      std::count_if(active_tasks_.begin(), active_tasks_.end(),
                    [](const auto& entry) { return !entry.second.control->ended(); }));
}

std::string SchedulePlugin::schedule_reminder(const Json& message, const Json& interval_seconds,
                                              const Json& repeat_count, const Json& task_name) {
  const std::string name = pick_name(task_name, kReminder);
  if (name_taken(name)) return "❌ 任务名称 '" + name + "' 已存在，请使用不同的名称";
  const auto interval = whole_number(interval_seconds);
  const auto repeat = whole_number(repeat_count);
  if (auto refusal = timing_refusal(interval, interval_seconds, repeat, repeat_count)) return *refusal;
  if (running_tasks() >= kMaxRunningTasks) return too_many_tasks_text();

  const std::string text = python_str(message);
  // The missing script path is what sends run_timer to the reminder branch. The box slot is left
  // to its default, which gives each task a slot of its own.
  auto control = start_timer(*interval, *repeat, {name, text, std::nullopt, {}});
  active_tasks_.emplace_back(
      name, TaskRecord{kReminder, std::move(control), text, "", *interval, creation_time_text()});
  return "✅ 已创建定时提醒任务: " + name + "\n   消息: " + text + "\n   间隔: " + std::to_string(*interval) +
         " 秒\n   重复: " + repeat_text(*repeat);
}

std::string SchedulePlugin::schedule_script(const std::string& script_path, const Json& interval_seconds,
                                            const Json& repeat_count, const Json& task_name) {
  const std::string name = pick_name(task_name, kScript);
  if (name_taken(name)) return "❌ 任务名称 '" + name + "' 已存在，请使用不同的名称";
  std::error_code error;
  const fs::path path(script_path);
  // The overload with an error code returns false instead of throwing, so a path that cannot be
  // examined is reported like a missing file.
  if (script_path.empty() || !fs::exists(path, error)) return "❌ 脚本文件不存在: " + script_path;
  const auto interval = whole_number(interval_seconds);
  const auto repeat = whole_number(repeat_count);
  if (auto refusal = timing_refusal(interval, interval_seconds, repeat, repeat_count)) return *refusal;
  if (running_tasks() >= kMaxRunningTasks) return too_many_tasks_text();

  // Resolved now, so that the child gets the file the check found and runs beside it.
  Firing firing{name, "", fs::absolute(path), {}};
  // A bare name such as "job.py" has no parent path. The directory then stays empty and the child
  // runs in the program's own, where the name was found.
  if (path.has_parent_path()) firing.working_dir = fs::absolute(path.parent_path());
  auto control = start_timer(*interval, *repeat, std::move(firing));
  active_tasks_.emplace_back(
      name, TaskRecord{kScript, std::move(control), "", script_path, *interval, creation_time_text()});
  return "✅ 已创建定时脚本任务: " + name + "\n   脚本: " + script_path +
         "\n   间隔: " + std::to_string(*interval) + " 秒\n   重复: " + repeat_text(*repeat);
}

std::string SchedulePlugin::stop_schedule_task(const Json& task_name) {
  const std::string name = python_str(task_name);
  const auto found = std::find_if(active_tasks_.begin(), active_tasks_.end(),
                                  [&name](const auto& entry) { return entry.first == name; });
  if (found == active_tasks_.end()) return "❌ 任务 '" + name + "' 不存在";
  const std::shared_ptr<TimerControl> control = found->second.control;
  // The request has to come before the wait; without it an endless task would use up the whole
  // limit.
  control->request_stop();
  // A thread that is running a script lets it finish; the record goes either way.
  control->wait_for_end(kStopJoinLimit);
  // This drops the record's share of the control. The thread holds another, so one still busy with
  // a script can report its end later. From here on the name can be used again.
  active_tasks_.erase(found);
  return "✅ 已停止任务: " + name;
}

std::string SchedulePlugin::list_schedule_tasks() const {
  if (active_tasks_.empty()) return "📋 当前没有活动的定时任务";
  std::string text = "📋 活动的定时任务:\n\n";
  for (const auto& [name, record] : active_tasks_) {
    text += "任务: " + name + "\n";
    text += "  类型: " + record.type + "\n";
    text += "  间隔: " + std::to_string(record.interval) + " 秒\n";
    text += "  创建时间: " + record.created_at + "\n";
    // The type decides which field is shown, as a record leaves the other one empty.
    text += record.type == kReminder ? "  消息: " + record.message + "\n"
                                     : "  脚本: " + record.script_path + "\n";
    text += "\n";
  }
  return text;
}

// The plugin must already be owned by a shared_ptr, or shared_from_this throws. Since the thread
// is detached, nobody can join it; the returned control is the caller's only handle on it.
std::shared_ptr<TimerControl> SchedulePlugin::start_timer(long long interval, long long repeat_count,
                                                          Firing firing) {
  auto control = std::make_shared<TimerControl>();
  std::thread([self = shared_from_this(), control, interval, repeat_count,
               firing = std::move(firing)]() mutable {
    set_current_thread_name("Schedule-" + firing.task_name);
    try {
      // Control and firing are passed by reference. Both belong to the lambda, which lives as long
      // as the thread.
      self->run_timer(*control, interval, repeat_count, firing);
    } catch (const std::exception& error) {
      // Nothing may escape a thread; the log is the one place left to say what happened.
      try {
        // Logging can throw too, and an exception that leaves a thread ends the whole program,
        // hence the inner catch.
        self->write_log("❌ 定时任务异常结束 [" + firing.task_name + "]: " + error.what(), level::kError);
      } catch (const std::exception&) {
      }
    }
    // Let go of the plugin before reporting the end, so that an ended task no longer holds it.
    self.reset();
    // Reached after a normal end and after a caught failure alike, so running_tasks stops counting
    // the task in both cases.
    control->mark_ended();
  }).detach();
  return control;
}

// Nothing means that the task waits for its stop alone. The limit is divided rather than the
// interval multiplied, because the product could overflow before it was compared. With real
// seconds the limit is 3153600000: an interval of 60 gives 60 seconds, LLONG_MAX gives nothing.
std::optional<std::chrono::steady_clock::duration> SchedulePlugin::period(long long interval) const {
  if (interval > kLongestWait / timing_.second) return std::nullopt;
  return interval * timing_.second;
}

// Each firing follows a wait, so the first comes one period after creation. A repeat count of 2
// waits, fires, waits, fires and returns without a third wait. The next wait starts only when the
// firing has returned, so a script's running time adds to the gap between two runs.
void SchedulePlugin::run_timer(TimerControl& control, long long interval, long long repeat_count,
                               const Firing& firing) {
  const auto wait = period(interval);
  long long count = 0;
  while (!control.stop_requested()) {
    if (repeat_count > 0 && count >= repeat_count) return;
    if (control.wait_for_stop(wait)) return;
    ++count;
    // Taken before the firing, so that a box shown later still gives the moment the reminder was
    // due.
    const std::string current_time = local_time_text(std::chrono::system_clock::now(), "%H:%M:%S");
    if (firing.script) {
      fire_script(firing, count);
    } else {
      fire_reminder(firing, current_time, count);
    }
  }
}

void SchedulePlugin::fire_reminder(const Firing& firing, const std::string& current_time, long long count) {
  // set_root_window may store another window meanwhile, so one snapshot serves the whole firing.
  const RootWindowPtr window = root_window_.get();
  // While the task's last box is still open (or still on its way) this firing only logs: a short
  // interval must not pile boxes up faster than anyone can close them.
  if (auto claim = window ? ReminderBoxSlot::try_claim(firing.box_slot) : nullptr) {
    try {
      // The callback carries the claim, which keeps the slot taken while the box is pending. It
      // also owns copies of the texts and a share of the plugin, because the timer thread may have
      // ended before it runs.
      window->after(0, [self = shared_from_this(), claim = std::move(claim), message = firing.message,
                        task_name = firing.task_name, current_time,
                        count] { self->_show_reminder(message, task_name, current_time, count); });
    } catch (const std::exception&) {
      // The main window is already gone: the log line below still reports the reminder.
    }
  }
  // Runs with a box, without a window and with the slot still taken, so the log gets a line for
  // each firing.
  write_log("⏰ 提醒 [" + firing.task_name + "]: " + firing.message + " (第 " + std::to_string(count) + " 次)",
            level::kInfo);
}

void SchedulePlugin::_show_reminder(const std::string& message, const std::string& task_name,
                                    const std::string& current_time, long long count) const {
  try {
    // Fetched again, as the window may have gone between queueing the callback and running it. The
    // throw below only leads to the shared warning.
    const RootWindowPtr window = root_window_.get();
    if (!window) throw std::runtime_error("主窗口不可用");
    window->show_info("定时提醒", "⏰ 定时提醒\n\n任务: " + task_name + "\n时间: " + current_time +
                                      "\n次数: 第 " + std::to_string(count) + " 次\n\n消息: " + message);
  } catch (const std::exception& error) {
    write_log(std::string("显示提醒失败: ") + error.what(), level::kWarning);
  }
}

void SchedulePlugin::fire_script(const Firing& firing, long long count) const {
  try {
    const std::vector<std::string> argv = {python_interpreter().string(), firing.script->string()};
    const GuardedCommand command = guard_tool_command(argv, firing.working_dir, firing.working_dir);
    note_guard(command, log);
    ProcessRequest request{command.argv, firing.working_dir, timing_.script_time_limit};
    request.landlock = command.landlock;
    ProcessResult result = run_process(request);
    if (command.wrapped) restore_signal_status(result);
    if (result.timed_out) {
      throw std::runtime_error("Command '" + python_repr(Json(argv)) + "' timed out after " +
                               seconds_text(timing_.script_time_limit) + " seconds");
    }
    const std::string out = captured_output(std::move(result.out), result.out_cut);
    const std::string err = captured_output(std::move(result.err), result.err_cut);
    require_utf8(out);
    require_utf8(err);
    // Read as text, as the Code Executor reads its children: "\r\n" and a lone "\r" are line ends.
    const std::string taken = with_universal_newlines(result.returncode() == 0 ? out : err);
    write_log("📜 执行脚本 [" + firing.task_name + "] (第 " + std::to_string(count) +
                  " 次): " + utf8::first_code_points(taken, kLoggedOutputLength),
              level::kInfo);
  } catch (const std::exception& error) {
    write_log("❌ 执行脚本失败 [" + firing.task_name + "]: " + error.what(), level::kError);
  }
}

}  // namespace quorvel
