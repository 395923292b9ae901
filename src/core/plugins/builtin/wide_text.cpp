#include "core/plugins/builtin/wide_text.h"

#include <string.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVEL_WIDE_TEXT 1
#include <immintrin.h>
#endif

namespace quorvel::wide {

#if defined(QUORVEL_WIDE_TEXT)

namespace {

constexpr std::size_t kBlock = 32;

// ---- UTF-8: each byte is classified by its own high nibble and the nibbles of the byte before,
// three table lookups whose results share a bit only where the pair is broken; then the bytes that
// must continue a three- or four-byte sequence are checked against those that do. ----

// A lead, then a lead or ASCII; or ASCII or a lead where a continuation is owed.
constexpr std::uint8_t kTooShort = 1 << 0;
constexpr std::uint8_t kTooLong = 1 << 1;       // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;     // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;      // F4 90..BF, F5 and above
constexpr std::uint8_t kSurrogate = 1 << 4;     // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;     // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5 and above, then 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
constexpr std::uint8_t kTwoContinuations = 1 << 7;
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoContinuations;

[[gnu::target("avx2")]] inline __m256i table(std::uint8_t a0, std::uint8_t a1, std::uint8_t a2,
                                             std::uint8_t a3, std::uint8_t a4, std::uint8_t a5,
                                             std::uint8_t a6, std::uint8_t a7, std::uint8_t a8,
                                             std::uint8_t a9, std::uint8_t a10, std::uint8_t a11,
                                             std::uint8_t a12, std::uint8_t a13, std::uint8_t a14,
                                             std::uint8_t a15) {
  const auto c = [](std::uint8_t v) { return static_cast<char>(v); };
  return _mm256_setr_epi8(c(a0), c(a1), c(a2), c(a3), c(a4), c(a5), c(a6), c(a7), c(a8), c(a9), c(a10),
                          c(a11), c(a12), c(a13), c(a14), c(a15), c(a0), c(a1), c(a2), c(a3), c(a4), c(a5),
                          c(a6), c(a7), c(a8), c(a9), c(a10), c(a11), c(a12), c(a13), c(a14), c(a15));
}

// `input`'s bytes moved up by N places, the last N bytes of `previous` coming in below.
template <int N>
[[gnu::target("avx2")]] inline __m256i earlier(__m256i input, __m256i previous) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

[[gnu::target("avx2")]] inline __m256i high_nibbles(__m256i bytes) {
  return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
}

class Utf8Check {
 public:
  [[gnu::target("avx2")]] Utf8Check()
      : first_high_(table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
                          kTwoContinuations, kTwoContinuations, kTwoContinuations, kTwoContinuations,
                          kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
                          kTooShort | kTooLarge | kTooLarge1000 | kOverlong4)),
        first_low_(table(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
                         kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000,
                         kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                         kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                         kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                         kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
                         kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000)),
        second_high_(
            table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                  kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge1000 | kOverlong4,
                  kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge,
                  kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
                  kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge, kTooShort, kTooShort,
                  kTooShort, kTooShort)),
        // A lead in the last three places whose sequence cannot end inside the block.
        incomplete_limit_(_mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                           static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                                           static_cast<char>(0xC0 - 1))),
        errors_(_mm256_setzero_si256()),
        previous_(_mm256_setzero_si256()),
        incomplete_(_mm256_setzero_si256()) {}

  // Four blocks of plain ASCII at once are settled by their high bits; any other block goes through
  // the whole check, without a branch: text that mixes scripts would mispredict one per block.
  [[gnu::target("avx2")]] void take_four(const __m256i (&input)[4]) {
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(input[0], input[1]), _mm256_or_si256(input[2], input[3]));
    if (_mm256_movemask_epi8(any) == 0) {
      errors_ = _mm256_or_si256(errors_, incomplete_);
      incomplete_ = _mm256_setzero_si256();
      previous_ = input[3];
      return;
    }
    for (const __m256i& block : input) take(block);
  }

  [[gnu::target("avx2")]] void take(__m256i input) {
    const __m256i prev1 = earlier<1>(input, previous_);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(first_high_, high_nibbles(prev1)),
                         _mm256_shuffle_epi8(first_low_, _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)))),
        _mm256_shuffle_epi8(second_high_, high_nibbles(input)));
    // Only E0 and above two bytes back, or F0 and above three back, keep their high bit here.
    const __m256i third = _mm256_subs_epu8(earlier<2>(input, previous_), _mm256_set1_epi8(0xE0 - 0x80));
    const __m256i fourth = _mm256_subs_epu8(earlier<3>(input, previous_), _mm256_set1_epi8(0xF0 - 0x80));
    const __m256i owed =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    errors_ = _mm256_or_si256(errors_, _mm256_xor_si256(owed, special));
    incomplete_ = _mm256_subs_epu8(input, incomplete_limit_);
    previous_ = input;
  }

  [[gnu::target("avx2")]] bool valid_at_end() const {
    const __m256i all = _mm256_or_si256(errors_, incomplete_);
    return _mm256_testz_si256(all, all) != 0;
  }

 private:
  __m256i first_high_;
  __m256i first_low_;
  __m256i second_high_;
  __m256i incomplete_limit_;
  __m256i errors_;
  __m256i previous_;
  __m256i incomplete_;
};

// The blocks from `pos` to the end, the last one filled up with NUL bytes, which are ASCII: a
// sequence cut by the end is then refused as too short.
[[gnu::target("avx2")]] bool valid_to_end(Utf8Check& check, const char* data, std::size_t pos,
                                          std::size_t size) {
  for (; size - pos >= kBlock; pos += kBlock)
    check.take(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos)));
  if (pos < size) {
    alignas(kBlock) char last[kBlock] = {};
    std::memcpy(last, data + pos, size - pos);
    check.take(_mm256_load_si256(reinterpret_cast<const __m256i*>(last)));
  }
  return check.valid_at_end();
}

[[gnu::target("avx2")]] bool valid_utf8_avx2(const char* data, std::size_t size) {
  Utf8Check check;
  std::size_t pos = 0;
  for (; size - pos >= 4 * kBlock; pos += 4 * kBlock) {
    const auto* blocks = reinterpret_cast<const __m256i*>(data + pos);
    const __m256i four[4] = {_mm256_loadu_si256(blocks), _mm256_loadu_si256(blocks + 1),
                             _mm256_loadu_si256(blocks + 2), _mm256_loadu_si256(blocks + 3)};
    check.take_four(four);
  }
  return valid_to_end(check, data, pos, size);
}

// ---- Lines holding a needle: one pass finds the candidates (the needle's first and last bytes in
// place) and counts the line ends beside them, so a rare needle costs a compare per block. ----

std::size_t line_end_from(std::string_view text, std::size_t pos) {
  while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
  return pos;
}

// Where a hit's line starts: after the last line end before it. Looked for only at a hit, so the
// scan of the blocks keeps no place, which would cost a branch per block.
std::size_t line_start_before(std::string_view text, std::size_t pos) {
  while (pos > 0 && text[pos - 1] != '\n' && text[pos - 1] != '\r') --pos;
  return pos;
}

// The bytes of a block that end a line, a "\r\n" ending one; `after_return` is 1 when the byte
// before the block is "\r".
[[gnu::target("avx2,popcnt")]] inline std::uint32_t line_ends_of(__m256i block, std::uint32_t after_return) {
  const auto feeds =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, _mm256_set1_epi8('\n'))));
  const auto returns =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, _mm256_set1_epi8('\r'))));
  return returns | (feeds & ~((returns << 1) | after_return));
}

// The places of a block where the needle's first and last bytes stand.
[[gnu::target("avx2,popcnt")]] inline std::uint32_t candidates_at(const char* data, std::size_t pos,
                                                                  std::size_t length, __m256i first,
                                                                  __m256i last) {
  const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos));
  const __m256i block_last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos + length - 1));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_and_si256(_mm256_cmpeq_epi8(block, first), _mm256_cmpeq_epi8(block_last, last))));
}

std::uint32_t ends_in_return(const char* data, std::size_t pos) {
  return data[pos + kBlock - 1] == '\r' ? 1 : 0;
}

// Adds the line ends of the blocks from `pos` up to the first that has candidates, which is left
// uncounted, to `ends`; returns its place, or the first place past `blocks_end`. Kept apart from
// the caller's loop, which calls out for each hit, so that its state stays in registers.
[[gnu::target("avx2,popcnt"), gnu::noinline]] std::size_t count_to_candidate(
    const char* data, std::size_t pos, std::size_t blocks_end, std::size_t length, char first_byte,
    char last_byte, std::size_t& ends) {
  const __m256i first = _mm256_set1_epi8(first_byte);
  const __m256i last = _mm256_set1_epi8(last_byte);
  std::size_t count = ends;
  std::uint32_t after_return = pos > 0 && data[pos - 1] == '\r' ? 1 : 0;
  for (; pos < blocks_end; pos += kBlock) {
    if (candidates_at(data, pos, length, first, last) != 0) break;
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos));
    count += static_cast<std::size_t>(std::popcount(line_ends_of(block, after_return)));
    after_return = ends_in_return(data, pos);
  }
  ends = count;
  return pos;
}

[[gnu::target("avx2,popcnt")]] std::size_t matching_lines_avx2(
    std::string_view text, std::string_view needle,
    const std::function<void(std::size_t number, std::string_view line)>& hit) {
  const char* data = text.data();
  const std::size_t size = text.size();
  const std::size_t length = needle.size();
  // A block is searched where the needle's last byte can be loaded for each of its places.
  const std::size_t blocks_end = size >= kBlock + length - 1 ? size - (kBlock + length - 1) + 1 : 0;
  const __m256i first = _mm256_set1_epi8(needle.front());
  const __m256i last = _mm256_set1_epi8(needle.back());
  std::size_t ends = 0;    // line ends before `pos`
  std::size_t resume = 0;  // a match before this lies on a line already reported
  std::size_t pos = 0;
  const auto report = [&](std::size_t at, std::size_t number) {
    const std::size_t start = line_start_before(text, at);
    const std::size_t end = line_end_from(text, at + length);
    hit(number, text.substr(start, end - start));
    resume = end;
  };
  while (true) {
    pos = count_to_candidate(data, pos, blocks_end, length, needle.front(), needle.back(), ends);
    if (pos >= blocks_end) break;
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos));
    const std::uint32_t block_ends = line_ends_of(block, pos > 0 && data[pos - 1] == '\r' ? 1 : 0);
    std::uint32_t candidates = candidates_at(data, pos, length, first, last);
    while (candidates != 0) {
      const int bit = std::countr_zero(candidates);
      candidates &= candidates - 1;
      const std::size_t at = pos + static_cast<std::size_t>(bit);
      if (at < resume || std::memcmp(data + at, needle.data(), length) != 0) continue;
      const std::uint32_t below = (std::uint32_t{1} << bit) - 1;
      report(at, ends + static_cast<std::size_t>(std::popcount(block_ends & below)) + 1);
    }
    ends += static_cast<std::size_t>(std::popcount(block_ends));
    pos += kBlock;
  }
  // Fewer bytes than a block and a needle are left: a byte at a time.
  for (; pos < size; ++pos) {
    const char c = data[pos];
    if (pos >= resume && c == needle.front() && size - pos >= length &&
        std::memcmp(data + pos, needle.data(), length) == 0)
      report(pos, ends + 1);
    if (c == '\r' || (c == '\n' && (pos == 0 || data[pos - 1] != '\r'))) ++ends;
  }
  return ends;
}

// The UTF-8 check, the line ends and the needle's candidates of each block in one pass. No block
// is passed over as plain ASCII here: with the rest of the work beside it, the test costs more
// than the check it saves.
class Surveyor {
 public:
  [[gnu::target("avx2,popcnt")]] Surveyor(const char* data, std::string_view needle)
      : data_(data),
        offset_(needle.size() - 1),
        first_(_mm256_set1_epi8(needle.front())),
        last_(_mm256_set1_epi8(needle.back())),
        seen_(_mm256_setzero_si256()) {}

  [[gnu::target("avx2,popcnt")]] void take_lines(__m256i block, std::size_t pos) {
    ends_ += static_cast<std::size_t>(std::popcount(line_ends_of(block, after_return_)));
    after_return_ = ends_in_return(data_, pos);
    const __m256i block_last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data_ + pos + offset_));
    seen_ = _mm256_or_si256(
        seen_, _mm256_and_si256(_mm256_cmpeq_epi8(block, first_), _mm256_cmpeq_epi8(block_last, last_)));
  }

  [[gnu::target("avx2,popcnt")]] void take(std::size_t pos) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data_ + pos));
    check_.take(block);
    take_lines(block, pos);
  }

  // The bytes from `pos` on, too few for a block and the needle's last byte.
  [[gnu::target("avx2,popcnt")]] Survey finish(std::size_t pos, std::size_t size, std::string_view needle) {
    const bool valid = valid_to_end(check_, data_, pos, size);
    for (std::size_t i = pos; i < size; ++i) {
      const char c = data_[i];
      if (c == '\r' || (c == '\n' && (i == 0 || data_[i - 1] != '\r'))) ++ends_;
    }
    const bool in_rest = ::memmem(data_ + pos, size - pos, needle.data(), needle.size()) != nullptr;
    return {valid, in_rest || _mm256_testz_si256(seen_, seen_) == 0, ends_};
  }

 private:
  const char* data_;
  std::size_t offset_;  // of the needle's last byte
  __m256i first_;
  __m256i last_;
  __m256i seen_;
  Utf8Check check_;
  std::size_t ends_ = 0;
  std::uint32_t after_return_ = 0;
};

[[gnu::target("avx2,popcnt")]] Survey survey_avx2(std::string_view text, std::string_view needle) {
  const char* data = text.data();
  const std::size_t size = text.size();
  const std::size_t length = needle.size();
  const std::size_t blocks_end = size >= kBlock + length - 1 ? size - (kBlock + length - 1) + 1 : 0;
  Surveyor surveyor(data, needle);
  std::size_t pos = 0;
  for (; pos < blocks_end; pos += kBlock) surveyor.take(pos);
  return surveyor.finish(pos, size, needle);
}

}  // namespace

bool available() {
  static const bool kAvailable = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return kAvailable;
}

bool valid_utf8(std::string_view bytes) {
  return valid_utf8_avx2(bytes.data(), bytes.size());
}

std::size_t matching_lines(std::string_view text, std::string_view needle,
                           const std::function<void(std::size_t number, std::string_view line)>& hit) {
  return matching_lines_avx2(text, needle, hit);
}

Survey survey(std::string_view text, std::string_view needle) {
  return survey_avx2(text, needle);
}

#else

bool available() {
  return false;
}

// Never called where available() is false.
bool valid_utf8(std::string_view /*bytes*/) {
  std::terminate();
}

std::size_t matching_lines(std::string_view /*text*/, std::string_view /*needle*/,
                           const std::function<void(std::size_t number, std::string_view line)>& /*hit*/) {
  std::terminate();
}

Survey survey(std::string_view /*text*/, std::string_view /*needle*/) {
  std::terminate();
}

#endif

}  // namespace quorvel::wide
