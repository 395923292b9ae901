#include "media/qt_image_preparer.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "media/image_scaling.h"

namespace quorvel::media {

namespace {

// Lanczos works on floats, four a pixel; a much larger picture is first brought to this many times
// the target's sides by Qt's area averaging, which is alias-free itself for large reductions.
constexpr double kLanczosHeadroom = 1.5;
// Pictures are decoded at most this large: a camera's 50 megapixels cost 200 MB as pixels.
constexpr qint64 kMaxDecodedPixels = 40'000'000;
constexpr int kJpegQualities[] = {90, 80, 70, 60};
// How much smaller each further try is when even the lowest quality does not fit.
constexpr double kShrinkStep = 0.75;
constexpr int kMaxShrinks = 8;

qint64 pixels(QSize size) {
  return qint64{size.width()} * size.height();
}

std::optional<std::string> mime_of_format(const QByteArray& format) {
  if (format == "png") return "image/png";
  if (format == "jpeg" || format == "jpg") return "image/jpeg";
  if (format == "webp") return "image/webp";
  return std::nullopt;
}

bool within(QSize size, qint64 bytes, const ImageLimits& limits) {
  return size_within(size, limits) == size && (limits.max_bytes <= 0 || bytes <= limits.max_bytes);
}

QImage scaled(const QImage& image, QSize target) {
  if (image.size() == target) return image;
  QImage source = image;
  const QSize headroom(static_cast<int>(target.width() * kLanczosHeadroom),
                       static_cast<int>(target.height() * kLanczosHeadroom));
  if (source.width() > headroom.width() && source.height() > headroom.height())
    source = source.scaled(headroom, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return lanczos_resized(source, target);
}

// JPEG has no alpha: what was transparent becomes white, as a viewer shows it.
QImage on_white(const QImage& image) {
  if (!image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_RGB32);
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  QPainter painter(&flat);
  painter.drawImage(0, 0, image);
  painter.end();
  return flat;
}

QByteArray encoded(const QImage& image, const char* format, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (quality >= 0) writer.setQuality(quality);
  if (!writer.write(image)) return {};
  return bytes;
}

std::optional<PreparedImage> fitted(const QImage& image, bool keep_png, const ImageLimits& limits) {
  QSize target = size_within(image.size(), limits);
  for (int shrink = 0; shrink <= kMaxShrinks; ++shrink) {
    const QImage picture = scaled(image, target);
    if (picture.isNull()) return std::nullopt;
    if (keep_png) {
      const QByteArray png = encoded(picture, "png", -1);
      if (!png.isEmpty() && (limits.max_bytes <= 0 || png.size() <= limits.max_bytes))
        return PreparedImage{"image/png", png.toStdString()};
    }
    const QImage flat = on_white(picture);
    for (const int quality : kJpegQualities) {
      const QByteArray jpeg = encoded(flat, "jpeg", quality);
      if (!jpeg.isEmpty() && (limits.max_bytes <= 0 || jpeg.size() <= limits.max_bytes))
        return PreparedImage{"image/jpeg", jpeg.toStdString()};
    }
    target = QSize(std::max(1, static_cast<int>(target.width() * kShrinkStep)),
                   std::max(1, static_cast<int>(target.height() * kShrinkStep)));
  }
  return std::nullopt;
}

}  // namespace

QSize size_within(QSize size, const ImageLimits& limits) {
  if (size.isEmpty()) return size;
  double scale = 1.0;
  const int longest = std::max(size.width(), size.height());
  if (limits.max_side > 0 && longest > limits.max_side)
    scale = static_cast<double>(limits.max_side) / longest;
  if (limits.max_pixels > 0 && pixels(size) * scale * scale > static_cast<double>(limits.max_pixels))
    scale = std::sqrt(static_cast<double>(limits.max_pixels) / static_cast<double>(pixels(size)));
  if (scale >= 1.0) return size;
  return {std::max(1, static_cast<int>(size.width() * scale)),
          std::max(1, static_cast<int>(size.height() * scale))};
}

std::optional<PreparedImage> prepared_image(const QByteArray& bytes, const ImageLimits& limits) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const std::optional<std::string> mime = mime_of_format(reader.format());
  if (!mime) return std::nullopt;
  // The picture as a camera meant it, upright.
  reader.setAutoTransform(true);
  const QSize stored = reader.size();
  if (stored.isValid() && within(stored, bytes.size(), limits) &&
      reader.transformation() == QImageIOHandler::TransformationNone) {
    // Sent as it is: nothing to shrink and nothing re-encoded, so nothing is lost.
    return PreparedImage{*mime, bytes.toStdString()};
  }
  if (stored.isValid() && pixels(stored) > kMaxDecodedPixels) {
    const QSize target = size_within(stored, limits);
    const double factor =
        std::sqrt(static_cast<double>(kMaxDecodedPixels) / static_cast<double>(pixels(stored)));
    const QSize decoded(std::max(target.width(), static_cast<int>(stored.width() * factor)),
                        std::max(target.height(), static_cast<int>(stored.height() * factor)));
    reader.setScaledSize(decoded);
  }
  const QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  // A screenshot stays PNG, sharp; a photograph goes as JPEG.
  return fitted(image, *mime == "image/png", limits);
}

std::optional<PreparedImage> QtImagePreparer::prepare(const std::filesystem::path& file,
                                                      const ImageLimits& limits) const {
  QFile in(QString::fromStdString(file.native()));
  if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
  return prepared_image(in.readAll(), limits);
}

}  // namespace quorvel::media
