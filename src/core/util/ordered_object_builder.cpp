#include "util/ordered_object_builder.h"

#include <functional>
#include <stdexcept>

namespace quorvel {

namespace {

constexpr std::size_t kFirstIndexSize = 16;

}  // namespace

void OrderedObjectBuilder::set(std::string key, Json value) {
  if ((members_.size() + 1) * 2 > slots_.size()) grow_index();
  const std::size_t hash = std::hash<std::string>{}(key);
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash & mask;
  for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const std::size_t member = slots_[slot] - 1;
    if (hashes_[member] == hash && members_[member].first == key) {
      members_[member].second = std::move(value);
      return;
    }
  }
  slots_[slot] = static_cast<std::uint32_t>(members_.size() + 1);
  members_.emplace_back(std::move(key), std::move(value));
  hashes_.push_back(hash);
}

void OrderedObjectBuilder::grow_index() {
  const std::size_t size = slots_.empty() ? kFirstIndexSize : slots_.size() * 2;
  if (size > UINT32_MAX) throw std::length_error("object with too many members");
  slots_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t member = 0; member < members_.size(); ++member) {
    std::size_t slot = hashes_[member] & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(member + 1);
  }
}

Json OrderedObjectBuilder::take() {
  Json result = Json::object();
  // The vector underneath the ordered map appends without searching; keys are already unique here.
  auto& members = static_cast<Json::object_t::Container&>(result.get_ref<Json::object_t&>());
  members.reserve(members_.size());
  for (auto& [key, value] : members_) members.emplace_back(std::move(key), std::move(value));
  members_.clear();
  hashes_.clear();
  slots_.clear();
  return result;
}

}  // namespace quorvel
