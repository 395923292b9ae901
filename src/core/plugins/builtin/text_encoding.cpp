#include "core/plugins/builtin/text_encoding.h"

#include <iconv.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/plugins/builtin/wide_text.h"
#include "core/plugins/tool_error.h"
#include "core/util/ascii.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

// ---- UTF-8 validation in the words of Python's decoder ----

struct Utf8Fault {
  std::size_t start = 0;
  std::size_t length = 0;  // the bytes that belong to the broken sequence
  const char* reason = "";
};

// The length of the valid sequence at `pos`, or 0 with the fault filled in.
std::size_t valid_sequence_at(std::string_view bytes, std::size_t pos, Utf8Fault& fault) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // `pos` must lie inside the text, as this byte is read without a check.
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Only the second byte's range depends on the lead; later bytes take the full range 80 to BF.
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  // C0 and C1 could only begin overlong forms, and F5 upwards would lie beyond U+10FFFF. Like
  // stray continuation bytes they fall through to the invalid start byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 followed by less than A0 would spell a code point below U+0800, which has to be written
    // in two bytes.
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // The same rule for four bytes: F0 needs at least 90 to reach U+10000, and F4 may go no higher
    // than 8F to stay within U+10FFFF.
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    fault = {pos, 1, "invalid start byte"};
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= bytes.size()) {
      // The length counts the bytes that fitted so far: a text ending in E4 BD gives 2.
      fault = {pos, i, "unexpected end of data"};
      return 0;
    }
    const unsigned char next = byte(pos + i);
    const bool fits = i == 1 ? (next >= second_low && next <= second_high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) {
      // The byte that does not fit is left out of the fault: E4 BD 41 gives length 2, and 41 can
      // still be read as a character of its own.
      fault = {pos, i, "invalid continuation byte"};
      return 0;
    }
  }
  return length;
}

// Skips plain ASCII eight bytes at a time: most text is mostly ASCII.
std::size_t skip_ascii(std::string_view bytes, std::size_t pos) {
  while (pos + 8 <= bytes.size()) {
    std::uint64_t word = 0;
    // Copied rather than read through a pointer cast, since `pos` need not be aligned for an
    // eight-byte word.
    std::memcpy(&word, bytes.data() + pos, 8);
    // The mask tests the top bit of all eight bytes at once, so byte order does not matter. The
    // loop below then finds the exact byte, or handles the last few that do not fill a word.
    if ((word & 0x8080808080808080ULL) != 0) break;
    pos += 8;
  }
  while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
  return pos;
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the valid sequence at `pos`, 0 when a broken one starts there.
std::size_t valid_length_at(const unsigned char* data, std::size_t size, std::size_t pos) {
  const unsigned char lead = data[pos];
  if (lead < 0x80) return 1;
  const std::size_t left = size - pos;
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && is_continuation(data[pos + 1]) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char second = data[pos + 1];
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return second >= low && second <= high && is_continuation(data[pos + 2]) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char second = data[pos + 1];
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return second >= low && second <= high && is_continuation(data[pos + 2]) && is_continuation(data[pos + 3])
               ? 4
               : 0;
  }
  return 0;
}

// Eight bytes as a little-endian word, each byte's flag in its high bit.
struct ByteFlags {
  std::uint64_t continuation;  // 10xxxxxx
  std::uint64_t lead;          // 11xxxxxx: the next byte must continue it
  std::uint64_t lead3;         // 111xxxxx: and the one after
  std::uint64_t lead4;         // 1111xxxx: and the one after that
};

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

ByteFlags flags_of(std::uint64_t word) {
  const std::uint64_t bit7 = word & kHighBits;
  const std::uint64_t bit6 = (word << 1) & kHighBits;
  const std::uint64_t bit5 = (word << 2) & kHighBits;
  const std::uint64_t bit4 = (word << 3) & kHighBits;
  return {bit7 & ~bit6, bit7 & bit6, bit7 & bit6 & bit5, bit7 & bit6 & bit5 & bit4};
}

// Whether the word may hold a lead whose sequence needs more than its structure checked: C0 and C1
// (overlong), E0 and ED (overlong, surrogates) and F0 and above (overlong, past U+10FFFF, four
// bytes). The test may report one that is not there, never miss one.
bool has_checked_lead(std::uint64_t word, const ByteFlags& flags) {
  const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; };
  return (flags.lead4 | zero_byte(word ^ (kOnes * 0xE0)) | zero_byte(word ^ (kOnes * 0xED)) |
          zero_byte((word | kOnes) ^ (kOnes * 0xC1))) != 0;
}

// Where the first broken sequence starts; npos for valid text. Searches run it over every byte they
// read: text is checked eight bytes at a time, a word's continuation bytes against those its leads
// ask for (a lead's demand running into the next word), and only a word with a lead that needs more
// than that, or a broken one, is read a sequence at a time, from the last character boundary.
std::size_t first_invalid(std::string_view bytes) {
  // Valid text, by far the most common, is settled by the wider check alone.
  if (wide::available() && wide::valid_utf8(bytes)) return std::string_view::npos;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t pos = 0;
  while (pos < size) {
    std::size_t boundary = pos;
#if defined(__SSE2__)
    // The same check sixteen bytes at a time, which every x86-64 processor can do, with the ranges
    // of the second bytes after E0, ED, F0 and F4 checked as well (Devanagari and Hangul begin
    // with E0 and ED), and F5 and above, C0 and C1 refused.
    {
      const auto bytes_of = [](unsigned value) { return _mm_set1_epi8(static_cast<char>(value)); };
      const __m128i mask_c0 = bytes_of(0xC0);
      const __m128i mask_e0 = bytes_of(0xE0);
      const __m128i mask_f0 = bytes_of(0xF0);
      __m128i demanded = _mm_setzero_si128();  // continuation bytes the last block's leads ask
      __m128i after_e0 = _mm_setzero_si128();  // and the second bytes whose range is narrower
      __m128i after_ed = _mm_setzero_si128();
      __m128i after_f0 = _mm_setzero_si128();
      __m128i after_f4 = _mm_setzero_si128();
      while (pos + 16 <= size) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
        if (_mm_movemask_epi8(chunk) == 0 && _mm_movemask_epi8(demanded) == 0) {
          pos += 16;
          boundary = pos;
          continue;
        }
        const __m128i top_two = _mm_and_si128(chunk, mask_c0);
        const __m128i top_three = _mm_and_si128(chunk, mask_e0);
        const __m128i top_four = _mm_and_si128(chunk, mask_f0);
        const __m128i continuation = _mm_cmpeq_epi8(top_two, bytes_of(0x80));
        const __m128i lead = _mm_cmpeq_epi8(top_two, mask_c0);
        const __m128i lead3 = _mm_cmpeq_epi8(top_three, mask_e0);
        const __m128i lead4 = _mm_cmpeq_epi8(top_four, mask_f0);
        // As signed bytes F5..FF lie above F4, F0..F4 not.
        const __m128i refused =
            _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(chunk, bytes_of(0x01)), bytes_of(0xC1)),
                         _mm_and_si128(lead4, _mm_cmpgt_epi8(chunk, bytes_of(0xF4))));
        const __m128i asked = _mm_or_si128(_mm_or_si128(demanded, _mm_slli_si128(lead, 1)),
                                           _mm_or_si128(_mm_slli_si128(lead3, 2), _mm_slli_si128(lead4, 3)));
        const __m128i is_e0 = _mm_cmpeq_epi8(chunk, mask_e0);
        const __m128i is_ed = _mm_cmpeq_epi8(chunk, bytes_of(0xED));
        const __m128i is_f0 = _mm_cmpeq_epi8(chunk, mask_f0);
        const __m128i is_f4 = _mm_cmpeq_epi8(chunk, bytes_of(0xF4));
        __m128i broken = _mm_or_si128(refused, _mm_xor_si128(asked, continuation));
        const __m128i narrow =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(is_e0, is_ed), _mm_or_si128(is_f0, is_f4)),
                         _mm_or_si128(_mm_or_si128(after_e0, after_ed), _mm_or_si128(after_f0, after_f4)));
        if (_mm_movemask_epi8(narrow) != 0) {
          const __m128i second_a0_bf = _mm_cmpeq_epi8(top_three, bytes_of(0xA0));
          const __m128i second_80_9f = _mm_cmpeq_epi8(top_three, bytes_of(0x80));
          const __m128i second_80_8f = _mm_cmpeq_epi8(top_four, bytes_of(0x80));
          const __m128i out_of_range = _mm_or_si128(
              _mm_or_si128(_mm_andnot_si128(second_a0_bf, _mm_or_si128(_mm_slli_si128(is_e0, 1), after_e0)),
                           _mm_andnot_si128(second_80_9f, _mm_or_si128(_mm_slli_si128(is_ed, 1), after_ed))),
              _mm_or_si128(_mm_and_si128(second_80_8f, _mm_or_si128(_mm_slli_si128(is_f0, 1), after_f0)),
                           _mm_andnot_si128(second_80_8f, _mm_or_si128(_mm_slli_si128(is_f4, 1), after_f4))));
          broken = _mm_or_si128(broken, out_of_range);
        }
        if (_mm_movemask_epi8(broken) != 0) break;
        demanded = _mm_or_si128(_mm_srli_si128(lead, 15),
                                _mm_or_si128(_mm_srli_si128(lead3, 14), _mm_srli_si128(lead4, 13)));
        after_e0 = _mm_srli_si128(is_e0, 15);
        after_ed = _mm_srli_si128(is_ed, 15);
        after_f0 = _mm_srli_si128(is_f0, 15);
        after_f4 = _mm_srli_si128(is_f4, 15);
        pos += 16;
        if (_mm_movemask_epi8(demanded) == 0) boundary = pos;
      }
      // The rest, and a block that stopped the check, go on below from the last boundary.
      pos = boundary;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
      std::uint64_t demanded = 0;  // continuation bytes the last word's leads ask of this one
      while (pos + 8 <= size) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + pos, sizeof word);
        if ((word & kHighBits) == 0 && demanded == 0) {
          pos += 8;
          boundary = pos;
          continue;
        }
        const ByteFlags flags = flags_of(word);
        if (has_checked_lead(word, flags)) break;
        const std::uint64_t asked = demanded | (flags.lead << 8) | (flags.lead3 << 16);
        if (asked != flags.continuation) break;
        demanded = (flags.lead >> 56) | (flags.lead3 >> 48);
        pos += 8;
        if (demanded == 0) boundary = pos;
      }
    }
    // A sequence at a time from the boundary over the word that stopped the check, or the rest.
    const std::size_t until = std::min(size, pos + 8);
    pos = boundary;
    while (pos < until) {
      const std::size_t length = valid_length_at(data, size, pos);
      if (length == 0) return pos;
      pos += length;
    }
  }
  return std::string_view::npos;
}

// Two passes: the quick search covers valid text, and the detailed check runs just once, at the
// position found.
std::optional<Utf8Fault> first_fault(std::string_view bytes) {
  const std::size_t pos = first_invalid(bytes);
  if (pos == std::string_view::npos) return std::nullopt;
  Utf8Fault fault;
  valid_sequence_at(bytes, pos, fault);
  return fault;
}

std::string hex_byte(unsigned char value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

// ---- Encoders ----

// "utf-16" and "utf-32" write the machine's own byte order behind their byte-order mark.
constexpr bool kBigEndian = std::endian::native == std::endian::big;

enum class Codec {
  kUtf8,
  kUtf8Sig,
  kUtf16,
  kUtf16Le,
  kUtf16Be,
  kUtf32,
  kUtf32Le,
  kUtf32Be,
  kLatin1,
  kAscii,
  kGbk,
  kGb2312,
  kGb18030,
  kBig5,
};

struct CodecInfo {
  const char* python_name;  // as Python's error messages name it
  const char* iconv_name;   // for the multibyte Chinese codecs
};

// The Python name is the codec's own, not the alias asked for, so a failure under "latin1" is
// reported as "latin-1". A null iconv name marks the codecs encoded without iconv.
CodecInfo info(Codec codec) {
  switch (codec) {
    case Codec::kUtf8:
      return {"utf-8", nullptr};
    case Codec::kUtf8Sig:
      return {"utf-8-sig", nullptr};
    case Codec::kUtf16:
      return {"utf-16", nullptr};
    case Codec::kUtf16Le:
      return {"utf-16-le", nullptr};
    case Codec::kUtf16Be:
      return {"utf-16-be", nullptr};
    case Codec::kUtf32:
      return {"utf-32", nullptr};
    case Codec::kUtf32Le:
      return {"utf-32-le", nullptr};
    case Codec::kUtf32Be:
      return {"utf-32-be", nullptr};
    case Codec::kLatin1:
      return {"latin-1", nullptr};
    case Codec::kAscii:
      return {"ascii", nullptr};
    case Codec::kGbk:
      return {"gbk", "GBK"};
    case Codec::kGb2312:
      return {"gb2312", "GB2312"};
    case Codec::kGb18030:
      return {"gb18030", "GB18030"};
    case Codec::kBig5:
      return {"big5", "BIG5"};
  }
  // The switch returns for each enumerator, so this only gives the function a value on a path it
  // does not take. A new codec needs a case above, or it would pass for UTF-8.
  return {"utf-8", nullptr};
}

// Python's codec names and aliases, after its own name normalisation.
const std::map<std::string, Codec>& codec_names() {
  // Built on the first call and constant afterwards; the language makes that initialisation happen
  // once even with several threads. Keys must have the form normalized_codec_name produces, lower
  // case with underscores: a key written "utf-8" would never be found.
  static const std::map<std::string, Codec> kNames = {
      {"utf_8", Codec::kUtf8},
      {"utf8", Codec::kUtf8},
      {"u8", Codec::kUtf8},
      {"utf", Codec::kUtf8},
      {"utf8_ucs2", Codec::kUtf8},
      {"utf8_ucs4", Codec::kUtf8},
      {"cp65001", Codec::kUtf8},
      {"utf_8_sig", Codec::kUtf8Sig},
      {"utf_16", Codec::kUtf16},
      {"utf16", Codec::kUtf16},
      {"u16", Codec::kUtf16},
      {"utf_16_le", Codec::kUtf16Le},
      {"utf_16le", Codec::kUtf16Le},
      {"unicodelittleunmarked", Codec::kUtf16Le},
      {"utf_16_be", Codec::kUtf16Be},
      {"utf_16be", Codec::kUtf16Be},
      {"unicodebigunmarked", Codec::kUtf16Be},
      {"utf_32", Codec::kUtf32},
      {"utf32", Codec::kUtf32},
      {"u32", Codec::kUtf32},
      {"utf_32_le", Codec::kUtf32Le},
      {"utf_32le", Codec::kUtf32Le},
      {"utf_32_be", Codec::kUtf32Be},
      {"utf_32be", Codec::kUtf32Be},
      {"latin_1", Codec::kLatin1},
      {"latin1", Codec::kLatin1},
      {"latin", Codec::kLatin1},
      {"l1", Codec::kLatin1},
      {"iso8859_1", Codec::kLatin1},
      {"iso_8859_1", Codec::kLatin1},
      {"iso_8859_1_1987", Codec::kLatin1},
      {"iso8859", Codec::kLatin1},
      {"8859", Codec::kLatin1},
      {"cp819", Codec::kLatin1},
      {"ibm819", Codec::kLatin1},
      {"csisolatin1", Codec::kLatin1},
      {"iso_ir_100", Codec::kLatin1},
      {"ascii", Codec::kAscii},
      {"us_ascii", Codec::kAscii},
      {"us", Codec::kAscii},
      {"646", Codec::kAscii},
      {"cp367", Codec::kAscii},
      {"ibm367", Codec::kAscii},
      {"csascii", Codec::kAscii},
      {"iso646_us", Codec::kAscii},
      {"iso_646_irv_1991", Codec::kAscii},
      {"iso_ir_6", Codec::kAscii},
      {"ansi_x3_4_1968", Codec::kAscii},
      {"ansi_x3_4_1986", Codec::kAscii},
      {"gbk", Codec::kGbk},
      {"cp936", Codec::kGbk},
      {"ms936", Codec::kGbk},
      {"936", Codec::kGbk},
      {"gb2312", Codec::kGb2312},
      {"chinese", Codec::kGb2312},
      {"csiso58gb231280", Codec::kGb2312},
      {"euc_cn", Codec::kGb2312},
      {"euccn", Codec::kGb2312},
      {"eucgb2312_cn", Codec::kGb2312},
      {"gb2312_1980", Codec::kGb2312},
      {"gb2312_80", Codec::kGb2312},
      {"iso_ir_58", Codec::kGb2312},
      {"gb18030", Codec::kGb18030},
      {"gb18030_2000", Codec::kGb18030},
      {"big5", Codec::kBig5},
      {"big5_tw", Codec::kBig5},
      {"csbig5", Codec::kBig5},
  };
  return kNames;
}

// Python's normalisation: lower case; every run of characters other than letters, digits and "."
// becomes one "_" between the kept ones. "." counts as "_" for the lookup as well.
std::string normalized_codec_name(std::string_view name) {
  std::string out;
  bool pending_separator = false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) continue;  // letters of other scripts are dropped without a separator
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (!keep) {
      pending_separator = true;
      continue;
    }
    // A separator is written only when another kept character follows and something stands before
    // it. " UTF-8 " therefore becomes "utf_8", with no underscore at either end.
    if (pending_separator && !out.empty()) out.push_back('_');
    pending_separator = false;
    out.push_back(c == '.' ? '_' : ascii_lower(c));
  }
  return out;
}

std::optional<Codec> find_codec(std::string_view name) {
  const auto found = codec_names().find(normalized_codec_name(name));
  if (found == codec_names().end()) return std::nullopt;
  return found->second;
}

std::string escaped_character(char32_t c) {
  char text[16];
  if (c < 0x100) {
    std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned>(c));
  } else if (c < 0x10000) {
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(c));
  } else {
    std::snprintf(text, sizeof text, "\\U%08x", static_cast<unsigned>(c));
  }
  return text;
}

// Positions count code points, not bytes, and `last` is included. Equal positions name the
// character itself, while a run from 2 to 3 reads "characters in position 2-3".
[[noreturn]] void throw_unencodable(const char* codec, const std::u32string& text, std::size_t first,
                                    std::size_t last, const char* reason) {
  const std::string where =
      first == last
          ? "character '" + escaped_character(text[first]) + "' in position " + std::to_string(first)
          : "characters in position " + std::to_string(first) + "-" + std::to_string(last);
  throw ToolError(ErrorKind::kValue,
                  std::string("'") + codec + "' codec can't encode " + where + ": " + reason,
                  "UnicodeEncodeError");
}

// Writes the lowest `width` bytes of the unit. For 0xFEFF at width 2, big-endian order gives FE FF
// and little-endian FF FE, which is how a reader recognises the order from the mark.
void put_unit(std::string& out, std::uint32_t unit, int width, bool big_endian) {
  for (int i = 0; i < width; ++i) {
    const int shift = big_endian ? 8 * (width - 1 - i) : 8 * i;
    out.push_back(static_cast<char>((unit >> shift) & 0xFF));
  }
}

std::string encode_utf16(const std::u32string& text, bool big_endian, bool with_bom) {
  std::string out;
  // Room for two bytes per character and the mark. Characters beyond U+FFFF take four, in which
  // case the string grows by itself.
  out.reserve(text.size() * 2 + 2);
  if (with_bom) put_unit(out, 0xFEFF, 2, big_endian);
  for (const char32_t c : text) {
    if (c < 0x10000) {
      put_unit(out, c, 2, big_endian);
    } else {
      // Splits the character into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D
      // give D83D and whose lower ten bits 0x200 give DE00. The branch above needs no surrogate
      // check, because valid UTF-8 contains none.
      const char32_t v = c - 0x10000;
      put_unit(out, 0xD800 + (v >> 10), 2, big_endian);
      put_unit(out, 0xDC00 + (v & 0x3FF), 2, big_endian);
    }
  }
  return out;
}

std::string encode_utf32(const std::u32string& text, bool big_endian, bool with_bom) {
  std::string out;
  out.reserve(text.size() * 4 + 4);
  if (with_bom) put_unit(out, 0xFEFF, 4, big_endian);
  for (const char32_t c : text) put_unit(out, c, 4, big_endian);
  return out;
}

std::string encode_single_byte(const std::u32string& text, char32_t limit, const char* codec,
                               const char* reason) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // `limit` is the first code point the codec lacks. The whole run of such characters is
    // gathered before the error is thrown, so two Chinese characters after "ab" are reported
    // together as 2-3.
    if (text[i] >= limit) {
      std::size_t last = i;
      while (last + 1 < text.size() && text[last + 1] >= limit) ++last;
      throw_unencodable(codec, text, i, last, reason);
    }
    out.push_back(static_cast<char>(text[i]));
  }
  return out;
}

// Owns one conversion descriptor and closes it on every way out, exceptions included. Copying is
// disabled because two owners would close the same descriptor.
class IconvHandle {
 public:
  IconvHandle(const char* to, const char* from) : handle_(iconv_open(to, from)) {
    // iconv_open signals failure with the value -1. Throwing from the constructor keeps the
    // destructor from running, so that value never reaches iconv_close. A codec from the table can
    // still fail here if the system's iconv does not offer it.
    if (handle_ == reinterpret_cast<iconv_t>(-1))
      throw ToolError(ErrorKind::kOther, std::string("unknown encoding: ") + to, "LookupError");
  }
  ~IconvHandle() { iconv_close(handle_); }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

std::string encode_with_iconv(std::string_view text, const CodecInfo& codec) {
  IconvHandle converter(codec.iconv_name, "UTF-8");
  // A first guess that grows on demand. The extra 16 also keeps the size above zero, so doubling
  // it makes real progress.
  std::string out(text.size() * 2 + 16, '\0');
  // iconv's signature asks for a non-const pointer, although it only reads the input.
  char* in_pointer = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  std::size_t written = 0;
  while (in_left > 0) {
    // Worked out anew in each round, because resize may have moved the buffer.
    char* out_pointer = out.data() + written;
    std::size_t out_left = out.size() - written;
    const std::size_t result = iconv(converter.get(), &in_pointer, &in_left, &out_pointer, &out_left);
    // Updated before the result is examined: a failed call may have converted part of the text.
    // iconv has moved the input pointer past that part, so the round after a resize carries on
    // from there.
    written = out.size() - out_left;
    if (result != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // The input is valid UTF-8, so anything else is a character the codec lacks.
    const auto offset = static_cast<std::size_t>(in_pointer - text.data());
    const std::u32string characters = utf8::to_u32(text);
    // iconv stops at the character it cannot convert, which gives a byte offset, while the message
    // counts code points. After two Chinese characters of three bytes each, offset 6 becomes
    // position 2.
    const std::size_t position = utf8::code_point_count(text.substr(0, offset));
    throw_unencodable(codec.python_name, characters, position, position, "illegal multibyte sequence");
  }
  out.resize(written);
  return out;
}

}  // namespace

std::optional<std::string> utf8_decode_error(std::string_view bytes) {
  const std::optional<Utf8Fault> fault = first_fault(bytes);
  if (!fault) return std::nullopt;
  const std::string prefix = "'utf-8' codec can't decode ";
  // Python names the bytes of a sequence broken after its first byte as a range, whatever the reason.
  if (fault->length > 1) {
    return prefix + "bytes in position " + std::to_string(fault->start) + "-" +
           std::to_string(fault->start + fault->length - 1) + ": " + fault->reason;
  }
  return prefix + "byte " + hex_byte(static_cast<unsigned char>(bytes[fault->start])) + " in position " +
         std::to_string(fault->start) + ": " + fault->reason;
}

bool is_valid_utf8(std::string_view bytes) {
  return first_invalid(bytes) == std::string_view::npos;
}

std::string without_invalid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  Utf8Fault ignored;
  std::size_t pos = 0;
  // Each round copies a stretch of ASCII and then keeps one sequence or drops one byte, so the
  // position moves on every time. For "a", E4, BD, "b" the E4 is dropped, then BD as an invalid
  // start, leaving "ab".
  while (pos < bytes.size()) {
    const std::size_t ascii_end = skip_ascii(bytes, pos);
    out.append(bytes.substr(pos, ascii_end - pos));
    pos = ascii_end;
    if (pos >= bytes.size()) break;
    const std::size_t length = valid_sequence_at(bytes, pos, ignored);
    // A byte that starts no valid sequence is dropped alone: continuation bytes never start one, so
    // this drops exactly what Python's decoder ignores.
    if (length > 0) out.append(bytes.substr(pos, length));
    pos += length > 0 ? length : 1;
  }
  return out;
}

std::string encode_text(std::string_view text, std::string_view encoding) {
  const std::optional<Codec> codec = find_codec(encoding);
  // The name is resolved before the text is looked at, so an unknown encoding is reported even
  // when the text is broken too.
  if (!codec) throw ToolError(ErrorKind::kOther, "unknown encoding: " + std::string(encoding), "LookupError");
  const CodecInfo codec_info = info(*codec);
  if (const std::optional<std::string> fault = utf8_decode_error(text)) {
    // Only texts that never came through JSON can get here.
    throw ToolError(ErrorKind::kValue,
                    "'" + std::string(codec_info.python_name) + "' codec can't encode: " + *fault,
                    "UnicodeEncodeError");
  }
  switch (*codec) {
    case Codec::kUtf8:
      return std::string(text);
    case Codec::kUtf8Sig:
      return "\xEF\xBB\xBF" + std::string(text);
    case Codec::kUtf16:
      // The mark tells a reader which order the machine used. The variants with a fixed order
      // write none, since their name already states it.
      return encode_utf16(utf8::to_u32(text), kBigEndian, true);
    case Codec::kUtf16Le:
      return encode_utf16(utf8::to_u32(text), false, false);
    case Codec::kUtf16Be:
      return encode_utf16(utf8::to_u32(text), true, false);
    case Codec::kUtf32:
      return encode_utf32(utf8::to_u32(text), kBigEndian, true);
    case Codec::kUtf32Le:
      return encode_utf32(utf8::to_u32(text), false, false);
    case Codec::kUtf32Be:
      return encode_utf32(utf8::to_u32(text), true, false);
    case Codec::kLatin1:
      return encode_single_byte(utf8::to_u32(text), 0x100, "latin-1", "ordinal not in range(256)");
    case Codec::kAscii:
      return encode_single_byte(utf8::to_u32(text), 0x80, "ascii", "ordinal not in range(128)");
    case Codec::kGbk:
    case Codec::kGb2312:
    case Codec::kGb18030:
    case Codec::kBig5:
      return encode_with_iconv(text, codec_info);
  }
  // Not reached while the switch covers each codec; a codec added without a case would come out as
  // plain UTF-8.
  return std::string(text);
}

}  // namespace quorvel
