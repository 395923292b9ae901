#include "gui/markdown_renderer.h"

#include <md4c.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "core/util/utf8.h"

namespace quorvel::gui {

void PrintTo(const MarkdownRun& run, std::ostream* out) {
  *out << "{\"" << run.text << "\", \"" << run.tag << "\"}";
}

void RunList::append(std::string_view text, std::string_view tag) {
  if (text.empty()) return;
  // Adjacent list lines thus form one run: "- a\n" and "- b\n" become "- a\n- b\n".
  if (!runs_.empty() && runs_.back().tag == tag) {
    runs_.back().text += text;
    return;
  }
  runs_.push_back({std::string(text), std::string(tag)});
}

namespace markdown {

namespace {

constexpr unsigned kParserFlags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML | MD_FLAG_NOINDENTEDCODEBLOCKS;
constexpr const char* kTaskOpen = "☐";
constexpr const char* kTaskDone = "☑";

std::string_view view(const MD_CHAR* text, MD_SIZE size) {
  return {text, static_cast<std::size_t>(size)};
}

struct NamedEntity {
  std::string_view name;
  const char* text;
};

constexpr NamedEntity kNamedEntities[] = {
    {"&amp;", "&"},       {"&lt;", "<"},    {"&gt;", ">"},     {"&quot;", "\""},  {"&apos;", "'"},
    {"&nbsp;", "\u00A0"}, {"&copy;", "©"},  {"&reg;", "®"},    {"&trade;", "™"},  {"&hellip;", "…"},
    {"&mdash;", "—"},     {"&ndash;", "–"}, {"&times;", "×"},  {"&divide;", "÷"}, {"&deg;", "°"},
    {"&rarr;", "→"},      {"&larr;", "←"},  {"&middot;", "·"}, {"&laquo;", "«"},  {"&raquo;", "»"},
};

// An entity as its character; one we do not know stays as it was written.
std::string decode_entity(std::string_view entity) {
  if (entity.size() > 3 && entity[1] == '#') {
    const bool hex = entity[2] == 'x' || entity[2] == 'X';
    char32_t value = 0;
    for (std::size_t i = hex ? 3 : 2; i + 1 < entity.size(); ++i) {
      const char c = entity[i];
      const int digit = c >= '0' && c <= '9'          ? c - '0'
                        : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                      : -1;
      if (digit < 0 || value > 0x10FFFF) return std::string(entity);
      value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
    return utf8::encode(value);
  }
  for (const NamedEntity& known : kNamedEntities) {
    if (known.name == entity) return known.text;
  }
  return std::string(entity);
}

// An attribute (a link's target, a fence's language) as plain text, its entities decoded.
std::string attribute_text(const MD_ATTRIBUTE& attribute) {
  std::string out;
  for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
    const std::string_view piece(attribute.text + attribute.substr_offsets[i],
                                 attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
    switch (attribute.substr_types[i]) {
      case MD_TEXT_ENTITY:
        out += decode_entity(piece);
        break;
      case MD_TEXT_NULLCHAR:
        out += "\uFFFD";
        break;
      default:
        out += piece;
    }
  }
  return out;
}

Align align_of(MD_ALIGN align) {
  switch (align) {
    case MD_ALIGN_LEFT:
      return Align::left;
    case MD_ALIGN_CENTER:
      return Align::center;
    case MD_ALIGN_RIGHT:
      return Align::right;
    default:
      return Align::none;
  }
}

// Turns md4c's callbacks into blocks. Lists and quotes are counted, not nested: a block knows its
// depths, which is all the look needs.
class BlockBuilder {
 public:
  std::vector<Block> take() { return std::move(blocks_); }

  void enter_block(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
      case MD_BLOCK_QUOTE:
        close_implicit();
        ++quote_depth_;
        break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL: {
        close_implicit();
        List list;
        if (type == MD_BLOCK_OL) {
          const auto* ol = static_cast<const MD_BLOCK_OL_DETAIL*>(detail);
          list.ordered = true;
          list.next_number = ol->start;
          list.delimiter = ol->mark_delimiter;
          list.tight = ol->is_tight != 0;
        } else {
          list.tight = static_cast<const MD_BLOCK_UL_DETAIL*>(detail)->is_tight != 0;
        }
        // A list right under its parent item's text in a tight list follows it without a gap.
        if (!lists_.empty() && lists_.back().tight) tight_follow_ = true;
        lists_.push_back(list);
        break;
      }
      case MD_BLOCK_LI: {
        close_implicit();
        List& list = lists_.back();
        const auto* li = static_cast<const MD_BLOCK_LI_DETAIL*>(detail);
        if (li->is_task) {
          pending_marker_ = li->task_mark == ' ' ? kTaskOpen : kTaskDone;
        } else if (list.ordered) {
          pending_marker_ = std::to_string(list.next_number) + list.delimiter;
        } else {
          pending_marker_ = bullet_for_depth(static_cast<int>(lists_.size()));
        }
        ++list.next_number;
        if (list.tight && list.items_seen > 0) tight_follow_ = true;
        ++list.items_seen;
        break;
      }
      case MD_BLOCK_HR:
        close_implicit();
        open(Block::Kind::rule);
        break;
      case MD_BLOCK_H:
        close_implicit();
        open(Block::Kind::heading).heading_level =
            static_cast<int>(static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level);
        break;
      case MD_BLOCK_CODE: {
        close_implicit();
        Block& block = open(Block::Kind::code);
        block.language = attribute_text(static_cast<const MD_BLOCK_CODE_DETAIL*>(detail)->lang);
        break;
      }
      case MD_BLOCK_P:
        close_implicit();
        open(Block::Kind::paragraph);
        break;
      case MD_BLOCK_TABLE:
        close_implicit();
        open(Block::Kind::table);
        break;
      case MD_BLOCK_THEAD:
        in_header_ = true;
        break;
      case MD_BLOCK_TR:
        current().table.rows.emplace_back();
        if (in_header_) ++current().table.header_rows;
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD: {
        Table& table = current().table;
        if (table.rows.size() == 1) {
          table.aligns.push_back(align_of(static_cast<const MD_BLOCK_TD_DETAIL*>(detail)->align));
        }
        table.rows.back().emplace_back();
        break;
      }
      default:  // the document, raw HTML (off), table body
        break;
    }
  }

  void leave_block(MD_BLOCKTYPE type) {
    switch (type) {
      case MD_BLOCK_QUOTE:
        close_implicit();
        --quote_depth_;
        break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        close_implicit();
        lists_.pop_back();
        tight_follow_ = false;
        break;
      case MD_BLOCK_LI:
        close_implicit();
        pending_marker_.clear();
        break;
      case MD_BLOCK_CODE:
        if (current().code.ends_with('\n')) current().code.pop_back();
        // An empty block shows nothing, as an empty fence never did.
        if (current().code.empty()) blocks_.pop_back();
        close();
        break;
      case MD_BLOCK_HR:
      case MD_BLOCK_H:
      case MD_BLOCK_P:
      case MD_BLOCK_TABLE:
        close();
        break;
      case MD_BLOCK_THEAD:
        in_header_ = false;
        break;
      default:
        break;
    }
  }

  void enter_span(MD_SPANTYPE type, void* detail) {
    switch (type) {
      case MD_SPAN_EM:
        ++italic_;
        break;
      case MD_SPAN_STRONG:
        ++bold_;
        break;
      case MD_SPAN_CODE:
        ++code_;
        break;
      case MD_SPAN_DEL:
        ++strike_;
        break;
      case MD_SPAN_A:
        links_.push_back(attribute_text(static_cast<const MD_SPAN_A_DETAIL*>(detail)->href));
        break;
      case MD_SPAN_IMG:
        // An image is shown by its description, as a link to the picture.
        links_.push_back(attribute_text(static_cast<const MD_SPAN_IMG_DETAIL*>(detail)->src));
        image_text_start_ = spans_size();
        break;
      default:
        break;
    }
  }

  void leave_span(MD_SPANTYPE type) {
    switch (type) {
      case MD_SPAN_EM:
        --italic_;
        break;
      case MD_SPAN_STRONG:
        --bold_;
        break;
      case MD_SPAN_CODE:
        --code_;
        break;
      case MD_SPAN_DEL:
        --strike_;
        break;
      case MD_SPAN_A:
        links_.pop_back();
        break;
      case MD_SPAN_IMG:
        if (image_text_start_ && spans_size() == *image_text_start_) add_text("图片");
        image_text_start_.reset();
        links_.pop_back();
        break;
      default:
        break;
    }
  }

  void text(MD_TEXTTYPE type, std::string_view text) {
    if (open_ && current().kind == Block::Kind::code) {
      current().code += type == MD_TEXT_NULLCHAR ? std::string_view("\uFFFD") : text;
      return;
    }
    switch (type) {
      case MD_TEXT_NULLCHAR:
        add_text("\uFFFD");
        break;
      case MD_TEXT_BR:
      case MD_TEXT_SOFTBR:
        add_text(code_ > 0 ? " " : "\n");
        break;
      case MD_TEXT_ENTITY:
        add_text(decode_entity(text));
        break;
      default:
        add_text(text);
    }
  }

 private:
  struct List {
    bool ordered = false;
    bool tight = true;
    unsigned next_number = 1;
    char delimiter = '.';
    int items_seen = 0;
  };

  Block& current() { return blocks_.back(); }

  Block& open(Block::Kind kind) {
    Block block;
    block.kind = kind;
    block.list_depth = static_cast<int>(lists_.size());
    block.quote_depth = quote_depth_;
    block.marker = std::exchange(pending_marker_, {});
    block.gap_before = !blocks_.empty() && !tight_follow_;
    tight_follow_ = false;
    blocks_.push_back(std::move(block));
    open_ = true;
    implicit_ = false;
    return blocks_.back();
  }

  void close() { open_ = false; }

  // Text of a tight list item comes without a paragraph of its own.
  void close_implicit() {
    if (open_ && implicit_) close();
  }

  std::size_t spans_size() const {
    if (blocks_.empty()) return 0;
    const Block& block = blocks_.back();
    if (block.kind == Block::Kind::table && !block.table.rows.empty() && !block.table.rows.back().empty()) {
      return block.table.rows.back().back().size();
    }
    return block.spans.size();
  }

  void add_text(std::string_view text) {
    if (text.empty()) return;
    if (!open_) {
      open(Block::Kind::paragraph);
      implicit_ = true;
    }
    Block& block = current();
    std::vector<Span>* spans = &block.spans;
    if (block.kind == Block::Kind::table) {
      if (block.table.rows.empty() || block.table.rows.back().empty()) return;
      spans = &block.table.rows.back().back();
    }
    const unsigned style = (bold_ > 0 ? kBold : 0u) | (italic_ > 0 ? kItalic : 0u) |
                           (code_ > 0 ? kCode : 0u) | (strike_ > 0 ? kStrike : 0u);
    const std::string& link = links_.empty() ? kNoLink : links_.back();
    if (!spans->empty() && spans->back().style == style && spans->back().link == link) {
      spans->back().text += text;
    } else {
      spans->push_back({std::string(text), style, link});
    }
  }

  inline static const std::string kNoLink;

  std::vector<Block> blocks_;
  std::vector<List> lists_;
  std::vector<std::string> links_;
  std::string pending_marker_;
  std::optional<std::size_t> image_text_start_;
  int quote_depth_ = 0;
  int bold_ = 0;
  int italic_ = 0;
  int code_ = 0;
  int strike_ = 0;
  bool open_ = false;
  bool implicit_ = false;
  bool in_header_ = false;
  bool tight_follow_ = false;
};

}  // namespace

std::string bullet_for_depth(int depth) {
  static constexpr std::array<const char*, 3> kBullets = {"•", "◦", "▪"};
  return kBullets[static_cast<std::size_t>(std::max(depth, 1) - 1) % kBullets.size()];
}

std::vector<Block> parse(std::string_view raw_content) {
  const std::string content =
      utf8::is_valid(raw_content) ? std::string(raw_content) : utf8::sanitized(raw_content);
  BlockBuilder builder;
  MD_PARSER parser{};
  parser.flags = kParserFlags;
  parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
    static_cast<BlockBuilder*>(self)->enter_block(type, detail);
    return 0;
  };
  parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
    static_cast<BlockBuilder*>(self)->leave_block(type);
    return 0;
  };
  parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
    static_cast<BlockBuilder*>(self)->enter_span(type, detail);
    return 0;
  };
  parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
    static_cast<BlockBuilder*>(self)->leave_span(type);
    return 0;
  };
  parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
    static_cast<BlockBuilder*>(self)->text(type, view(text, size));
    return 0;
  };
  md_parse(content.data(), static_cast<MD_SIZE>(content.size()), &parser, &builder);
  return builder.take();
}

}  // namespace markdown

}  // namespace quorvel::gui
