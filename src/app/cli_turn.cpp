#include "cli_turn.h"

#include <algorithm>
#include <cstdio>

#include "core/util/display_width.h"
#include "core/util/json.h"
#include "core/util/terminal_text.h"
#include "core/util/utf8.h"

namespace quorvel::cli {

namespace {

// The start of `text` that fits `columns`, "…" in place of the rest.
std::string cut_to_columns(const std::string& text, std::size_t columns) {
  if (display_width(text) <= columns) return text;
  std::string out;
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto width = static_cast<std::size_t>(display_width(utf8::decode_next(text, pos)));
    if (used + width + 1 > columns) break;
    used += width;
    out.append(text, start, pos - start);
  }
  return out + "…";
}

void add_count(std::int64_t& sum, std::int64_t count) {
  if (count < 0) return;
  sum = (sum < 0 ? 0 : sum) + count;
}

}  // namespace

void UsageTotals::add(const TokenUsage& usage) {
  ++requests;
  add_count(sum.prompt_tokens, usage.prompt_tokens);
  add_count(sum.completion_tokens, usage.completion_tokens);
  add_count(sum.reasoning_tokens, usage.reasoning_tokens);
  add_count(sum.cache_hit_tokens, usage.cache_hit_tokens);
  add_count(sum.cache_miss_tokens, usage.cache_miss_tokens);
}

std::string usage_line(const UsageTotals& totals) {
  const TokenUsage& sum = totals.sum;
  if (totals.requests == 0 || (sum.prompt_tokens < 0 && sum.completion_tokens < 0))
    return "📊 本轮用量：服务没有报告用量";
  std::string line = "📊 本轮用量（" + std::to_string(totals.requests) + " 次请求）：";
  if (sum.prompt_tokens >= 0) {
    line += "输入 " + std::to_string(sum.prompt_tokens) + " tokens";
    if (sum.cache_hit_tokens >= 0) line += "（缓存命中 " + std::to_string(sum.cache_hit_tokens) + "）";
  }
  if (sum.completion_tokens >= 0) {
    if (sum.prompt_tokens >= 0) line += "，";
    line += "输出 " + std::to_string(sum.completion_tokens) + " tokens";
    if (sum.reasoning_tokens >= 0) line += "（推理 " + std::to_string(sum.reasoning_tokens) + "）";
  }
  if (sum.prompt_tokens >= 0 && sum.completion_tokens >= 0)
    line += "，共 " + std::to_string(sum.prompt_tokens + sum.completion_tokens) + " tokens";
  return line;
}

TurnPrinter::TurnPrinter(Streams& streams) : streams_(streams) {
  if (streams_.out.terminal())
    markdown_.emplace(MarkdownLook{streams_.out.colours(), streams_.out.columns()});
}

TurnEvents TurnPrinter::events() {
  TurnEvents events;
  events.answer_piece = [this](const std::string& piece) { answer_piece(piece); };
  events.reasoning_piece = [this](const std::string& piece) { reasoning_piece(piece); };
  events.tool_started = [this](const ToolStep& step) { tool_started(step); };
  events.tool_finished = [this](const ToolStepResult& result) { tool_finished(result); };
  events.notice = [this](const TurnNotice& notice) { streams_.err.line(notice.text); };
  events.usage = [this](const TokenUsage& usage) { usage_.add(usage); };
  events.turn_usage = [this](const UsageCounts& counts) { turn_usage_ = counts; };
  return events;
}

void TurnPrinter::write_answer(const std::string& text) {
  if (markdown_) {
    streams_.out.own(markdown_->feed(text));
  } else {
    streams_.out.text(text);
  }
}

void TurnPrinter::answer_piece(const std::string& piece) {
  streams_.err.end_run();
  streamed_ = true;
  write_answer(piece);
}

void TurnPrinter::reasoning_piece(const std::string& piece) {
  // Our dim stays on for the whole run: the pieces themselves pass the filter and cannot end it.
  streams_.err.run_text(streams_.err.colours() ? "\x1b[0;2m💭 " : "💭 ", piece);
}

// Steps are for a person watching; piped, stderr stays as quiet as before.
void TurnPrinter::tool_started(const ToolStep& step) {
  streams_.err.end_run();
  if (!streams_.err.terminal()) return;
  const std::string arguments =
      step.arguments.is_string() ? step.arguments.get<std::string>() : to_json_text(step.arguments);
  std::string line = "🔧 " + step.tool_name;
  if (!step.plugin_name.empty()) line += "（" + step.plugin_name + "）";
  line += " " + arguments;
  streams_.err.styled_line("2",
                           cut_to_columns(terminal_safe(line, LineBreaks::escaped), streams_.err.columns()));
}

void TurnPrinter::tool_finished(const ToolStepResult& result) {
  if (!streams_.err.terminal()) return;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(result.duration.count()) / 1000.0);
  const std::string first_line = result.result.substr(0, result.result.find('\n'));
  std::string line = "   ✅ 完成";
  if (!result.succeeded) line = first_line.starts_with("❌") ? "   " + first_line : "   ❌ " + first_line;
  // Room for the time said after it.
  line = cut_to_columns(terminal_safe(line, LineBreaks::escaped),
                        std::max<std::size_t>(streams_.err.columns(), 40) - 16);
  streams_.err.styled_line("2", line + "（用时 " + seconds + " 秒）");
}

void TurnPrinter::finish(const std::optional<std::string>& answer, bool aborted) {
  streams_.err.end_run();
  std::string tail;
  if (markdown_) {
    if (!streamed_ && answer && !aborted) {
      tail = markdown_->feed(*answer);
      streamed_ = true;
    }
    tail += markdown_->finish();
    if (aborted) tail += streamed_ ? "\n[已中断]\n" : "[已中断]\n";
    if (tail.empty()) tail = "\n";
    streams_.out.own(tail);
    return;
  }
  if (aborted) {
    streams_.out.own(streamed_ ? "\n\n[已中断]\n" : "[已中断]\n");
  } else if (!streamed_ && answer) {
    streams_.out.line(*answer);
  } else {
    streams_.out.own("\n");
  }
}

void TurnPrinter::fail() {
  streams_.err.end_run();
  if (markdown_) {
    streams_.out.own(markdown_->finish());
  } else if (streamed_) {
    streams_.out.own("\n");
  }
}

}  // namespace quorvel::cli
