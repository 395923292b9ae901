#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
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
  std::vector<std::pair<std::string, Json>> members_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace quorvel
