#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/plugins/base_plugin.h"
#include "core/plugins/builtin/timer_control.h"

namespace quorvel {

struct ScheduleTiming {
  // How long one second of an interval lasts; tests shorten it to keep their tasks quick.
  std::chrono::milliseconds second = std::chrono::seconds(1);
  std::chrono::milliseconds script_time_limit = std::chrono::seconds(30);
};

// Timed reminders and timed Python scripts, one timer thread per task. Each thread shares ownership
// of its plugin, so a task keeps firing after the engine that created it is gone.
class SchedulePlugin : public ToolSetPlugin, public std::enable_shared_from_this<SchedulePlugin> {
 public:
  explicit SchedulePlugin(ScheduleTiming timing = {});

  std::string name() const override { return "Schedule Timer"; }
  std::string description() const override;

  bool provides_set_root_window() const override { return true; }
  void set_root_window(RootWindowPtr root_window) override { root_window_.store(std::move(root_window)); }

  // A null `task_name` asks for an automatic name.
  std::string schedule_reminder(const Json& message, const Json& interval_seconds,
                                const Json& repeat_count = -1, const Json& task_name = nullptr);
  std::string schedule_script(const std::string& script_path, const Json& interval_seconds,
                              const Json& repeat_count = -1, const Json& task_name = nullptr);
  std::string stop_schedule_task(const Json& task_name);
  std::string list_schedule_tasks() const;

 private:
  struct TaskRecord {
    std::string type;  // "reminder" or "script"
    std::shared_ptr<TimerControl> control;
    std::string message;
    std::string script_path;  // as the model sent it
    long long interval = 0;
    std::string created_at;
  };

  // What one task fires; a script task carries its resolved paths.
  struct Firing {
    std::string task_name;
    std::string message;
    std::optional<std::filesystem::path> script;
    std::filesystem::path working_dir;  // empty: the program's own
    std::shared_ptr<ReminderBoxSlot> box_slot = std::make_shared<ReminderBoxSlot>();
  };

  ToolSet tools(ToolsFor purpose) override;
  std::string pick_name(const Json& task_name, const char* prefix);
  bool name_taken(const std::string& task_name) const;
  std::size_t running_tasks() const;
  std::shared_ptr<TimerControl> start_timer(long long interval, long long repeat_count, Firing firing);
  void run_timer(TimerControl& control, long long interval, long long repeat_count, const Firing& firing);
  std::optional<std::chrono::steady_clock::duration> period(long long interval) const;
  void fire_reminder(const Firing& firing, const std::string& current_time, long long count);
  void fire_script(const Firing& firing, long long count) const;
  void _show_reminder(const std::string& message, const std::string& task_name,
                      const std::string& current_time, long long count) const;

  const ScheduleTiming timing_;
  // Touched only by the tool functions, one call at a time.
  std::vector<std::pair<std::string, TaskRecord>> active_tasks_;
  long long task_counter_ = 0;
  // Read by the timer threads.
  RootWindowSlot root_window_;
};

}  // namespace quorvel
