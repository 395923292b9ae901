// The line search of search_in_files: the wide kernels against the portable code on any bytes, and
// the search of a text fed in reads against one search of the whole text once its invalid bytes
// are gone. A needle, a read size and a text from each input.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/plugins/builtin/text_encoding.h"
#include "core/plugins/builtin/text_lines.h"
#include "core/plugins/builtin/wide_text.h"
#include "core/util/utf8.h"
#include "fuzz_check.h"

using namespace quorvel;

namespace {

using Hits = std::vector<std::pair<std::size_t, std::string>>;

template <typename Search>
std::pair<Hits, std::size_t> hits_of(const Search& search, std::string_view text, std::string_view needle) {
  Hits hits;
  const std::size_t ends = search(
      text, needle, [&](std::size_t number, std::string_view line) { hits.emplace_back(number, line); });
  return {std::move(hits), ends};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string needle = input.ConsumeRandomLengthString(80);
  const std::size_t piece = input.ConsumeIntegralInRange<std::size_t>(1, 300);
  const std::string text = input.ConsumeRemainingBytesAsString();

  const bool valid = utf8::is_valid(text);
  fuzz::require(is_valid_utf8(text) == valid, "the UTF-8 check agrees with the decoder");
  if (wide::available()) fuzz::require(wide::valid_utf8(text) == valid, "the wide UTF-8 check agrees");

  const auto wide_hits = hits_of(for_each_matching_line, text, needle);
  const auto portable_hits = hits_of(for_each_matching_line_portable, text, needle);
  fuzz::require(wide_hits == portable_hits, "the wide line search finds what the portable one finds");
  if (wide::available() && !needle.empty()) {
    const wide::Survey survey = wide::survey(text, needle);
    fuzz::require(survey.valid == valid, "the survey's UTF-8 check agrees");
    fuzz::require(survey.line_ends == portable_hits.second, "the survey counts the line ends");
    fuzz::require(survey.may_hold || portable_hits.first.empty(), "the survey sees every hit coming");
  }

  Hits streamed;
  MatchingLineStream stream(
      needle, [&](std::size_t number, std::string_view line) { streamed.emplace_back(number, line); });
  for (std::size_t at = 0; at < text.size(); at += piece)
    stream.feed(std::string_view(text).substr(at, piece));
  stream.finish();
  const bool holds_line_end = needle.find_first_of("\r\n") != std::string::npos;
  const Hits whole = holds_line_end
                         ? Hits{}
                         : hits_of(for_each_matching_line_portable, without_invalid_utf8(text), needle).first;
  fuzz::require(streamed == whole, "a text searched in reads gives what the cleaned whole text gives");
  for (const auto& [number, line] : streamed) fuzz::require_utf8(line, "hit lines are UTF-8");
  return 0;
}
