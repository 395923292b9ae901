#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvel::gui {

// The main window's colour table, in its fixed order.
namespace colors {
inline constexpr const char* kBgApp = "#f1f1f1";
inline constexpr const char* kBgChat = "#f1f1f1";
inline constexpr const char* kBubbleUser = "#95ec69";
inline constexpr const char* kBubbleAgent = "#ffffff";
inline constexpr const char* kTextUser = "#000000";
inline constexpr const char* kTextAgent = "#000000";
inline constexpr const char* kTextTime = "#b2b2b2";
inline constexpr const char* kInputBg = "#ffffff";
inline constexpr const char* kBorder = "#e7e7e7";
inline constexpr const char* kAccent = "#07c160";
inline constexpr const char* kAccentHover = "#06ad56";
inline constexpr const char* kLogBg = "#2d2d2d";
inline constexpr const char* kLogFg = "#cccccc";
}  // namespace colors

// (name, value) pairs of the colour table, in order.
inline constexpr std::pair<std::string_view, std::string_view> kColorTable[] = {
    {"bg_app", colors::kBgApp},
    {"bg_chat", colors::kBgChat},
    {"bubble_user", colors::kBubbleUser},
    {"bubble_agent", colors::kBubbleAgent},
    {"text_user", colors::kTextUser},
    {"text_agent", colors::kTextAgent},
    {"text_time", colors::kTextTime},
    {"input_bg", colors::kInputBg},
    {"border", colors::kBorder},
    {"accent", colors::kAccent},
    {"accent_hover", colors::kAccentHover},
    {"log_bg", colors::kLogBg},
    {"log_fg", colors::kLogFg},
};

inline constexpr const char* kAgentAvatar = "🤖";
// Person, zero-width joiner, rocket: one astronaut glyph.
inline constexpr const char* kUserAvatar = "\U0001F9D1\u200D\U0001F680";

// The Windows families come first; the Noto families stand in for them elsewhere.
enum class FontFamily { ui, emoji, code };

QFont make_font(FontFamily family, int point_size, bool bold = false, bool italic = false);

// The box one emoji takes in `font`: the robot's advance wide (an emoji font's average character width
// is no measure) and one line high.
QSize emoji_box(const QFont& font);

// `emoji` drawn once in `font`, centred in `box`. A colour emoji is a compressed picture that the
// font library decodes at every drawing; the avatars of a long chat are drawn from this instead.
QPixmap emoji_picture(const QFont& font, QSize box, const char* emoji);

// The sizes of short labels by what they show and how, for the whole window. A colour emoji is a
// picture the font library decodes again at every measurement (its metrics are not kept), and the
// tool steps of a long chat show the same few lines ("🔧 read_file", "✅") over and over.
class LabelSizes {
 public:
  struct Sizes {
    QSize size;
    QSize minimum;
  };

  std::optional<Sizes> find(const QString& key) const;
  // Lines that change every second (a running step's clock) would grow it without end: it starts
  // over when full.
  void keep(const QString& key, Sizes sizes);

 private:
  QHash<QString, Sizes> sizes_;
};

struct Fonts {
  QFont chat = make_font(FontFamily::ui, 10);
  QFont time = make_font(FontFamily::ui, 8);
  QFont input = make_font(FontFamily::ui, 10);
  QFont code = make_font(FontFamily::code, 9);
  QFont avatar = make_font(FontFamily::emoji, 20);
  // Measured once: a colour emoji is a picture the font library decodes again at every measurement.
  QSize avatar_box = emoji_box(avatar);
  QPixmap agent_avatar = emoji_picture(avatar, avatar_box, kAgentAvatar);
  QPixmap user_avatar = emoji_picture(avatar, avatar_box, kUserAvatar);
  QFont send_button = make_font(FontFamily::ui, 10, true);
  std::shared_ptr<LabelSizes> label_sizes = std::make_shared<LabelSizes>();
};

}  // namespace quorvel::gui
