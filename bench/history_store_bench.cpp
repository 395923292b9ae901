// The conversation store at size: 10 000 conversations and 1 000 000 messages (about 1 GiB), one of
// them 5 000 messages long. Generated once into build/bench/history-bench and reused. Timed: opening
// the file, listing the newest 100, searching a 2- and a 4-character Chinese word (found often,
// rarely, never), loading the last 100 messages of the long conversation, appending one message.
// Peer: Python's sqlite3 running the same statements on the same file (bench/peers/history_queries.py).

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/history/history_store.h"

namespace {

namespace fs = std::filesystem;
using quorvel::Json;
using quorvel::bench::median;
using quorvel::bench::ms_since;
using quorvel::bench::timed_runs_ms;
using quorvel::history::HistoryStore;

// Builds a large SQLite history file once, then times the store's operations on it and hands the
// same file to a Python script for comparison. Generation opens the store briefly to create the
// schema, then inserts rows through a raw connection in one transaction. Later runs skip that step
// when the file is big enough. The appended messages are removed at the end, so the file holds the
// same conversations for the next run, and the store is closed before the script starts.
constexpr int kConversations = 10'000;
constexpr int kMessages = 1'000'000;
constexpr int kLongConversation = 5'000;

// Words of ordinary chat; the searched words are planted at known rates.
const std::vector<std::string> kWords = {
    "我们",   "今天", "需要", "一个", "文件", "代码", "函数", "问题", "可以", "这个", "处理", "结果", "数据",
    "用户",   "系统", "配置", "运行", "测试", "程序", "时间", "服务", "请求", "返回", "错误", "检查", "目录",
    "工具",   "模型", "回答", "内容", "读取", "写入", "然后", "因为", "所以", "如果", "还是", "已经", "没有",
    "python", "json", "http", "the",  "file", "42",   "2024", "，",   "。",   "：",   " ",    "\n"};

// Joins randomly drawn entries with no separator, repeats allowed. Spaces, newlines and
// punctuation come only from entries of the word list, so the number of real words is usually
// below the count asked for.
std::string sentence(std::mt19937& random, int words) {
  std::string text;
  std::uniform_int_distribution<std::size_t> pick(0, kWords.size() - 1);
  for (int i = 0; i < words; ++i) text += kWords[pick(random)];
  return text;
}

// For statements that return no rows of interest. An error ends the whole process, since timings
// on a half-built file would mean nothing.
void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, error);
    std::exit(1);
  }
}

// Fills a fresh store in one transaction, through the same triggers the program uses.
void generate(const fs::path& file) {
  HistoryStore::open(file);  // the schema
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  exec(db, "PRAGMA synchronous = OFF");
  exec(db, "BEGIN");
  sqlite3_stmt* conversation = nullptr;
  sqlite3_prepare_v2(
      db, "INSERT INTO conversations (id, title, created, updated, model) VALUES (?, ?, ?, ?, 'm')", -1,
      &conversation, nullptr);
  sqlite3_stmt* message = nullptr;
  sqlite3_prepare_v2(
      db,
      "INSERT INTO messages (conversation_id, position, role, content, message, time, parent_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      -1, &message, nullptr);
  std::mt19937 random(17);
  std::uniform_int_distribution<int> length(10, 110);
  std::uniform_int_distribution<int> per_mille(0, 999);
  const std::int64_t start = 1'700'000'000'000;
  int written = 0;
  for (int c = 1; c <= kConversations; ++c) {
    const int count = c == 1 ? kLongConversation
                             : (kMessages - kLongConversation) / (kConversations - 1) +
                                   (c - 2 < (kMessages - kLongConversation) % (kConversations - 1) ? 1 : 0);
    const std::string title = sentence(random, 6);
    sqlite3_bind_int64(conversation, 1, c);
    sqlite3_bind_text(conversation, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(conversation, 3, start + c * 60'000LL);
    sqlite3_bind_int64(conversation, 4, start + c * 60'000LL + count);
    sqlite3_step(conversation);
    sqlite3_reset(conversation);
    for (int p = 0; p < count; ++p, ++written) {
      std::string text = sentence(random, length(random));
      const int roll = per_mille(random);
      if (roll < 10) text += "天气晴朗";  // 1 %
      if (roll == 500) text += "银河";    // 0.1 %
      if (roll == 600) text += "量子纠缠";
      const char* role = p % 2 == 0 ? "user" : "assistant";
      const std::string whole = Json{{"role", role}, {"content", text}}.dump();
      sqlite3_bind_int64(message, 1, c);
      sqlite3_bind_int64(message, 2, p);
      sqlite3_bind_text(message, 3, role, -1, SQLITE_STATIC);
      sqlite3_bind_text(message, 4, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(message, 5, whole.c_str(), static_cast<int>(whole.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(message, 6, start + c * 60'000LL + p);
      // One branch a conversation: each message follows the one written before it.
      if (p == 0) {
        sqlite3_bind_null(message, 7);
      } else {
        sqlite3_bind_int64(message, 7, sqlite3_last_insert_rowid(db));
      }
      sqlite3_step(message);
      sqlite3_reset(message);
    }
    if (c % 1000 == 0) std::fprintf(stderr, "  generated %d conversations, %d messages\n", c, written);
  }
  sqlite3_finalize(conversation);
  sqlite3_finalize(message);
  exec(db,
       "UPDATE conversations SET leaf_id = (SELECT max(m.id) FROM messages m WHERE m.conversation_id = "
       "conversations.id)");
  exec(db, "COMMIT");
  exec(db, "INSERT INTO messages_fts (messages_fts) VALUES ('optimize')");
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
}

// A goal of 0 or less means that none is set, and the line ends without a verdict.
void report(const char* label, const std::vector<double>& samples, double goal_ms) {
  const double value = median(samples);
  std::printf("%-44s %9.3f ms (median of %zu)%s\n", label, value, samples.size(),
              goal_ms <= 0      ? ""
              : value < goal_ms ? "   goal met"
                                : "   GOAL MISSED");
}

}  // namespace

int main() {
  const fs::path dir = QUORVEL_BENCH_DATA_DIR;
  const fs::path file = dir / "history.sqlite3";
  fs::create_directories(dir);
  if (!fs::exists(file) || fs::file_size(file) < (512U << 20)) {
    fs::remove(file);
    std::fprintf(stderr, "generating %s ...\n", file.c_str());
    const auto start = quorvel::bench::Clock::now();
    generate(file);
    std::printf("generated in %.1f s\n", ms_since(start) / 1000.0);
  }
  std::printf("file: %.0f MiB, %d conversations, %d messages\n",
              static_cast<double>(fs::file_size(file)) / (1 << 20), kConversations, kMessages);

  const auto open_start = quorvel::bench::Clock::now();
  auto store = HistoryStore::open(file);
  std::printf("%-44s %9.3f ms\n", "open (lock, schema, migrations)", ms_since(open_start));
  if (!store->available()) {
    std::fprintf(stderr, "unavailable: %s\n", store->unavailable_reason().c_str());
    return 1;
  }
  report("list newest 100", timed_runs_ms(20, [&] { store->list(100); }), 20);
  struct Search {
    const char* label;
    const char* text;
  };
  const Search searches[] = {{"search 6 letters, in most messages (python)", "python"},
                             {"search 2 chars, in most messages (我们)", "我们"},
                             {"search 2 chars, in 1% of messages (天气)", "天气"},
                             {"search 2 chars, in 0.1% (银河)", "银河"},
                             {"search 2 chars, nowhere (鲸鱼)", "鲸鱼"},
                             {"search 4 chars, in 1% (天气晴朗)", "天气晴朗"},
                             {"search 4 chars, in 0.1% (量子纠缠)", "量子纠缠"},
                             {"search 4 chars, nowhere (蓝色鲸鱼)", "蓝色鲸鱼"}};
  for (const Search& search : searches) {
    std::size_t found = 0;
    const auto samples = timed_runs_ms(5, [&] { found = store->search(search.text, 100).size(); });
    std::printf("%-44s %9.3f ms (median of 5), %zu conversations%s\n", search.label, median(samples), found,
                median(samples) < 200 ? "   goal met" : "   GOAL MISSED");
  }
  report("load last 100 of 5000-message conversation",
         timed_runs_ms(20, [&] { store->messages_before(1, INT64_MAX, 100); }), 0);
  const std::int64_t first_appended = store->conversation(2)->message_count;
  std::int64_t position = first_appended;
  const Json appended = {{"role", "user"}, {"content", "追加的一条消息，用来测量写入的时间"}};
  report("append one message (one transaction)",
         timed_runs_ms(200, [&] { store->put_message(2, position++, appended); }), 1);
  std::printf("resident memory: %.1f MiB\n", quorvel::bench::resident_mib());
  store->truncate(2, first_appended);
  store.reset();

  std::printf("\npeer: Python sqlite3 (library %s), same statements, same file\n", sqlite3_libversion());
  std::fflush(stdout);
  const std::string command =
      std::string("python3 ") + QUORVEL_BENCH_PEERS_DIR + "/history_queries.py '" + file.string() + "'";
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
