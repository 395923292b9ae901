#include "core/engine/document_text.h"

#include <cstdint>
#include <exception>

#include "core/engine/zip_entry.h"
#include "core/util/utf8.h"

namespace quorvel {

namespace {

constexpr const char* kDocumentXml = "word/document.xml";

// The element's name without its prefix: "w:t" and "t" both give "t".
std::string_view local_name(std::string_view tag) {
  std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/>"));
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos)
    name.remove_prefix(colon + 1);
  return name;
}

void append_entity(std::string& out, std::string_view entity) {
  if (entity == "amp") return out.push_back('&');
  if (entity == "lt") return out.push_back('<');
  if (entity == "gt") return out.push_back('>');
  if (entity == "quot") return out.push_back('"');
  if (entity == "apos") return out.push_back('\'');
  if (entity.size() > 1 && entity[0] == '#') {
    const bool hex = entity[1] == 'x' || entity[1] == 'X';
    std::uint32_t value = 0;
    const std::string_view digits = entity.substr(hex ? 2 : 1);
    bool valid = !digits.empty() && digits.size() <= 8;
    for (const char c : digits) {
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) valid = false;
      if (!valid) break;
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    if (valid && value > 0 && value <= 0x10FFFF) return utf8::append(out, static_cast<char32_t>(value));
  }
  out += '&';
  out += entity;
  out += ';';
}

void append_text(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    const std::size_t end = text.find(';', i);
    if (end == std::string_view::npos || end - i > 12) {
      out.push_back('&');
      continue;
    }
    append_entity(out, text.substr(i + 1, end - i - 1));
    i = end;
  }
}

}  // namespace

DocumentText DocumentText::failed(std::string why) {
  DocumentText result;
  result.failure = std::move(why);
  return result;
}

DocumentText DocumentText::with_text(std::string text) {
  DocumentText result;
  result.extracted = true;
  result.text = utf8::sanitized(text);
  return result;
}

bool is_blank_text(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::string wordprocessing_text(std::string_view xml) {
  std::string out;
  bool in_text = false;
  // <w:tabs> holds a paragraph's tab stops, <w:tab w:pos=…/> each: no tab of the text.
  bool in_tab_stops = false;
  std::size_t at = 0;
  while (at < xml.size()) {
    const std::size_t open = xml.find('<', at);
    if (in_text) append_text(out, xml.substr(at, open == std::string_view::npos ? open : open - at));
    if (open == std::string_view::npos) break;
    const std::size_t close = xml.find('>', open);
    if (close == std::string_view::npos) break;
    const std::string_view tag = xml.substr(open + 1, close - open - 1);
    at = close + 1;
    if (tag.starts_with("?") || tag.starts_with("!")) continue;
    const bool self_closing = tag.ends_with("/");
    if (tag.starts_with("/")) {
      const std::string_view closed = local_name(tag.substr(1));
      if (closed == "t") in_text = false;
      if (closed == "tabs") in_tab_stops = false;
      if (closed == "p") out.push_back('\n');
      continue;
    }
    const std::string_view name = local_name(tag);
    if (name == "t") {
      in_text = !self_closing;
    } else if (name == "tabs") {
      in_tab_stops = !self_closing;
    } else if (name == "tab" && !in_tab_stops) {
      out.push_back('\t');
    } else if (name == "br" || name == "cr") {
      out.push_back('\n');
    } else if (name == "p" && self_closing) {
      out.push_back('\n');
    }
  }
  return out;
}

DocumentText docx_text(std::string_view archive) {
  const ZipEntryRead read = read_zip_entry(archive, kDocumentXml, kMaxDocumentXml);
  switch (read.outcome) {
    case ZipEntryRead::Outcome::read:
      break;
    case ZipEntryRead::Outcome::too_large:
      return DocumentText::failed("未能提取 Word 文本：解压后的内容超过 " +
                                  std::to_string(kMaxDocumentXml / (std::size_t{1024} * 1024)) +
                                  " MB，已停止读取");
    case ZipEntryRead::Outcome::not_a_zip:
    case ZipEntryRead::Outcome::missing:
      return DocumentText::failed("未能提取 Word 文本：不是有效的 .docx 文件");
    case ZipEntryRead::Outcome::damaged:
      return DocumentText::failed("未能提取 Word 文本：文件已损坏");
    case ZipEntryRead::Outcome::unsupported:
      return DocumentText::failed("未能提取 Word 文本：文件已加密或使用了不支持的压缩方式");
  }
  std::string text = wordprocessing_text(read.bytes);
  if (is_blank_text(text)) return DocumentText::failed("未能提取 Word 文本：文档中没有文字");
  return DocumentText::with_text(std::move(text));
}

}  // namespace quorvel
