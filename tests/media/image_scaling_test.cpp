#include "media/image_scaling.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPoint>

namespace quorvel::media {
namespace {

TEST(LanczosResize, KeepsAFlatColourAndPutsAnEdgeWhereItWas) {
  QImage flat(37, 23, QImage::Format_RGB32);
  flat.fill(QColor(10, 200, 90));
  for (const QSize size : {QSize(250, 155), QSize(9, 5)}) {
    const QImage resized = lanczos_resized(flat, size);
    ASSERT_EQ(resized.size(), size);
    for (const QPoint p : {QPoint(0, 0), QPoint(size.width() / 2, size.height() / 2),
                           QPoint(size.width() - 1, size.height() - 1)}) {
      EXPECT_EQ(resized.pixelColor(p), QColor(10, 200, 90))
          << size.width() << " at " << p.x() << "," << p.y();
    }
  }

  // Black on the left half, white on the right; halved, the edge stays in the middle.
  QImage edge(200, 20, QImage::Format_RGB32);
  edge.fill(Qt::white);
  for (int y = 0; y < edge.height(); ++y)
    for (int x = 0; x < 100; ++x) edge.setPixelColor(x, y, Qt::black);
  const QImage halved = lanczos_resized(edge, {100, 10});
  EXPECT_EQ(halved.pixelColor(10, 5), QColor(Qt::black));
  EXPECT_EQ(halved.pixelColor(89, 5), QColor(Qt::white));
  EXPECT_LT(halved.pixelColor(49, 5).lightness(), 128);
  EXPECT_GT(halved.pixelColor(50, 5).lightness(), 128);
}

}  // namespace
}  // namespace quorvel::media
