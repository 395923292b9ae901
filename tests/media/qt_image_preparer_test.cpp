#include "media/qt_image_preparer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>

#include "support/temp_dir.h"

namespace quorvel::media {
namespace {

QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format, quality)) << format;
  return bytes;
}

QImage read_back(const PreparedImage& prepared) {
  const QByteArray bytes = QByteArray::fromStdString(prepared.bytes);
  return QImage::fromData(bytes);
}

// A picture whose halves differ, so a scaled copy can be checked for where things went.
QImage two_halves(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(20, 40, 200));
  QPainter painter(&image);
  painter.fillRect(0, 0, size.width() / 2, size.height(), QColor(230, 200, 30));
  return image;
}

// Pixels no encoder can shrink much: photographs of noise are the worst case for a byte limit.
QImage noise(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  QRandomGenerator random(7);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, random.generate() | 0xFF000000U);
  return image;
}

TEST(SizeWithin, KeepsTheAspectWithinEachLimit) {
  struct Case {
    QSize size;
    ImageLimits limits;
    QSize expected;
  };
  const Case cases[] = {
      {{4000, 3000}, {.max_bytes = 0, .max_side = 1568, .max_pixels = 0}, {1568, 1176}},
      {{3000, 4000}, {.max_bytes = 0, .max_side = 1568, .max_pixels = 0}, {1176, 1568}},
      {{1500, 1500}, {.max_bytes = 0, .max_side = 1568, .max_pixels = 1'192'464}, {1092, 1092}},
      {{800, 600}, {.max_bytes = 0, .max_side = 1568, .max_pixels = 1'192'464}, {800, 600}},
      {{20000, 10}, {.max_bytes = 0, .max_side = 2048, .max_pixels = 0}, {2048, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()));
    EXPECT_EQ(size_within(c.size, c.limits), c.expected);
  }
}

TEST(PreparedImage, AnImageWithinTheLimitsGoesByteForByte) {
  const QByteArray png = encoded(two_halves({300, 200}), "png");
  const auto prepared = prepared_image(png, {.max_bytes = 3'750'000, .max_side = 1568, .max_pixels = 0});
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->mime, "image/png");
  EXPECT_EQ(prepared->bytes, png.toStdString());
}

TEST(PreparedImage, ALargerImageArrivesScaledWithinTheLimitInItsOwnKind) {
  struct Case {
    const char* format;
    std::string mime;
  };
  const ImageLimits limits{.max_bytes = 3'750'000, .max_side = 1568, .max_pixels = 1'192'464};
  for (const Case& c : {Case{"png", "image/png"}, Case{"jpeg", "image/jpeg"}, Case{"webp", "image/jpeg"}}) {
    SCOPED_TRACE(c.format);
    const auto prepared = prepared_image(encoded(two_halves({3000, 2000}), c.format, 90), limits);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->mime, c.mime);
    const QImage sent = read_back(*prepared);
    ASSERT_FALSE(sent.isNull());
    EXPECT_EQ(sent.size(), QSize(1337, 891));
    EXPECT_LE(qint64{sent.width()} * sent.height(), limits.max_pixels);
    // Yellow on the left, blue on the right, as in the original.
    EXPECT_GT(sent.pixelColor(100, 400).red(), 200);
    EXPECT_GT(sent.pixelColor(1200, 400).blue(), 180);
  }
}

TEST(PreparedImage, TooManyBytesAtTheRightSizeAreMadeSmallerUntilTheyFit) {
  const QByteArray png = encoded(noise({1000, 1000}), "png");
  ASSERT_GT(png.size(), 2'000'000);
  const ImageLimits limits{.max_bytes = 200'000, .max_side = 2048, .max_pixels = 0};
  const auto prepared = prepared_image(png, limits);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->mime, "image/jpeg");
  EXPECT_LE(static_cast<qint64>(prepared->bytes.size()), limits.max_bytes);
  EXPECT_FALSE(read_back(*prepared).isNull());
}

TEST(PreparedImage, WhatIsNoPictureGivesNothing) {
  const ImageLimits limits{.max_bytes = 3'750'000, .max_side = 1568, .max_pixels = 0};
  EXPECT_FALSE(prepared_image(QByteArray("not a picture at all"), limits));
  EXPECT_FALSE(prepared_image(QByteArray("\x89PNG\r\n\x1a\n broken after the magic", 30), limits));
  // A BMP is a picture, but not one the services take.
  EXPECT_FALSE(prepared_image(encoded(two_halves({40, 30}), "bmp"), limits));

  const testing::TempDir dir;
  EXPECT_FALSE(QtImagePreparer().prepare(dir.path() / "missing.png", limits));
  dir.write("a.png", encoded(two_halves({40, 30}), "png").toStdString());
  const auto from_file = QtImagePreparer().prepare(dir.path() / "a.png", limits);
  ASSERT_TRUE(from_file);
  EXPECT_EQ(read_back(*from_file).size(), QSize(40, 30));
}

}  // namespace
}  // namespace quorvel::media
