#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

namespace quorvel {

// Collects the members of an ordered JSON object in time linear in their number. A repeated key
// replaces the earlier value and keeps the first position, as Json's operator[] does, but without
// the linear key search that makes building a large ordered object quadratic.
class OrderedObjectBuilder {
 public:
  void set(std::string key, Json value);
  bool empty() const { return members_.empty(); }

  // The object built so far; the builder is left empty.
  Json take();

 private:
  void grow_index();

  std::vector<std::pair<std::string, Json>> members_;
  std::vector<std::size_t> hashes_;  // of each member's key
  // Open addressing over the members, one probe array of member numbers (plus one; 0 is free) kept
  // at most half full: a hash map of nodes took a cache miss or two per member once objects grew
  // to hundreds of thousands of members.
  std::vector<std::uint32_t> slots_;
};

}  // namespace quorvel
