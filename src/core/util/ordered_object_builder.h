#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/util/json.h"

namespace quorvel {

// Collects the members of an ordered JSON object in time linear in their number. A repeated key
// replaces the earlier value and keeps the first position, as Json's operator[] does, but without
// the linear key search that makes building a large ordered object quadratic.
class OrderedObjectBuilder {
 public:
  using Member = std::pair<std::string, Json>;

  void set(std::string key, Json value);
  // set() for each member in turn. Faster for many at once: the index is sized once and each
  // member's slot is fetched from memory a few members ahead of its turn.
  void set_all(std::vector<Member> members);
  bool empty() const { return members_.empty(); }

  // The object built so far; the builder is left empty.
  Json take();

 private:
  // The slot for a key of this hash: the one holding the key, or the free one where it would go.
  std::size_t find_slot(const std::string& key, std::size_t hash) const;
  void occupy(std::size_t slot, std::size_t member, std::size_t hash);
  void reserve_index(std::size_t members);

  std::vector<Member> members_;
  std::vector<std::size_t> hashes_;  // of each member's key, for growing the index
  // Open addressing over the members, kept at most half full: each slot holds a member number plus
  // one (0 is free) in its low half and the high half of the key's hash in its high half, so that a
  // probe seldom needs the member itself. A hash map of nodes took a cache miss or two per member
  // once objects grew to hundreds of thousands of members.
  std::vector<std::uint64_t> slots_;
};

}  // namespace quorvel
