#pragma once

#include <QTextCharFormat>
#include <QTextFormat>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/chat_view/bubble_scroll_style.h"
#include "gui/theme.h"

namespace quorvel::gui {

// Where the looks of a rendered answer are kept in its document.
inline constexpr auto kTagProperty = QTextFormat::UserProperty + 1;         // char: the run's tag
inline constexpr auto kQuoteDepthProperty = QTextFormat::UserProperty + 2;  // block: quotes around it
inline constexpr auto kRuleProperty = QTextFormat::UserProperty + 3;        // block: a horizontal rule
inline constexpr auto kSpacerProperty = QTextFormat::UserProperty + 4;      // block: holds nothing, no height
inline constexpr auto kCodeBlockProperty = QTextFormat::UserProperty + 5;   // block: index of its code block
inline constexpr auto kListDepthProperty = QTextFormat::UserProperty + 6;   // block: lists around it

namespace looks {
inline constexpr int kListIndent = 20;   // per list level
inline constexpr int kQuoteIndent = 14;  // per quote level
inline constexpr int kQuoteBarWidth = 3;
inline constexpr int kBlockGap = 8;  // above a paragraph that is not the first
inline constexpr const char* kQuoteBar = "#dcdcdc";
inline constexpr const char* kQuoteText = "#666666";
inline constexpr const char* kRule = "#dcdcdc";
inline constexpr const char* kLink = "#576b95";
inline constexpr const char* kCodeText = "#d14";
inline constexpr const char* kCodeBackground = "#f0f0f0";
inline constexpr const char* kCodeBorder = "#c8c8c8";
inline constexpr const char* kTableBorder = "#dfe2e5";
inline constexpr const char* kTableHeader = "#f6f8fa";
}  // namespace looks

// The formats of the Markdown tags ("" is untagged text in the bubble's own font), the scrollbar
// style, and where a clicked link goes, made once and shared by every bubble.
class TagFormats {
 public:
  using LinkOpener = std::function<void(const QUrl&)>;

  explicit TagFormats(const Fonts& fonts);
  const QTextCharFormat& of(const std::string& tag) const;
  const QFont& chat_font() const { return chat_font_; }
  const QFont& code_font() const { return code_font_; }
  BubbleScrollStyle& scroll_style() const { return *scroll_style_; }

  // The user's browser unless a test says otherwise.
  void set_link_opener(LinkOpener opener) { link_opener_ = std::move(opener); }
  // Opens web and mail links only: an answer's link must not start a program or open a local file.
  bool open_link(const QString& href) const;

 private:
  QFont chat_font_;
  QFont code_font_;
  std::vector<std::pair<std::string, QTextCharFormat>> formats_;
  std::unique_ptr<BubbleScrollStyle> scroll_style_ = std::make_unique<BubbleScrollStyle>();
  LinkOpener link_opener_;
};

}  // namespace quorvel::gui
