#include "core/platform/wide_unicode_decoding.h"

#include <cstdint>

#include "core/util/utf8.h"

namespace quorvel {

namespace {

enum class ByteOrder { kLittle, kBig, kFromMark };

struct WideForm {
  std::size_t unit_size;  // 2 or 4
  ByteOrder order;
};

std::optional<WideForm> wide_form(std::string_view charset) {
  std::string name;
  for (const char c : charset) {
    if (c != '-' && c != '_') name.push_back(c);
  }
  if (name == "utf16" || name == "u16") return WideForm{2, ByteOrder::kFromMark};
  if (name == "utf16le") return WideForm{2, ByteOrder::kLittle};
  if (name == "utf16be") return WideForm{2, ByteOrder::kBig};
  if (name == "utf32" || name == "u32") return WideForm{4, ByteOrder::kFromMark};
  if (name == "utf32le") return WideForm{4, ByteOrder::kLittle};
  if (name == "utf32be") return WideForm{4, ByteOrder::kBig};
  return std::nullopt;
}

// The units of one text in one byte order, read from the front.
class UnitReader {
 public:
  UnitReader(std::string_view bytes, std::size_t unit_size, ByteOrder order)
      : bytes_(bytes), unit_size_(unit_size), order_(order) {}

  // Takes a byte-order mark off the front; without one the order is little-endian.
  void settle_order_from_mark() {
    const std::string_view little =
        unit_size_ == 2 ? std::string_view("\xFF\xFE", 2) : std::string_view("\xFF\xFE\x00\x00", 4);
    const std::string_view big =
        unit_size_ == 2 ? std::string_view("\xFE\xFF", 2) : std::string_view("\x00\x00\xFE\xFF", 4);
    order_ = ByteOrder::kLittle;
    if (bytes_.starts_with(little)) {
      pos_ = unit_size_;
    } else if (bytes_.starts_with(big)) {
      order_ = ByteOrder::kBig;
      pos_ = unit_size_;
    }
  }

  // Whole units left.
  std::size_t units_left() const { return (bytes_.size() - pos_) / unit_size_; }
  bool has_tail() const { return pos_ < bytes_.size(); }

  std::uint32_t unit(std::size_t ahead = 0) const {
    std::uint32_t value = 0;
    const std::size_t start = pos_ + ahead * unit_size_;
    for (std::size_t i = 0; i < unit_size_; ++i) {
      const std::size_t index = order_ == ByteOrder::kBig ? start + i : start + unit_size_ - 1 - i;
      value = (value << 8) | static_cast<unsigned char>(bytes_[index]);
    }
    return value;
  }

  void skip(std::size_t units) { pos_ += units * unit_size_; }
  void skip_to_end() { pos_ = bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t unit_size_;
  ByteOrder order_;
  std::size_t pos_ = 0;
};

bool is_high_surrogate(std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(std::uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::string decode_utf16(UnitReader& reader) {
  std::string out;
  while (reader.units_left() > 0) {
    const std::uint32_t unit = reader.unit();
    if (!is_high_surrogate(unit) && !is_low_surrogate(unit)) {
      utf8::append(out, unit);
      reader.skip(1);
    } else if (is_low_surrogate(unit)) {
      utf8::append(out, utf8::kReplacement);
      reader.skip(1);
    } else if (reader.units_left() < 2) {
      // A high surrogate that the text ends after: one replacement for it and any odd byte.
      utf8::append(out, utf8::kReplacement);
      reader.skip_to_end();
    } else if (const std::uint32_t next = reader.unit(1); is_low_surrogate(next)) {
      utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
      reader.skip(2);
    } else {
      // Only the lone high surrogate is bad; the unit after it is read on its own.
      utf8::append(out, utf8::kReplacement);
      reader.skip(1);
    }
  }
  if (reader.has_tail()) utf8::append(out, utf8::kReplacement);
  return out;
}

std::string decode_utf32(UnitReader& reader) {
  std::string out;
  while (reader.units_left() > 0) {
    const std::uint32_t unit = reader.unit();
    const bool valid = unit <= 0x10FFFF && !is_high_surrogate(unit) && !is_low_surrogate(unit);
    utf8::append(out, valid ? unit : utf8::kReplacement);
    reader.skip(1);
  }
  if (reader.has_tail()) utf8::append(out, utf8::kReplacement);
  return out;
}

}  // namespace

std::optional<std::string> decode_wide_unicode(std::string_view bytes, std::string_view charset) {
  const std::optional<WideForm> form = wide_form(charset);
  if (!form) return std::nullopt;
  UnitReader reader(bytes, form->unit_size, form->order);
  if (form->order == ByteOrder::kFromMark) reader.settle_order_from_mark();
  return form->unit_size == 2 ? decode_utf16(reader) : decode_utf32(reader);
}

}  // namespace quorvel
