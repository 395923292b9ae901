#include "core/wire/wire_format.h"

#include <string_view>

namespace quorvel {

WireFormat wire_for_url(const std::string& url) {
  std::string_view path = url;
  if (const std::size_t end = path.find_first_of("?#"); end != std::string_view::npos)
    path = path.substr(0, end);
  while (path.ends_with('/')) path.remove_suffix(1);
  return path.ends_with("/messages") ? WireFormat::anthropic_messages : WireFormat::chat_completions;
}

}  // namespace quorvel
