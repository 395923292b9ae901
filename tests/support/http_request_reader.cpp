#include "support/http_request_reader.h"

#include <charconv>
#include <system_error>

namespace quorvel::testing {
namespace {

constexpr std::size_t kMaxHeadBytes = 1024 * 1024;

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<std::size_t> parse_number(std::string_view text, int base) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// Request line and header fields of one head, without its final blank line.
std::optional<RecordedRequest> parse_head(std::string_view head) {
  RecordedRequest request;
  auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto first_space = request_line.find(' ');
  const auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return std::nullopt;
  request.method = request_line.substr(0, first_space);
  request.path = request_line.substr(first_space + 1, second_space - first_space - 1);

  while (line_end != std::string_view::npos) {
    const auto start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line =
        head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    request.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trimmed(line.substr(colon + 1))));
  }
  return request;
}

}  // namespace

bool HttpRequestReader::fill_to(std::size_t size) {
  while (buffer_.size() < size) {
    if (!socket_.read_some(buffer_)) return false;
  }
  return true;
}

std::optional<std::size_t> HttpRequestReader::find_filling(std::string_view marker) {
  std::size_t searched = 0;
  for (;;) {
    const auto found = buffer_.find(marker, searched);
    if (found != std::string::npos) return found;
    if (buffer_.size() > kMaxHeadBytes) return std::nullopt;
    searched = buffer_.size() < marker.size() ? 0 : buffer_.size() - marker.size() + 1;
    if (!socket_.read_some(buffer_)) return std::nullopt;
  }
}

std::optional<std::string> HttpRequestReader::read_line() {
  const auto end = find_filling("\r\n");
  if (!end) return std::nullopt;
  std::string line = buffer_.substr(0, *end);
  buffer_.erase(0, *end + 2);
  return line;
}

std::optional<std::string> HttpRequestReader::read_sized_body(std::size_t size) {
  if (!fill_to(size)) return std::nullopt;
  std::string body = buffer_.substr(0, size);
  buffer_.erase(0, size);
  return body;
}

std::optional<std::string> HttpRequestReader::read_chunked_body() {
  std::string body;
  for (;;) {
    const auto size_line = read_line();
    if (!size_line) return std::nullopt;
    const auto size = parse_number(std::string_view(*size_line).substr(0, size_line->find(';')), 16);
    if (!size) return std::nullopt;
    if (*size == 0) break;
    const auto data = read_sized_body(*size + 2);
    if (!data) return std::nullopt;
    body.append(*data, 0, *size);
  }
  for (;;) {  // trailer fields up to the blank line
    const auto trailer = read_line();
    if (!trailer) return std::nullopt;
    if (trailer->empty()) return body;
  }
}

std::optional<RecordedRequest> HttpRequestReader::next() {
  const auto head_end = find_filling("\r\n\r\n");
  if (!head_end) return std::nullopt;
  auto request = parse_head(std::string_view(buffer_).substr(0, *head_end));
  buffer_.erase(0, *head_end + 4);
  if (!request) return std::nullopt;

  const bool chunked = request->header("Transfer-Encoding").value_or("").find("chunked") != std::string::npos;
  const auto length = parse_number(request->header("Content-Length").value_or(""), 10);
  const bool has_body = chunked || length.value_or(0) > 0;
  if (has_body && request->header("Expect").has_value() &&
      !socket_.write_all("HTTP/1.1 100 Continue\r\n\r\n")) {
    return std::nullopt;
  }

  std::optional<std::string> body = chunked ? read_chunked_body() : read_sized_body(length.value_or(0));
  if (!body) return std::nullopt;
  request->body = std::move(*body);
  return request;
}

}  // namespace quorvel::testing
