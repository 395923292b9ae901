#include "cli_turn.h"

#include "core/util/terminal_text.h"

namespace quorvel::cli {

namespace {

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
  events.tool_started = [this](const ToolStep&) { end_reasoning(); };
  events.notice = [this](const TurnNotice& notice) {
    end_reasoning();
    streams_.err.line(notice.text);
  };
  events.usage = [this](const TokenUsage& usage) { usage_.add(usage); };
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
  end_reasoning();
  streamed_ = true;
  write_answer(piece);
}

void TurnPrinter::reasoning_piece(const std::string& piece) {
  if (piece.empty()) return;
  if (!reasoning_open_) {
    reasoning_open_ = true;
    // Our dim stays on for the whole run: the pieces themselves pass the filter and cannot end it.
    streams_.err.own(streams_.err.colours() ? "\x1b[2m💭 " : "💭 ");
  }
  streams_.err.text(piece);
  reasoning_at_line_start_ = piece.back() == '\n';
}

void TurnPrinter::end_reasoning() {
  if (!reasoning_open_) return;
  reasoning_open_ = false;
  std::string end = streams_.err.colours() ? "\x1b[0m" : "";
  if (!reasoning_at_line_start_) end += "\n";
  reasoning_at_line_start_ = true;
  streams_.err.own(end);
}

void TurnPrinter::finish(const std::optional<std::string>& answer, bool aborted) {
  end_reasoning();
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
  end_reasoning();
  if (markdown_) {
    streams_.out.own(markdown_->finish());
  } else if (streamed_) {
    streams_.out.own("\n");
  }
}

}  // namespace quorvel::cli
