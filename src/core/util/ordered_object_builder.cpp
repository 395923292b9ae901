/*
 * Builds an ordered JSON object from a vector of members in insertion order, a parallel vector of
 * their hashes and a slot index that points into both. Adding a member first makes room in the
 * index, then looks up the key, then either overwrites the value in place or fills the free slot
 * and appends to both vectors. Taking the object moves the members out and clears all three, after
 * which the builder can start again.
 */
#include "core/util/ordered_object_builder.h"

#include <bit>
#include <functional>
#include <stdexcept>

namespace quorvel {

namespace {

constexpr std::size_t kFirstIndexSize = 16;
constexpr std::size_t kFetchAhead = 8;

std::uint64_t tag_of(std::size_t hash) {
  return static_cast<std::uint64_t>(hash) >> 32;
}

}  // namespace

// The index must be allocated and have a free slot, or the probe for a missing key would not end.
// Callers run reserve_index first, which ensures both.
std::size_t OrderedObjectBuilder::find_slot(const std::string& key, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = tag_of(hash);
  std::size_t slot = hash & mask;
  for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if ((slots_[slot] >> 32) != tag) continue;
    const std::size_t member = (slots_[slot] & UINT32_MAX) - 1;
    // The tag covers only half the hash, so a match still needs the full hash and then the key
    // itself.
    if (hashes_[member] == hash && members_[member].first == key) return slot;
  }
  return slot;
}

void OrderedObjectBuilder::occupy(std::size_t slot, std::size_t member, std::size_t hash) {
  slots_[slot] = (tag_of(hash) << 32) | static_cast<std::uint64_t>(member + 1);
}

void OrderedObjectBuilder::reserve_index(std::size_t members) {
  if (members * 2 <= slots_.size()) return;
  // The mask works only for a power of two: 9 members ask for 18 slots and get 32.
  const std::size_t size = std::max(kFirstIndexSize, std::bit_ceil(members * 2));
  if (size > UINT32_MAX) throw std::length_error("object with too many members");
  slots_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t member = 0; member < members_.size(); ++member) {
    // The keys are already distinct, so each member just takes the first free slot without any key
    // comparison.
    std::size_t slot = hashes_[member] & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    occupy(slot, member, hashes_[member]);
  }
}

void OrderedObjectBuilder::set(std::string key, Json value) {
  reserve_index(members_.size() + 1);
  const std::size_t hash = std::hash<std::string>{}(key);
  const std::size_t slot = find_slot(key, hash);
  if (slots_[slot] != 0) {
    members_[(slots_[slot] & UINT32_MAX) - 1].second = std::move(value);
    return;
  }
  // The new member's number is the size before the append, so the slot is filled first.
  occupy(slot, members_.size(), hash);
  members_.emplace_back(std::move(key), std::move(value));
  hashes_.push_back(hash);
}

void OrderedObjectBuilder::set_all(std::vector<Member> members) {
  // Counts every incoming member as new, so the index does not grow inside the loop and the mask
  // stays valid; repeated keys only leave it emptier.
  reserve_index(members_.size() + members.size());
  std::vector<std::size_t> hashes(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) hashes[i] = std::hash<std::string>{}(members[i].first);
  members_.reserve(members_.size() + members.size());
  hashes_.reserve(hashes_.size() + members.size());
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + kFetchAhead < members.size()) __builtin_prefetch(&slots_[hashes[i + kFetchAhead] & mask]);
    const std::size_t slot = find_slot(members[i].first, hashes[i]);
    if (slots_[slot] != 0) {
      members_[(slots_[slot] & UINT32_MAX) - 1].second = std::move(members[i].second);
      continue;
    }
    occupy(slot, members_.size(), hashes[i]);
    members_.push_back(std::move(members[i]));
    hashes_.push_back(hashes[i]);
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
