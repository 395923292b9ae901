#pragma once

#include <optional>
#include <string>

#include "cli_output.h"
#include "core/engine/turn_events.h"
#include "core/engine/turn_usage.h"
#include "terminal_markdown.h"

namespace quorvel::cli {

// The usage of a turn's model requests added up; a count stays -1 until a request reports it.
struct UsageTotals {
  int requests = 0;
  TokenUsage sum;

  void add(const TokenUsage& usage);
};

// The line --verbose writes after a turn, e.g. "📊 本轮用量：输入 1200 tokens（缓存命中 800），输出 300
// tokens（推理 120），共 1500 tokens".
std::string usage_line(const UsageTotals& totals);

// How one turn reaches the terminal: the answer on stdout (Markdown drawn when stdout is a
// terminal, the text as it is otherwise), the reasoning on stderr (dim on a terminal), the notices
// on stderr, and on a terminal's stderr each tool step as it starts and ends. The events are
// called on the turn's worker thread, `finish` after the turn.
class TurnPrinter {
 public:
  explicit TurnPrinter(Streams& streams);
  TurnPrinter(const TurnPrinter&) = delete;
  TurnPrinter& operator=(const TurnPrinter&) = delete;

  // Events that write to the streams; they refer to this printer, which outlives the turn.
  TurnEvents events();
  // After the turn: the rest of the answer, or "[已中断]".
  void finish(const std::optional<std::string>& answer, bool aborted);
  // After a failed turn: the answer so far ends its line.
  void fail();

  const UsageTotals& usage() const { return usage_; }
  // What the turn's requests used, estimates included.
  const UsageCounts& turn_usage() const { return turn_usage_; }

 private:
  void answer_piece(const std::string& piece);
  void reasoning_piece(const std::string& piece);
  void tool_started(const ToolStep& step);
  void tool_finished(const ToolStepResult& result);
  void write_answer(const std::string& text);

  Streams& streams_;
  std::optional<TerminalMarkdown> markdown_;
  bool streamed_ = false;
  UsageTotals usage_;
  UsageCounts turn_usage_;
};

}  // namespace quorvel::cli
