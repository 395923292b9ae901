#include "platform/curl_transfer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "util/python_repr.h"

namespace quorvel {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string trim_http_space(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

void take_header_line(std::string_view line, long& status, std::string& reason,
                      std::map<std::string, std::string>& headers) {
  if (line.starts_with("HTTP/")) {
    headers.clear();
    reason.clear();
    const auto first_space = line.find(' ');
    if (first_space != std::string_view::npos) {
      status = std::atol(std::string(line.substr(first_space + 1, 3)).c_str());
      if (line.size() > first_space + 5) reason = trim_http_space(line.substr(first_space + 5));
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    const std::string name = ascii_lower(trim_http_space(line.substr(0, colon)));
    const std::string value = trim_http_space(line.substr(colon + 1));
    auto [entry, inserted] = headers.try_emplace(name, value);
    if (!inserted) entry->second += ", " + value;
  }
}

void SilenceWatch::watch(CURL* curl) {
  last_activity_ = Clock::now();
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
}

std::string SilenceWatch::message(const std::string& url) const {
  return "Read timed out: no data from " + url + " for " +
         python_float_repr(static_cast<double>(limit_.count()) / 1000) + " s";
}

int SilenceWatch::on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
  auto& watch = *static_cast<SilenceWatch*>(user);
  const auto now = Clock::now();
  if (down_now != watch.last_down_ || up_now != watch.last_up_) {
    watch.last_down_ = down_now;
    watch.last_up_ = up_now;
    watch.last_activity_ = now;
    return 0;
  }
  if (now - watch.last_activity_ > watch.limit_) {
    watch.struck_ = true;
    return 1;
  }
  return 0;
}

}  // namespace quorvel
