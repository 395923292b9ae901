#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// What reading one member of a zip archive came to.
struct ZipEntryRead {
  enum class Outcome { read, not_a_zip, missing, too_large, damaged, unsupported };
  Outcome outcome = Outcome::not_a_zip;
  std::string bytes;
};

// The member `name` of the zip archive held in `archive`, inflated to at most `max_bytes`. The
// sizes the archive declares are not trusted: inflation stops at the bound whatever they say, so a
// small archive that expands without end costs no more than the bound.
ZipEntryRead read_zip_entry(std::string_view archive, std::string_view name, std::size_t max_bytes);

// Whether the archive's central directory lists `name`.
bool zip_has_entry(std::string_view archive, std::string_view name);

}  // namespace quorvel
