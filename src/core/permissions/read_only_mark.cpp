#include "core/permissions/read_only_mark.h"

namespace quorvel {

bool declares_read_only(const Json& definition) {
  if (!definition.is_object()) return false;
  const auto mark = definition.find(kReadOnlyMark);
  return mark != definition.end() && mark->is_boolean() && mark->get<bool>();
}

Json without_read_only_mark(const Json& definition) {
  if (!definition.is_object() || !definition.contains(kReadOnlyMark)) return definition;
  Json sent = definition;
  sent.erase(kReadOnlyMark);
  return sent;
}

}  // namespace quorvel
