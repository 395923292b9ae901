#include "util/ordered_object_builder.h"

namespace quorvel {

void OrderedObjectBuilder::set(std::string key, Json value) {
  const auto [slot, inserted] = index_.try_emplace(key, members_.size());
  if (inserted) {
    members_.emplace_back(std::move(key), std::move(value));
  } else {
    members_[slot->second].second = std::move(value);
  }
}

Json OrderedObjectBuilder::take() {
  Json result = Json::object();
  // The vector underneath the ordered map appends without searching; keys are already unique here.
  auto& members = static_cast<Json::object_t::Container&>(result.get_ref<Json::object_t&>());
  members.reserve(members_.size());
  for (auto& [key, value] : members_) members.emplace_back(std::move(key), std::move(value));
  members_.clear();
  index_.clear();
  return result;
}

}  // namespace quorvel
