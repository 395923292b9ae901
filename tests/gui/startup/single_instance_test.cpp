#include "gui/startup/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "gui/gui_fixture.h"
#include "support/temp_dir.h"

namespace quorvel::gui::testing {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;

// A later start asks from its own thread, as from its own process: the running program answers
// on its event loop meanwhile.
bool later_start_hands_over(const QString& socket) {
  std::atomic<bool> done = false;
  bool handed_over = false;
  std::thread later([&] {
    handed_over = SingleInstance(socket).hand_over_to_running();
    done = true;
  });
  EXPECT_TRUE(process_until([&] { return done.load(); }));
  later.join();
  return handed_over;
}

TEST(SingleInstance, ALaterStartHandsOverToTheRunningProgramWhichShowsItsWindow) {
  const TempDir run;
  const QString socket =
      single_instance_socket("/etc/quorvel", "/data", QString::fromStdString(run.path().string()));
  EXPECT_FALSE(SingleInstance(socket).hand_over_to_running());

  SingleInstance running(socket);
  ASSERT_TRUE(running.listen()) << running.problem().toStdString();
  int shown = 0;
  QObject::connect(&running, &SingleInstance::show_requested, [&shown] { ++shown; });
  EXPECT_TRUE(later_start_hands_over(socket));
  EXPECT_TRUE(later_start_hands_over(socket));
  EXPECT_EQ(shown, 2);
}

// The first program listens before it builds its window and answers once its event loop runs; a
// start in between waits for it rather than opening a second window on a locked history.
TEST(SingleInstance, ALaterStartWaitsForAProgramThatIsStillStarting) {
  const TempDir run;
  const QString socket =
      single_instance_socket("/etc/quorvel", "/data", QString::fromStdString(run.path().string()));
  SingleInstance starting(socket);
  ASSERT_TRUE(starting.listen()) << starting.problem().toStdString();
  int shown = 0;
  QObject::connect(&starting, &SingleInstance::show_requested, [&shown] { ++shown; });
  std::atomic<bool> done = false;
  bool handed_over = false;
  std::thread later([&] {
    handed_over = SingleInstance(socket).hand_over_to_running();
    done = true;
  });
  // Building the window: no event runs for longer than a connection takes.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(process_until([&] { return done.load(); }));
  later.join();
  EXPECT_TRUE(handed_over);
  EXPECT_EQ(shown, 1);
}

// A program that was killed leaves its socket behind; the next start finds nobody there and takes it.
TEST(SingleInstance, ASocketLeftByADeadProgramIsTakenOver) {
  const TempDir run;
  const QString socket =
      single_instance_socket("/etc/quorvel", "/data", QString::fromStdString(run.path().string()));
  const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = socket.toLocal8Bit();
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  ASSERT_EQ(::bind(left, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(left);
  ASSERT_TRUE(fs::exists(path.toStdString()));

  EXPECT_FALSE(SingleInstance(socket).hand_over_to_running());
  SingleInstance next(socket);
  ASSERT_TRUE(next.listen()) << next.problem().toStdString();
  int shown = 0;
  QObject::connect(&next, &SingleInstance::show_requested, [&shown] { ++shown; });
  EXPECT_TRUE(later_start_hands_over(socket));
  EXPECT_EQ(shown, 1);
}

// One program per settings and history: a build tree and an installed program, or two data
// directories, each have their own; the user's runtime directory holds it when there is one.
TEST(SingleInstance, TheSocketIsPerSettingsAndHistoryInTheRuntimeDirectory) {
  const QString base = single_instance_socket("/a/settings", "/a/data", "/run/user/1000");
  EXPECT_TRUE(base.startsWith("/run/user/1000/quorvel-"));
  EXPECT_EQ(base, single_instance_socket("/a/settings/", "/a/./data", "/run/user/1000"));
  EXPECT_NE(base, single_instance_socket("/b/settings", "/a/data", "/run/user/1000"));
  EXPECT_NE(base, single_instance_socket("/a/settings", "/b/data", "/run/user/1000"));
  EXPECT_FALSE(single_instance_socket("/a/settings", "/a/data", "").startsWith("/run/"));
}

}  // namespace
}  // namespace quorvel::gui::testing
