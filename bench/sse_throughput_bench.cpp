// Streaming throughput of ModelClient::send_request: a loopback server sends a 50 MiB event stream
// of realistic chunk lines, and the callback appends every piece. Beside it, in the same run and on
// the same bytes from the same server, the openai npm package's own stream decoder under Node.js.
// The limit row: bare libcurl reading the same bytes from the same server, doing nothing with them.
// Then a thinking stream of the same size, its first half "reasoning_content" deltas: what reading
// the thought costs against a stream of answer text alone. Last the same pieces as the named events
// of Anthropic's Messages API ("event:" line, content_block_delta text_delta): its decoding against
// the chat-completions one, per byte and per event.

#include <curl/curl.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/model_client.h"
#include "core/util/json.h"
#include "support/scripted_chat_server.h"

namespace {

using quorvel::Json;
using quorvel::testing::Reply;
using quorvel::testing::ScriptedChatServer;
using Clock = std::chrono::steady_clock;

// Builds one event stream in memory and has two readers consume it in turn from one loopback
// server: first the client in this process, then a Node.js child started through a shell. The body
// is immutable and shared by pointer, while every queued reply keeps its own read position, so
// each run gets the full stream. A reply has to be queued before the request that fetches it. Both
// readers must reproduce the expected content, otherwise an exception ends the benchmark before
// any ratio is printed.
constexpr std::size_t kBodyBytes = 50 * 1024 * 1024;
constexpr std::size_t kWriteBytes = 16 * 1024;
constexpr int kRuns = 3;
constexpr double kMiB = 1024.0 * 1024.0;

// Token-sized pieces as models send them, as they stand in the JSON text and as they decode.
struct Piece {
  // Pasted unchanged between JSON quotes, so it has to be valid inside a JSON string. Its partner
  // is what a parser must make of it: backslash and n here, one newline byte there. If the two
  // disagree, the content checks fail.
  const char* escaped;
  const char* decoded;
};
constexpr Piece kPieces[] = {
    {"你好", "你好"},
    {"，", "，"},
    {"我们", "我们"},
    {"可以", "可以"},
    {" the", " the"},
    {" function", " function"},
    {"\\n", "\n"},
    {"\\n\\n", "\n\n"},
    {"```", "```"},
    {"cpp", "cpp"},
    {"\\\"", "\""},
    {" = ", " = "},
    {"数据", "数据"},
    {"。", "。"},
    {" return", " return"},
    {"\\t", "\t"},
    {"结果", "结果"},
    {" {", " {"},
    {"😀", "😀"},
    {"\\u00e9t\\u00e9", "été"},
};

constexpr const char* kChunkHead =
    R"(data: {"id":"chatcmpl-7d3e9f2a1b4c","object":"chat.completion.chunk","created":1718000000,)"
    R"("model":"deepseek-chat","choices":[{"index":0,"delta":)";

// finish_reason goes in as raw JSON, so a string has to bring its own quotes: null is passed bare,
// "stop" with escaped quotes. The blank line at the end is what terminates a server-sent event.
std::string chunk_line(const std::string& delta, const char* finish_reason) {
  return kChunkHead + delta + R"(,"finish_reason":)" + finish_reason + "}]}\n\n";
}

// The whole body, built once and served twice, with the content a reader must assemble from it.
struct StreamBody {
  std::string bytes;
  std::string content;
  std::string reasoning;
  // Counts the role event and the content events only; the closing events are appended without
  // add_event and do not show up here or in the line lengths.
  std::size_t events = 0;
  // Starts at the largest value so that the first event replaces it.
  std::size_t shortest_line = SIZE_MAX;
  std::size_t longest_line = 0;

  void add_event(const std::string& line) {
    bytes += line;
    ++events;
    // The 2 takes off the two newlines that end the event, leaving the length of the data line
    // itself.
    shortest_line = std::min(shortest_line, line.size() - 2);
    longest_line = std::max(longest_line, line.size() - 2);
  }
};

StreamBody make_body(bool thinking = false) {
  StreamBody body;
  body.bytes.reserve(kBodyBytes + 1024);
  body.add_event(chunk_line(R"({"role":"assistant","content":""})", "null"));
  const std::string closing =
      chunk_line("{}", "\"stop\"") +
      R"(data: {"id":"chatcmpl-7d3e9f2a1b4c","object":"chat.completion.chunk","created":1718000000,)"
      R"("model":"deepseek-chat","choices":[],"usage":{"prompt_tokens":12,"completion_tokens":300000,)"
      R"("total_tokens":300012}})"
      "\n\ndata: [DONE]\n\n";
  std::uint32_t state = 12345;
  while (body.bytes.size() + closing.size() < kBodyBytes) {
    state = state * 1664525U + 1013904223U;
    const Piece& piece = kPieces[(state >> 16) % std::size(kPieces)];
    if (thinking && body.bytes.size() < kBodyBytes / 2) {
      body.add_event(chunk_line(std::string(R"({"reasoning_content":")") + piece.escaped + "\"}", "null"));
      body.reasoning += piece.decoded;
      continue;
    }
    body.add_event(chunk_line(std::string(R"({"content":")") + piece.escaped + "\"}", "null"));
    body.content += piece.decoded;
  }
  body.bytes += closing;
  return body;
}

// The same kind of pieces as a Messages API stream of one text block.
StreamBody make_messages_body() {
  StreamBody body;
  body.bytes.reserve(kBodyBytes + 1024);
  const auto add = [&body](const std::string& type, const std::string& data) {
    body.bytes += "event: " + type + "\n";
    body.add_event("data: " + data + "\n\n");
  };
  add("message_start",
      R"({"type":"message_start","message":{"id":"msg_01XFDUDYJgAACzvnptvVoYEL","type":"message",)"
      R"("role":"assistant","content":[],"model":"claude-sonnet-4-5","stop_reason":null,)"
      R"("stop_sequence":null,"usage":{"input_tokens":12,"output_tokens":1}}})");
  add("content_block_start",
      R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
  const std::string closing =
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\","
      "\"stop_sequence\":null},\"usage\":{\"output_tokens\":300000}}\n\n"
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  std::uint32_t state = 12345;
  while (body.bytes.size() + closing.size() < kBodyBytes) {
    state = state * 1664525U + 1013904223U;
    const Piece& piece = kPieces[(state >> 16) % std::size(kPieces)];
    add("content_block_delta",
        std::string(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")") +
            piece.escaped + "\"}}");
    body.content += piece.decoded;
  }
  body.bytes += closing;
  return body;
}

// 32-bit FNV-1a. The Node.js side reports the same hash of what it assembled, so the two
// implementations have to agree bit for bit, including the wrap at 32 bits.
std::uint32_t fnv1a(const std::string& bytes) {
  std::uint32_t hash = 0x811c9dc5U;
  // Bytes are taken as unsigned: a negative char from the UTF-8 text would be sign-extended and
  // disturb the upper bits of the hash.
  for (const unsigned char byte : bytes) hash = (hash ^ byte) * 0x01000193U;
  return hash;
}

// Serves the shared body in writes of kWriteBytes, each one HTTP chunk.
Reply body_reply(const std::shared_ptr<const StreamBody>& body) {
  // The position lives behind a shared pointer so that copies of the callable advance together.
  // Each call of body_reply makes a new one, starting at zero.
  auto offset = std::make_shared<std::size_t>(0);
  return Reply::sse_generator([body, offset]() -> std::optional<std::string> {
    if (*offset >= body->bytes.size()) return std::nullopt;
    // substr stops at the end of the body, so the last write may be shorter than 16 KiB; the next
    // call then finds the offset at the end and finishes the stream.
    std::string write = body->bytes.substr(*offset, kWriteBytes);
    *offset += write.size();
    return write;
  });
}

double mib_per_s(std::size_t bytes, double seconds) {
  return static_cast<double>(bytes) / kMiB / seconds;
}

// CPU time of the calling thread: curl reads the stream on it, so this is the client's whole work,
// and it holds up on a machine whose cores are busy with other things.
double cpu_seconds_of(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double thread_cpu_seconds() {
  return cpu_seconds_of(CLOCK_THREAD_CPUTIME_ID);
}

// The whole process: beside the reading thread, only the scripted server's thread works during a run,
// so the difference is what serving the bytes costs.
double process_cpu_seconds() {
  return cpu_seconds_of(CLOCK_PROCESS_CPUTIME_ID);
}

// Best wall-clock and CPU-time throughput over the runs.
struct Throughput {
  // The two maxima are kept independently, so the best wall time and the best CPU time may come
  // from different runs. 50 MiB in 0.25 s counts as 200.
  double wall = 0;
  double cpu = 0;

  void add(std::size_t bytes, double wall_seconds, double cpu_seconds) {
    wall = std::max(wall, mib_per_s(bytes, wall_seconds));
    cpu = std::max(cpu, mib_per_s(bytes, cpu_seconds));
  }
};

Throughput measure_ours(ScriptedChatServer& server, const std::shared_ptr<const StreamBody>& body) {
  quorvel::ModelClient client({"bench-key", server.url(), "deepseek-chat"}, {}, quorvel::CancellationToken{});
  const Json messages = Json::array({{{"role", "user"}, {"content", "bench"}}});
  Throughput best;
  for (int run = 0; run < kRuns; ++run) {
    // Queued outside the timed section and before the request that will consume it.
    server.enqueue(body_reply(body));
    std::string received;
    const double cpu_started = thread_cpu_seconds();
    const auto started = Clock::now();
    // The content arrives twice, piece by piece through the callback and assembled in the returned
    // message; the check below compares both with the expected text.
    const Json answer = client.send_request(messages, Json::array(), false, true,
                                            [&received](const std::string& piece) { received += piece; });
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu_seconds = thread_cpu_seconds() - cpu_started;
    // Runs after both clocks have been read, so comparing the strings does not count towards the
    // client's time.
    if (received != body->content || answer["content"] != body->content) {
      throw std::runtime_error("ModelClient assembled other content than the stream holds");
    }
    std::printf("  quorvel run %d: %.3f s wall, %.3f s CPU\n", run + 1, seconds, cpu_seconds);
    best.add(body->bytes.size(), seconds, cpu_seconds);
  }
  return best;
}

// The same client reading a thinking stream through the full request, thought and answer apart.
Throughput measure_thinking(ScriptedChatServer& server, const std::shared_ptr<const StreamBody>& body) {
  quorvel::ModelClient client({"bench-key", server.url(), "deepseek-v4-flash"}, {},
                              quorvel::CancellationToken{});
  const Json messages = Json::array({{{"role", "user"}, {"content", "bench"}}});
  const Json tools = Json::array();
  Throughput best;
  for (int run = 0; run < kRuns; ++run) {
    server.enqueue(body_reply(body));
    std::string answer;
    std::string thought;
    quorvel::ModelRequest request{messages, tools, false, true, quorvel::ThinkingMode::on};
    request.answer_piece = [&answer](const std::string& piece) { answer += piece; };
    request.reasoning_piece = [&thought](const std::string& piece) { thought += piece; };
    const double cpu_started = thread_cpu_seconds();
    const auto started = Clock::now();
    const quorvel::ModelReply reply = client.request(request);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu_seconds = thread_cpu_seconds() - cpu_started;
    if (answer != body->content || thought != body->reasoning || reply.message["content"] != body->content ||
        reply.message["reasoning_content"] != body->reasoning) {
      throw std::runtime_error("ModelClient assembled other thinking or content than the stream holds");
    }
    std::printf("  quorvel thinking run %d: %.3f s wall, %.3f s CPU\n", run + 1, seconds, cpu_seconds);
    best.add(body->bytes.size(), seconds, cpu_seconds);
  }
  return best;
}

// The same client on the Messages API's wire, chosen by the URL's path.
Throughput measure_messages(ScriptedChatServer& server, const std::shared_ptr<const StreamBody>& body) {
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/messages";
  quorvel::ModelClient client({"bench-key", url, "claude-sonnet-4-5"}, {}, quorvel::CancellationToken{});
  const Json messages = Json::array({{{"role", "user"}, {"content", "bench"}}});
  Throughput best;
  for (int run = 0; run < kRuns; ++run) {
    server.enqueue(body_reply(body));
    std::string received;
    const double cpu_started = thread_cpu_seconds();
    const auto started = Clock::now();
    const Json answer = client.send_request(messages, Json::array(), false, true,
                                            [&received](const std::string& piece) { received += piece; });
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu_seconds = thread_cpu_seconds() - cpu_started;
    if (received != body->content || answer["content"] != body->content) {
      throw std::runtime_error("ModelClient assembled other content than the Messages stream holds");
    }
    std::printf("  quorvel messages run %d: %.3f s wall, %.3f s CPU\n", run + 1, seconds, cpu_seconds);
    best.add(body->bytes.size(), seconds, cpu_seconds);
  }
  return best;
}

// The floor of any libcurl client: one easy handle posting the request and counting the bytes.
Throughput measure_bare_curl(ScriptedChatServer& server, const std::shared_ptr<const StreamBody>& body) {
  const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  const std::string url = server.url();
  const std::string request =
      R"({"model":"deepseek-chat","messages":[{"role":"user","content":"bench"}],"stream":true})";
  std::size_t received = 0;
  const auto write = +[](char*, std::size_t size, std::size_t count, void* user) -> std::size_t {
    *static_cast<std::size_t*>(user) += size * count;
    return size * count;
  };
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &received);
  Throughput best;
  for (int run = 0; run < kRuns; ++run) {
    server.enqueue(body_reply(body));
    received = 0;
    const double cpu_started = thread_cpu_seconds();
    const double process_started = process_cpu_seconds();
    const auto started = Clock::now();
    const CURLcode code = curl_easy_perform(curl.get());
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu_seconds = thread_cpu_seconds() - cpu_started;
    const double server_seconds = process_cpu_seconds() - process_started - cpu_seconds;
    if (code != CURLE_OK || received != body->bytes.size()) {
      throw std::runtime_error("bare libcurl read other bytes than the stream holds");
    }
    std::printf("  bare libcurl run %d: %.3f s wall, %.3f s CPU (the server thread: %.3f s CPU)\n", run + 1,
                seconds, cpu_seconds, server_seconds);
    best.add(body->bytes.size(), seconds, cpu_seconds);
  }
  return best;
}

struct PeerResult {
  std::string name;
  Throughput best;
};

// An empty result means only that the package is not installed, which main tolerates. Every other
// failure throws, so a broken peer cannot pass for an absent one.
std::optional<PeerResult> measure_openai(ScriptedChatServer& server,
                                         const std::shared_ptr<const StreamBody>& body) {
  const std::filesystem::path peers = QUORVEL_BENCH_PEERS_DIR;
  if (!std::filesystem::exists(peers / "node_modules/openai/package.json")) {
    std::puts("  openai peer not installed: run `npm ci` in bench/peers (bench/run.sh does)");
    return std::nullopt;
  }
  // The child makes its requests without coming back to this function, so the replies for all its
  // runs are queued before it starts.
  for (int run = 0; run < kRuns; ++run) server.enqueue(body_reply(body));
  const std::string command = "node '" + (peers / "openai_sse_decode.mjs").string() + "' '" + server.url() +
                              "' " + std::to_string(kRuns);
  // The deleter closes the pipe and waits for the child, also when a check below throws. A missing
  // node is not noticed here, since the shell itself still starts; it shows as zero reported runs
  // after the loop.
  const std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
  if (!output) throw std::runtime_error("cannot start node");
  PeerResult result;
  // Each report has to fit in this buffer with its newline, because fgets would hand over a longer
  // line in parts and the parser would see broken JSON.
  char line[4096];
  int run = 0;
  while (std::fgets(line, sizeof line, output.get()) != nullptr) {
    const Json report = Json::parse(line);
    // A line with "peer" names the package and Node.js versions and is not a run; skipping it
    // keeps the run count right.
    if (report.contains("peer")) {
      result.name = report["peer"].get<std::string>() + " Stream.fromSSEResponse, Node.js " +
                    report["node"].get<std::string>();
      continue;
    }
    // The text itself is not sent back through the pipe; its byte length and hash stand for it.
    if (report["content_bytes"] != body->content.size() || report["content_fnv1a"] != fnv1a(body->content)) {
      throw std::runtime_error("the openai decoder assembled other content than the stream holds");
    }
    const double seconds = report["seconds"].get<double>();
    const double cpu_seconds = report["cpu_seconds"].get<double>();
    std::printf("  openai run %d: %.3f s wall, %.3f s CPU\n", ++run, seconds, cpu_seconds);
    result.best.add(body->bytes.size(), seconds, cpu_seconds);
  }
  // Catches a child that stopped early, whose best value would otherwise come from fewer runs than
  // ours.
  if (run != kRuns) throw std::runtime_error("the openai peer reported " + std::to_string(run) + " runs");
  return result;
}

// `sse_throughput_bench --only bare|ours|thinking|messages` reads one kind of stream alone, for a
// profiler to see one reader without the others.
int run_one(const std::string& part) {
  ScriptedChatServer server;
  const bool thinking = part == "thinking";
  const auto body =
      std::make_shared<const StreamBody>(part == "messages" ? make_messages_body() : make_body(thinking));
  Throughput result;
  if (part == "bare") {
    result = measure_bare_curl(server, body);
  } else if (part == "ours") {
    result = measure_ours(server, body);
  } else if (thinking) {
    result = measure_thinking(server, body);
  } else if (part == "messages") {
    result = measure_messages(server, body);
  } else {
    std::cerr << "sse_throughput_bench: --only takes bare, ours, thinking or messages\n";
    return 2;
  }
  std::printf("%s, best of %d runs, MiB/s of stream: %.1f wall clock | %.1f per CPU second\n", part.c_str(),
              kRuns, result.wall, result.cpu);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string_view(argv[1]) == "--only") return run_one(argv[2]);
    const auto body = std::make_shared<const StreamBody>(make_body());
    std::printf("SSE stream: %.1f MiB, %zu events, data lines of %zu-%zu bytes, %zu bytes of content\n",
                static_cast<double>(body->bytes.size()) / kMiB, body->events, body->shortest_line,
                body->longest_line, body->content.size());
    const auto thinking_body = std::make_shared<const StreamBody>(make_body(true));
    const auto messages_body = std::make_shared<const StreamBody>(make_messages_body());
    ScriptedChatServer server;
    const Throughput bare = measure_bare_curl(server, body);
    const Throughput ours = measure_ours(server, body);
    const Throughput thinking = measure_thinking(server, thinking_body);
    const Throughput messages = measure_messages(server, messages_body);
    const std::optional<PeerResult> peer = measure_openai(server, body);
    std::printf("best of %d runs, MiB/s of stream: wall clock | per CPU second\n", kRuns);
    std::printf("  quorvel ModelClient::send_request (stream, libcurl): %.1f | %.1f\n", ours.wall, ours.cpu);
    std::printf("  limit: bare libcurl reading the same bytes: %.1f | %.1f\n", bare.wall, bare.cpu);
    std::printf("ours / bare libcurl: %.2f wall clock, %.2f CPU (goal: at least 0.5)\n",
                ours.wall / bare.wall, ours.cpu / bare.cpu);
    if (peer) {
      std::printf("  %s: %.1f | %.1f\n", peer->name.c_str(), peer->best.wall, peer->best.cpu);
      std::printf("ratio: %.1fx wall clock, %.1fx CPU (goal: at least 5x)\n", ours.wall / peer->best.wall,
                  ours.cpu / peer->best.cpu);
    }
    std::printf("  quorvel ModelClient::request (thinking stream, half reasoning_content): %.1f | %.1f\n",
                thinking.wall, thinking.cpu);
    std::printf("reading the thinking costs %.1f %% wall clock, %.1f %% CPU (goal: at most 5 %%)\n",
                100.0 * (ours.wall / thinking.wall - 1.0), 100.0 * (ours.cpu / thinking.cpu - 1.0));
    // A thinking delta's line is longer, so the same bytes hold fewer events: per event as well.
    const auto events_per_cpu_s = [](const StreamBody& stream, double mib_per_cpu_s) {
      return static_cast<double>(stream.events) * mib_per_cpu_s * kMiB /
             static_cast<double>(stream.bytes.size());
    };
    const double answer_rate = events_per_cpu_s(*body, ours.cpu);
    const double thinking_rate = events_per_cpu_s(*thinking_body, thinking.cpu);
    std::printf("per event: %.0f answer events, %.0f thinking-stream events per CPU second (%.1f %%)\n",
                answer_rate, thinking_rate, 100.0 * (answer_rate / thinking_rate - 1.0));
    std::printf("  quorvel ModelClient::send_request (Messages API stream, %zu events): %.1f | %.1f\n",
                messages_body->events, messages.wall, messages.cpu);
    const double messages_rate = events_per_cpu_s(*messages_body, messages.cpu);
    std::printf(
        "per event: %.0f Messages API events per CPU second, %.1f %% of the chat-completions rate "
        "(goal: at least 100 %%)\n",
        messages_rate, 100.0 * messages_rate / answer_rate);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "sse_throughput_bench failed: " << error.what() << std::endl;
    return 1;
  }
}
