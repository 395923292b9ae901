#pragma once

#include <QByteArray>
#include <QSize>
#include <optional>

#include "core/engine/image_preparer.h"

namespace quorvel::media {

// The size within the limits that keeps the aspect ratio; the size itself when it is within them.
QSize size_within(QSize size, const ImageLimits& limits);

// The image in `bytes` as it is sent: the bytes themselves when they are within the limits, else a
// smaller copy (Lanczos), PNG for a PNG and JPEG for a photograph, made smaller again until its bytes
// fit. Nothing when the bytes are no image Qt reads.
std::optional<PreparedImage> prepared_image(const QByteArray& bytes, const ImageLimits& limits);

// Reads the file and prepares it as above, on whatever thread asks.
class QtImagePreparer : public ImagePreparer {
 public:
  std::optional<PreparedImage> prepare(const std::filesystem::path& file,
                                       const ImageLimits& limits) const override;
};

}  // namespace quorvel::media
