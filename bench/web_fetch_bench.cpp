// Fetch and extract throughput of the Browser Controller on a 10 MiB page served on loopback,
// beside the same work in Python (urllib, then the same four re substitutions) in the same run.
// The page comes from Python's static file server: an in-process test server would compress it at
// its highest brotli level on every request and measure that instead.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/platform/process.h"
#include "core/plugins/builtin/browser_plugin.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

// Writes a generated page to a temporary directory, serves it from a child process and times three
// jobs on it: fetching, fetching with text extraction, and the text reduction alone on the copy in
// memory. A Python child then repeats the first two against the same URL. The server's address is
// known only from its start-up line, so that has to be read before any fetch.
constexpr int kRuns = 7;
constexpr std::size_t kPageBytes = std::size_t{10} << 20;

// Markup as pages have it: headings, paragraphs with Chinese and references, inline scripts
// spanning lines, styles.
std::string ten_mib_page() {
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>基准</title></head><body>\n";
  // The size is tested before each item is added, so the page ends a little above 10 MiB and never
  // in the middle of an element.
  for (int i = 0; page.size() < kPageBytes; ++i) {
    const std::string n = std::to_string(i);
    page += "<div class=\"item\" id=\"i" + n + "\"><h2>标题 " + n +
            "</h2>\n  <p>Some text with 中文内容 and &amp; entities,\u00a0spread over\n  lines.</p>"
            "<SCRIPT type=\"text/javascript\">var x" +
            n + " = " + n + ";\nconsole.log(x" + n + ");</SCRIPT><style>.a" + n +
            " { color: red }</style></div>\n";
  }
  return page + "</body></html>\n";
}

double median_ms(const std::function<void()>& run) {
  return quorvel::bench::median(quorvel::bench::timed_runs_ms(kRuns, run));
}

// Prints two medians, fetch first and extract second, and main reads them in that order. extract
// fetches the page again each time, so its figure includes the transfer just as ours does.
constexpr const char* kPythonPeer = R"(
import re, sys, time, urllib.request
url, runs = sys.argv[1], int(sys.argv[2])
def fetch():
    with urllib.request.urlopen(urllib.request.Request(url, headers={"User-Agent": "Mozilla/5.0"}), timeout=120) as r:
        return r.read().decode(r.headers.get_content_charset() or "utf-8", errors="replace")
def extract():
    t = fetch()
    t = re.sub(r"<script[^>]*>.*?</script>", "", t, flags=re.IGNORECASE | re.DOTALL)
    t = re.sub(r"<style[^>]*>.*?</style>", "", t, flags=re.IGNORECASE | re.DOTALL)
    t = re.sub(r"<[^>]+>", "", t)
    return re.sub(r"\s+", " ", t).strip()
for job in (fetch, extract):
    samples = []
    for _ in range(runs):
        start = time.perf_counter(); job(); samples.append((time.perf_counter() - start) * 1000)
    samples.sort()
    print(samples[len(samples) // 2])
)";

void print(const char* name, double ms, std::size_t bytes) {
  // Throughput is based on the size of the HTML, not of the extracted text: 10 MiB in 50 ms is 200
  // MiB/s.
  const double mib = static_cast<double>(bytes) / (1 << 20);
  std::printf("%-44s median %8.1f ms   %7.1f MiB/s   (%d runs)\n", name, ms, mib / (ms / 1000), kRuns);
}

}  // namespace

int main() {
  const std::string page = ten_mib_page();
  // Declared before the server, so it is destroyed after it and the directory outlasts the process
  // serving it.
  const quorvel::testing::TempDir site;
  site.write("page.html", page);
  // Port 0 lets the system choose a free port, and -u stops Python from buffering the line that
  // announces it.
  quorvel::testing::ChildProcess server({"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind",
                                         "127.0.0.1", "--directory", site.path().string()},
                                        {}, site.path());
  const std::string banner = "(http://";
  // Waits for the closing bracket, because the output may arrive in parts and the URL is complete
  // only then.
  if (!server.read_until([&](const std::string& out) { return out.find(")") != std::string::npos; },
                         std::chrono::seconds(30))) {
    std::fprintf(stderr, "python3 -m http.server did not start: %s\n", server.err().c_str());
    return 1;
  }
  const auto from = server.out().find(banner) + 1;
  const std::string url = server.out().substr(from, server.out().find(')', from) - from) + "page.html";
  const quorvel::BrowserPlugin plugin;

  // An untimed first call that proves the page can be fetched before anything is measured.
  const std::string first = plugin.extract_text_from_url(url, 60);
  if (!first.starts_with("✅")) {
    std::fprintf(stderr, "fetch failed: %s\n", first.c_str());
    return 1;
  }
  std::printf("start of the extracted text: %s\n", first.c_str());

  // Adding up the result sizes gives every timed call a used result; a total of zero means that
  // nothing came back and ends the benchmark.
  std::size_t kept = 0;
  const double fetch = median_ms([&] { kept += plugin.fetch_url_content(url).size(); });
  const double extract = median_ms([&] { kept += plugin.extract_text_from_url(url).size(); });
  // Works on the page in memory, which separates the cost of the reduction from that of the
  // transfer.
  const double reduce = median_ms([&] { kept += quorvel::html_to_text(page).size(); });
  if (kept == 0) return 1;

  const quorvel::ProcessResult peer =
      quorvel::run_process({{"/usr/bin/python3", "-c", kPythonPeer, url, std::to_string(kRuns)}, {}, {}});
  double peer_fetch = 0;
  double peer_extract = 0;
  // Both numbers must be read, so a peer that printed only the first median counts as failed.
  if (peer.returncode() != 0 || std::sscanf(peer.out.c_str(), "%lf %lf", &peer_fetch, &peer_extract) != 2) {
    std::fprintf(stderr, "the Python peer failed: %s\n", peer.err.c_str());
    return 1;
  }

  std::printf("page: %.1f MiB of HTML on loopback\n", static_cast<double>(page.size()) / (1 << 20));
  print("fetch_url_content (fetch, decode, cut)", fetch, page.size());
  print("extract_text_from_url (fetch, reduce, cut)", extract, page.size());
  print("  of which the text reduction alone", reduce, page.size());
  print("Python peer: urllib fetch and decode", peer_fetch, page.size());
  print("Python peer: the same plus four re.sub", peer_extract, page.size());
  // Python's time is the numerator, so a value above 1 means that our side was faster.
  std::printf("ratio Python / ours: fetch %.2f, extract %.2f\n", peer_fetch / fetch, peer_extract / extract);
  return 0;
}
