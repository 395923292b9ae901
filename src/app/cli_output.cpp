#include "cli_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "core/util/terminal_text.h"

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

void OutputStream::own(std::string_view ours) {
  write(ours);
}

std::string OutputStream::styled(std::string_view sgr, std::string_view ours) const {
  if (!colours_) return std::string(ours);
  return "\x1b[" + std::string(sgr) + "m" + std::string(ours) + "\x1b[0m";
}

void OutputStream::write(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  std::fwrite(bytes.data(), 1, bytes.size(), file_);
  std::fflush(file_);
}

}  // namespace quorvel::cli
