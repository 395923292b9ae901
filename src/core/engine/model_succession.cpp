#include "core/engine/model_succession.h"

#include <array>
#include <string_view>

namespace quorvel {

namespace {

struct Retirement {
  std::string_view retired;
  std::string_view successor;
  bool thinking;
};

// DeepSeek's V4 release notes: the two old names were served by deepseek-v4-flash without and with
// thinking until they were retired.
constexpr std::array kRetirements = {
    Retirement{"deepseek-chat", "deepseek-v4-flash", false},
    Retirement{"deepseek-reasoner", "deepseek-v4-flash", true},
};

}  // namespace

std::optional<Successor> successor_of(const std::string& model) {
  for (const Retirement& retirement : kRetirements) {
    if (model == retirement.retired) return Successor{std::string(retirement.successor), retirement.thinking};
  }
  return std::nullopt;
}

void ModelSubstitution::replace(const std::string& retired, Successor successor) {
  const std::lock_guard lock(mutex_);
  replaced_[retired] = std::move(successor);
}

std::optional<Successor> ModelSubstitution::replacement_for(const std::string& model) const {
  const std::lock_guard lock(mutex_);
  const auto found = replaced_.find(model);
  if (found == replaced_.end()) return std::nullopt;
  return found->second;
}

}  // namespace quorvel
