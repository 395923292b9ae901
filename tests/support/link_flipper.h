#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace quorvel::testing {

// A background thread that keeps turning the link `link` from one target to the other and back,
// each turn atomic (a fresh link renamed over the old one), until the object goes. Races between a
// check of a path and its use show up against it.
class LinkFlipper {
 public:
  LinkFlipper(std::filesystem::path link, std::string first_target, std::string second_target);
  ~LinkFlipper();
  LinkFlipper(const LinkFlipper&) = delete;
  LinkFlipper& operator=(const LinkFlipper&) = delete;

  // Returns once the link has turned at least `count` times.
  bool wait_for_turns(long count) const;

 private:
  void run();

  std::filesystem::path link_;
  std::string targets_[2];
  std::atomic<bool> stop_{false};
  std::atomic<long> turns_{0};
  std::thread thread_;
};

}  // namespace quorvel::testing
