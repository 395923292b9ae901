#include "core/platform/charset_decoding.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "core/platform/wide_unicode_decoding.h"
#include "core/util/ascii.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

std::string canonical_name(std::string_view charset) {
  std::string name;
  for (const char c : charset) {
    if (c == '"' || c == '\'' || std::isspace(static_cast<unsigned char>(c))) continue;
    name.push_back(ascii_lower(c));
  }
  return name;
}

bool is_utf8_name(const std::string& name) {
  return name == "utf-8" || name == "utf8" || name == "unicode-1-1-utf-8";
}

bool is_latin1_name(const std::string& name) {
  return name == "iso-8859-1" || name == "iso8859-1" || name == "latin-1" || name == "latin1" ||
         name == "l1" || name == "iso_8859-1";
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char c : bytes) utf8::append(out, static_cast<unsigned char>(c));
  return out;
}

// Pages labelled GB2312 are written in its superset GBK more often than not.
std::string iconv_name(const std::string& name) {
  if (name == "gb2312" || name == "x-gbk" || name == "cp936") return "GBK";
  return name;
}

class Converter {
 public:
  explicit Converter(const std::string& from) : handle_(iconv_open("UTF-8", from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

std::string convert(std::string_view bytes, const Converter& converter) {
  const std::string replacement = utf8::encode(utf8::kReplacement);
  std::string out(bytes.size() * 2 + 16, '\0');
  std::size_t written = 0;
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  const auto put = [&](std::string_view text) {
    if (out.size() - written < text.size()) out.resize((out.size() + text.size()) * 2);
    std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(written));
    written += text.size();
  };
  while (in_left > 0) {
    char* out_pointer = out.data() + written;
    std::size_t out_left = out.size() - written;
    const std::size_t result = iconv(converter.get(), &in, &in_left, &out_pointer, &out_left);
    written = out.size() - out_left;
    if (result != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else if (errno == EILSEQ) {
      put(replacement);
      ++in;
      --in_left;
    } else {  // a sequence cut off by the end of the body
      put(replacement);
      break;
    }
  }
  out.resize(written);
  return out;
}

}  // namespace

std::string decode_to_utf8(std::string_view bytes, std::string_view charset) {
  const std::string name = canonical_name(charset);
  if (name.empty() || is_utf8_name(name)) return utf8::sanitized(bytes);
  if (is_latin1_name(name)) return latin1_to_utf8(bytes);
  // iconv skips one byte after a bad unit, which throws every later unit out of step.
  if (std::optional<std::string> decoded = decode_wide_unicode(bytes, name)) return *std::move(decoded);
  const Converter converter(iconv_name(name));
  if (!converter.ok()) return utf8::sanitized(bytes);
  return convert(bytes, converter);
}

}  // namespace quorvel
