#include "support/link_flipper.h"

#include <unistd.h>

#include <cstdio>

#include "support/waitable_log.h"

namespace quorvel::testing {

LinkFlipper::LinkFlipper(std::filesystem::path link, std::string first_target, std::string second_target)
    : link_(std::move(link)), targets_{std::move(first_target), std::move(second_target)} {
  thread_ = std::thread([this] { run(); });
}

LinkFlipper::~LinkFlipper() {
  stop_ = true;
  thread_.join();
}

bool LinkFlipper::wait_for_turns(long count) const {
  return eventually([&] { return turns_.load() >= count; }, std::chrono::seconds(10));
}

void LinkFlipper::run() {
  const std::string fresh = link_.string() + ".next";
  for (std::size_t turn = 0; !stop_; ++turn) {
    ::unlink(fresh.c_str());
    if (::symlink(targets_[turn % 2].c_str(), fresh.c_str()) != 0) continue;
    if (std::rename(fresh.c_str(), link_.c_str()) == 0) ++turns_;
  }
  ::unlink(fresh.c_str());
}

}  // namespace quorvel::testing
