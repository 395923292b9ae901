#include "media/image_scaling.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace quorvel::media {

namespace {

constexpr double kLobes = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double angle = std::numbers::pi * x;
  return std::sin(angle) / angle;
}

double lanczos(double x) {
  return std::abs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0;
}

// The source pixels that make up one destination pixel along one axis, with normalised weights.
struct Contribution {
  int first = 0;
  std::vector<float> weights;
};

std::vector<Contribution> contributions(int source_size, int target_size) {
  const double scale = static_cast<double>(source_size) / target_size;
  const double stretch = std::max(scale, 1.0);
  const double support = kLobes * stretch;
  std::vector<Contribution> result(static_cast<std::size_t>(target_size));
  for (int i = 0; i < target_size; ++i) {
    const double center = (i + 0.5) * scale;
    const int first = std::max(static_cast<int>(std::floor(center - support)), 0);
    const int last = std::min(static_cast<int>(std::ceil(center + support)), source_size);
    Contribution& contribution = result[static_cast<std::size_t>(i)];
    contribution.first = first;
    double total = 0.0;
    for (int x = first; x < last; ++x) {
      const double weight = lanczos((x + 0.5 - center) / stretch);
      contribution.weights.push_back(static_cast<float>(weight));
      total += weight;
    }
    if (total != 0.0) {
      for (float& weight : contribution.weights) weight = static_cast<float>(weight / total);
    }
  }
  return result;
}

// Premultiplied channels as floats, four per pixel, rows one after another.
struct FloatImage {
  int width = 0;
  int height = 0;
  std::vector<float> channels;

  FloatImage(int w, int h) : width(w), height(h), channels(static_cast<std::size_t>(w) * h * 4, 0.0f) {}
  std::size_t offset(int x, int y) const { return (static_cast<std::size_t>(y) * width + x) * 4; }
  float* pixel(int x, int y) { return &channels[offset(x, y)]; }
  const float* pixel(int x, int y) const { return &channels[offset(x, y)]; }
};

FloatImage to_float(const QImage& premultiplied) {
  FloatImage result(premultiplied.width(), premultiplied.height());
  for (int y = 0; y < premultiplied.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(premultiplied.constScanLine(y));
    for (int x = 0; x < premultiplied.width(); ++x) {
      float* out = result.pixel(x, y);
      out[0] = static_cast<float>(qRed(line[x]));
      out[1] = static_cast<float>(qGreen(line[x]));
      out[2] = static_cast<float>(qBlue(line[x]));
      out[3] = static_cast<float>(qAlpha(line[x]));
    }
  }
  return result;
}

FloatImage resample_rows(const FloatImage& source, int target_width) {
  FloatImage result(target_width, source.height);
  const std::vector<Contribution> columns = contributions(source.width, target_width);
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < target_width; ++x) {
      const Contribution& c = columns[static_cast<std::size_t>(x)];
      float* out = result.pixel(x, y);
      for (std::size_t k = 0; k < c.weights.size(); ++k) {
        const float* in = source.pixel(c.first + static_cast<int>(k), y);
        for (int channel = 0; channel < 4; ++channel) out[channel] += c.weights[k] * in[channel];
      }
    }
  }
  return result;
}

FloatImage resample_columns(const FloatImage& source, int target_height) {
  FloatImage result(source.width, target_height);
  const std::vector<Contribution> rows = contributions(source.height, target_height);
  for (int y = 0; y < target_height; ++y) {
    const Contribution& c = rows[static_cast<std::size_t>(y)];
    for (std::size_t k = 0; k < c.weights.size(); ++k) {
      const int source_y = c.first + static_cast<int>(k);
      for (int x = 0; x < source.width; ++x) {
        const float* in = source.pixel(x, source_y);
        float* out = result.pixel(x, y);
        for (int channel = 0; channel < 4; ++channel) out[channel] += c.weights[k] * in[channel];
      }
    }
  }
  return result;
}

int to_byte(float value, int ceiling) {
  return std::clamp(static_cast<int>(std::lround(value)), 0, ceiling);
}

QImage to_qimage(const FloatImage& source) {
  QImage result(source.width, source.height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < source.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < source.width; ++x) {
      const float* in = source.pixel(x, y);
      // The lobes overshoot at edges; a premultiplied colour may not exceed its alpha.
      const int alpha = to_byte(in[3], 255);
      line[x] = qRgba(to_byte(in[0], alpha), to_byte(in[1], alpha), to_byte(in[2], alpha), alpha);
    }
  }
  return result;
}

}  // namespace

QSize size_for_longest_side(QSize original, int longest_side) {
  const double side = longest_side;
  if (original.width() > original.height()) {
    return {longest_side, static_cast<int>(original.height() * (side / original.width()))};
  }
  return {static_cast<int>(original.width() * (side / original.height())), longest_side};
}

QImage lanczos_resized(const QImage& image, QSize size) {
  if (image.isNull() || size.isEmpty()) return {};
  const FloatImage source = to_float(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  return to_qimage(resample_columns(resample_rows(source, size.width()), size.height()));
}

}  // namespace quorvel::media
