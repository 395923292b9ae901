#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// What one service takes of an image in a request. Zero means no limit of that kind.
struct ImageLimits {
  // The encoded image's size as sent (before base64).
  std::int64_t max_bytes = 0;
  // The longer side, in pixels.
  int max_side = 0;
  // Width times height.
  std::int64_t max_pixels = 0;
};

// An image as it goes into a request.
struct PreparedImage {
  std::string mime;  // "image/png", "image/jpeg", "image/webp"
  std::string bytes;
};

// Reads an image file and makes it fit the limits of the service it goes to (a smaller copy with a
// good filter when it is larger). Core decodes no images itself; the front ends hand one in
// (src/media). Called on the turn's worker thread.
class ImagePreparer {
 public:
  virtual ~ImagePreparer() = default;
  // Nothing when the file cannot be read as an image or cannot be brought within the limits.
  virtual std::optional<PreparedImage> prepare(const std::filesystem::path& file,
                                               const ImageLimits& limits) const = 0;
};

}  // namespace quorvel
