#include "cli_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace quorvel::cli {

namespace {

bool colours_wanted() {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

}  // namespace

OutputStream::OutputStream(std::FILE* file)
    : file_(file), terminal_(::isatty(::fileno(file)) == 1), colours_(terminal_ && colours_wanted()) {}

std::size_t OutputStream::columns() const {
  winsize size{};
  if (terminal_ && ::ioctl(::fileno(file_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void OutputStream::text(std::string_view outside) {
  if (terminal_) {
    write(terminal_safe(outside));
  } else {
    write(outside);
  }
}

void OutputStream::line(std::string_view outside) {
  std::string whole = terminal_ ? terminal_safe(outside) : std::string(outside);
  whole += '\n';
  write(whole);
}

void OutputStream::styled_line(std::string_view sgr, std::string_view outside) {
  std::string whole = styled(sgr, terminal_ ? terminal_safe(outside) : std::string(outside));
  whole += '\n';
  write(whole);
}

void OutputStream::run_text(std::string_view opening, std::string_view outside) {
  if (outside.empty()) return;
  std::string bytes;
  const std::lock_guard lock(mutex_);
  if (!run_open_) {
    bytes = opening;
    run_open_ = true;
  }
  bytes += terminal_ ? terminal_safe(outside) : std::string(outside);
  run_at_line_start_ = outside.back() == '\n';
  std::fwrite(bytes.data(), 1, bytes.size(), file_);
  std::fflush(file_);
}

void OutputStream::end_run() {
  const std::lock_guard lock(mutex_);
  const std::string bytes = run_end();
  std::fwrite(bytes.data(), 1, bytes.size(), file_);
  std::fflush(file_);
}

std::string OutputStream::run_end() {
  if (!run_open_) return {};
  run_open_ = false;
  std::string bytes = colours_ ? "\x1b[0m" : "";
  if (!run_at_line_start_) bytes += '\n';
  run_at_line_start_ = true;
  return bytes;
}

void OutputStream::own(std::string_view ours) {
  write(ours);
}

std::string OutputStream::styled(std::string_view sgr, std::string_view ours) const {
  if (!colours_) return std::string(ours);
  return "\x1b[0;" + std::string(sgr) + "m" + std::string(ours) + "\x1b[0m";
}

void OutputStream::write(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  const std::string ended = run_end();
  std::fwrite(ended.data(), 1, ended.size(), file_);
  std::fwrite(bytes.data(), 1, bytes.size(), file_);
  std::fflush(file_);
}

}  // namespace quorvel::cli
