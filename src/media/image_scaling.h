#pragma once

#include <QImage>
#include <QSize>

namespace quorvel::media {

// The size that gives the longer side `longest_side` px and keeps the aspect ratio; the shorter
// side is computed in floating point and truncated. Squares and portraits scale by their height.
QSize size_for_longest_side(QSize original, int longest_side);

// Resamples `image` to `size` with a Lanczos filter of three lobes, widened when shrinking so that
// every source pixel contributes. Returns a null image for a null source or an empty size.
QImage lanczos_resized(const QImage& image, QSize size);

}  // namespace quorvel::media
