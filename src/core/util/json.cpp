/*
 * Turns JSON values into text through the library's dump, on one line or indented.
 */
#include "core/util/json.h"

namespace quorvel {

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty_json(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quorvel
