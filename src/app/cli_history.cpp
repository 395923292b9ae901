#include "cli_history.h"

#include <charconv>

#include "core/history/history_export.h"
#include "core/history/history_location.h"
#include "core/history/usage_totals.h"
#include "core/util/terminal_text.h"
#include "terminal_markdown.h"
#include "terminal_table.h"

namespace quorvel::cli {

namespace {

void print_lines(const std::vector<history::ConversationSummary>& conversations, Streams& streams) {
  std::string lines;
  for (const history::ConversationSummary& conversation : conversations) {
    lines += std::to_string(conversation.id) + "  " + history::local_time_text(conversation.updated) + "  " +
             (conversation.title.empty() ? "(无标题)" : conversation.title) + "\n";
  }
  streams.out.text(lines);
}

// Accepts a whole positive decimal number: "12" gives 12, but "12x" stops before the end, "0" and
// "-3" fail the sign test, and empty or overflowing text sets an error.
std::optional<history::ConversationId> parse_id(const std::string& text) {
  history::ConversationId id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

// Wide enough that a table written to a pipe or a file is never wrapped.
constexpr std::size_t kUnwrappedColumns = 10'000;

std::string exact_figure(const TokenFigure& figure) {
  return (figure.estimated ? "≈" : "") + std::to_string(figure.tokens);
}

std::string cost_cell(const UsageCounts& counts) {
  std::string cell;
  for (const Currency currency : {Currency::yuan, Currency::dollar}) {
    const std::optional<double>& cost = counts.cost_in(currency);
    if (!cost) continue;
    if (!cell.empty()) cell += " + ";
    cell += cost_label(*cost, currency);
  }
  return cell.empty() ? "—" : cell;
}

// A cell of a table row: one line, nothing the terminal would act on, no pipe that splits it.
std::string cell_text(const std::string& text) {
  std::string cell;
  for (const char c : terminal_safe(text, LineBreaks::escaped)) {
    if (c == '|') cell += '\\';
    cell += c;
  }
  return cell;
}

std::string usage_row(const std::string& first, const UsageCounts& counts) {
  std::string output = exact_figure(counts.output);
  if (counts.reasoning.tokens > 0) output += "（" + exact_figure(counts.reasoning) + "）";
  return "| " + first + " | " + std::to_string(counts.requests) + " | " + exact_figure(counts.input) + " | " +
         output + " | " + (counts.cache_hit ? std::to_string(*counts.cache_hit) : "—") + " | " +
         cost_cell(counts) + " |";
}

std::string usage_table(const std::string& first_header, const std::vector<std::string>& rows,
                        const Streams& streams) {
  std::vector<std::string> table = {"| " + first_header + " | 请求 | 输入 | 输出（思考） | 缓存命中 | 费用 |",
                                    "| :-- | --: | --: | --: | --: | --: |"};
  table.insert(table.end(), rows.begin(), rows.end());
  return draw_table(table, streams.out.colours(),
                    streams.out.terminal() ? streams.out.columns() : kUnwrappedColumns);
}

}  // namespace

int print_usage(history::HistoryStore& store, Streams& streams) {
  try {
    const history::UsageReport report = history::usage_report(store);
    if (report.all.requests == 0) {
      streams.out.own("还没有记录到用量。\n");
      return 0;
    }
    std::vector<std::string> days;
    for (const history::UsageTotal& day : report.days) days.push_back(usage_row(day.day, day.counts));
    std::vector<std::string> conversations;
    for (const history::UsageTotal& total : report.conversations) {
      const std::optional<history::ConversationSummary> summary = store.conversation(total.conversation);
      const std::string name =
          summary ? conversation_name(*summary) : "#" + std::to_string(total.conversation);
      conversations.push_back(usage_row(cell_text(name), total.counts));
    }
    std::string text = "按日期\n" + usage_table("日期", days, streams) + "\n按会话\n" +
                       usage_table("会话", conversations, streams) + "\n合计：" + usage_line(report.all) +
                       "\n";
    if (report.all.input.estimated || report.all.output.estimated)
      text += "≈ 为估算：服务没有报告这部分用量。\n";
    streams.out.own(text);
    return 0;
  } catch (const history::HistoryError& error) {
    streams.err.line(std::string("❌ ") + error.what());
    return 1;
  }
}

int list_conversations(history::HistoryStore& store, Streams& streams) {
  try {
    print_lines(store.list(SIZE_MAX), streams);
    return 0;
  } catch (const history::HistoryError& error) {
    streams.err.line(std::string("❌ ") + error.what());
    return 1;
  }
}

int search_conversations(history::HistoryStore& store, const std::string& text, Streams& streams) {
  try {
    print_lines(store.search(text, SIZE_MAX), streams);
    return 0;
  } catch (const history::HistoryError& error) {
    streams.err.line(std::string("❌ ") + error.what());
    return 1;
  }
}

int export_conversation(history::HistoryStore& store, const std::string& id_text, Streams& streams) {
  const std::optional<history::ConversationId> id = parse_id(id_text);
  if (!id) {
    streams.err.line("❌ 会话编号无效: " + id_text);
    return 2;
  }
  try {
    const std::optional<history::ConversationSummary> conversation = store.conversation(*id);
    if (!conversation) {
      streams.err.line("❌ 没有编号为 " + std::to_string(*id) + " 的会话");
      return 1;
    }
    const std::string markdown = history::to_markdown(*conversation, store.all_messages(*id));
    // Redirected to a file it is the Markdown itself; on a terminal it is read drawn.
    if (streams.out.terminal()) {
      streams.out.own(render_markdown(markdown, {streams.out.colours(), streams.out.columns()}));
    } else {
      streams.out.text(markdown);
    }
    return 0;
  } catch (const history::HistoryError& error) {
    streams.err.line(std::string("❌ ") + error.what());
    return 1;
  }
}

std::shared_ptr<history::HistoryStore> open_history(Streams& streams) {
  auto store = history::HistoryStore::open(history::default_history_file());
  if (store->moved_aside()) {
    streams.err.line("⚠️ 历史记录文件已损坏，已移到 " + store->moved_aside()->string() +
                     "，并新建了历史记录");
  }
  return store;
}

void warn_if_unavailable(const history::HistoryStore& store, Streams& streams) {
  if (!store.available())
    streams.err.line("⚠️ 会话历史不可用，本次不保存会话: " + store.unavailable_reason());
}

std::string conversation_name(const history::ConversationSummary& conversation) {
  return "#" + std::to_string(conversation.id) + "「" +
         (conversation.title.empty() ? std::string("无标题") : conversation.title) + "」";
}

LogCallback history_warnings(std::shared_ptr<Streams> streams) {
  return [streams](const std::string& message, const std::string&) { streams->err.line(message); };
}

}  // namespace quorvel::cli
