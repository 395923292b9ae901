#include "terminal_inline.h"

#include <md4c.h>

#include <cstdlib>

#include "core/util/display_width.h"
#include "core/util/terminal_text.h"
#include "core/util/utf8.h"
#include "markdown_lines.h"

namespace quorvel::cli {

std::string sgr(unsigned styles) {
  std::string out = "\x1b[0";
  if ((styles & kBold) != 0) out += ";1";
  if ((styles & kDim) != 0) out += ";2";
  if ((styles & kItalic) != 0) out += ";3";
  if ((styles & kUnderline) != 0) out += ";4";
  if ((styles & kStrike) != 0) out += ";9";
  if ((styles & kCode) != 0) out += ";36";
  return out + "m";
}

std::string dimmed(std::string_view text, bool colours) {
  if (!colours) return std::string(text);
  return sgr(kDim) + std::string(text) + std::string(kReset);
}

void Drawn::add(unsigned styles, const std::string& text) {
  if (text.empty()) return;
  if (runs.empty() || runs.back().styles != styles) runs.push_back({styles, {}});
  runs.back().text += text;
  columns += display_width(text);
}

std::string Drawn::written(bool colours) const {
  std::string out;
  unsigned current = 0;
  for (const Run& run : runs) {
    if (colours && run.styles != current) {
      out += sgr(run.styles);
      current = run.styles;
    }
    out += run.text;
  }
  if (colours && current != 0) out += kReset;
  return out;
}

namespace {

// Text that would start a block of its own when parsed alone is escaped, so md4c reads the line as
// one paragraph: the block it belongs to has been recognised already.
std::string as_paragraph(std::string_view text) {
  std::string out(text);
  if (text.empty()) return out;
  if (text[0] == '#' || text[0] == '>' || text[0] == '=' || is_rule(text) || text.starts_with("```") ||
      text.starts_with("~~~") ||
      ((text[0] == '-' || text[0] == '+' || text[0] == '*') && list_marker(text))) {
    out.insert(0, 1, '\\');
  } else if (is_digit(text[0]) && list_marker(text)) {
    out.insert(text.find_first_not_of("0123456789"), 1, '\\');
  } else if (text[0] == '[' && text.find("]:") != std::string_view::npos) {
    // A link reference definition would vanish.
    out.insert(0, 1, '\\');
  }
  return out;
}

std::string entity_text(std::string_view entity) {
  struct Named {
    std::string_view name;
    std::string_view text;
  };
  static constexpr Named kNamed[] = {{"&amp;", "&"},   {"&lt;", "<"},   {"&gt;", ">"},
                                     {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", " "}};
  for (const Named& named : kNamed) {
    if (entity == named.name) return std::string(named.text);
  }
  if (entity.size() > 3 && entity[1] == '#') {
    const bool hex = entity[2] == 'x' || entity[2] == 'X';
    const std::string digits(entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)));
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    if (end != digits.c_str() && *end == '\0' && value > 0 && value <= 0x10FFFF) {
      return terminal_safe(utf8::encode(static_cast<char32_t>(value)), LineBreaks::escaped);
    }
  }
  return std::string(entity);
}

class InlineDrawing {
 public:
  explicit InlineDrawing(unsigned base) : styles_{base} {}

  Drawn draw(std::string_view text) {
    const std::string source = as_paragraph(text);
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags =
        MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEAUTOLINKS | MD_FLAG_NOHTML | MD_FLAG_NOINDENTEDCODEBLOCKS;
    parser.enter_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
      static_cast<InlineDrawing*>(self)->enter(type, detail);
      return 0;
    };
    parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
      static_cast<InlineDrawing*>(self)->leave(type);
      return 0;
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* chars, MD_SIZE size, void* self) {
      static_cast<InlineDrawing*>(self)->text(type, std::string_view(chars, size));
      return 0;
    };
    if (md_parse(source.data(), static_cast<MD_SIZE>(source.size()), &parser, this) != 0) {
      Drawn as_it_is;
      as_it_is.add(styles_.front(), source);
      return as_it_is;
    }
    return std::move(drawn_);
  }

 private:
  struct Link {
    std::string href;
    std::size_t plain_start = 0;
  };

  void enter(MD_SPANTYPE type, void* detail) {
    unsigned added = 0;
    switch (type) {
      case MD_SPAN_STRONG:
        added = kBold;
        break;
      case MD_SPAN_EM:
        added = kItalic;
        break;
      case MD_SPAN_CODE:
        added = kCode;
        break;
      case MD_SPAN_DEL:
        added = kStrike;
        break;
      case MD_SPAN_A: {
        const auto* a = static_cast<const MD_SPAN_A_DETAIL*>(detail);
        links_.push_back({std::string(a->href.text, a->href.size), plain_.size()});
        added = kUnderline;
        break;
      }
      case MD_SPAN_IMG:
        put("🖼 ");
        break;
      default:
        break;
    }
    styles_.push_back(styles_.back() | added);
  }

  void leave(MD_SPANTYPE type) {
    styles_.pop_back();
    if (type != MD_SPAN_A || links_.empty()) return;
    const Link link = std::move(links_.back());
    links_.pop_back();
    const std::string shown = plain_.substr(link.plain_start);
    if (link.href.empty() || link.href == shown || link.href == "mailto:" + shown ||
        link.href == "http://" + shown)
      return;
    styles_.push_back(styles_.back() | kDim);
    put(" (" + terminal_safe(link.href, LineBreaks::escaped) + ")");
    styles_.pop_back();
  }

  void text(MD_TEXTTYPE type, std::string_view chars) {
    switch (type) {
      case MD_TEXT_NULLCHAR:
        put("\xEF\xBF\xBD");
        break;
      case MD_TEXT_BR:
      case MD_TEXT_SOFTBR:
        put(" ");
        break;
      case MD_TEXT_ENTITY:
        put(entity_text(chars));
        break;
      default:
        put(std::string(chars));
        break;
    }
  }

  void put(const std::string& chars) {
    drawn_.add(styles_.back(), chars);
    plain_ += chars;
  }

  std::vector<unsigned> styles_;
  std::vector<Link> links_;
  std::string plain_;
  Drawn drawn_;
};

}  // namespace

Drawn draw_inline(std::string_view text, unsigned base) {
  return InlineDrawing(base).draw(text);
}

}  // namespace quorvel::cli
