#pragma once

#include <string>

#include "core/util/log.h"

namespace quorvel::pyhost {

// Calls `log` with the GIL released when this thread holds it: the callback may take locks that a
// thread waiting for the GIL holds, and a plugin's own threads must be able to log meanwhile.
void log_without_gil(const LogCallback& log, const std::string& message, const std::string& level);

// While a scope is open on a thread, what plugin code prints on that thread goes to the scope's run
// log line by line. Plugin code printing outside any scope (its own threads) writes to stderr.
// Printed text never reaches stdout, where the terminal front end streams the answer.
class PrintedOutputScope {
 public:
  // `log` outlives the scope: every scope stands inside the call that holds it.
  explicit PrintedOutputScope(const LogCallback& log);
  ~PrintedOutputScope();  // hands on an unfinished last line
  PrintedOutputScope(const PrintedOutputScope&) = delete;
  PrintedOutputScope& operator=(const PrintedOutputScope&) = delete;

  // Called by the interpreter's sys.stdout, with the GIL held.
  static void write(const std::string& text);

 private:
  void append(const std::string& text);
  void emit(const std::string& line) const;

  const LogCallback& log_;
  std::string pending_;
  PrintedOutputScope* outer_;
};

}  // namespace quorvel::pyhost
