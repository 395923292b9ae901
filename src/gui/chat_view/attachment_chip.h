#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/attachments.h"
#include "gui/theme.h"

class QLabel;
class QToolButton;

namespace quorvel::gui {

inline constexpr const char* kImagesAsFilesText = "仅作为文件";
inline constexpr const char* kAttachingText = "处理中…";
inline constexpr const char* kTextExtractedText = "已提取文字";
inline constexpr const char* kMissingFileText = "文件已不存在";
inline constexpr const char* kOpenFileText = "打开";
inline constexpr const char* kRevealFileText = "打开所在文件夹";

// Hands a file or folder to the desktop (its default program, its file manager).
using FileOpener = std::function<void(const QUrl& url)>;
FileOpener system_file_opener();

// The mark a chip shows for a kind of file when it shows no picture.
const char* attachment_icon(AttachmentKind kind);
// "812 B", "4.2 KB", "1.3 MB", "2.0 GB".
QString size_text(std::uintmax_t bytes);
// The last part of a "/"-separated workspace path.
QString file_name_of(const std::string& path);

// One attached file in a small rounded box: a picture or the mark of its kind, its name, and a quiet
// detail (its size, "处理中…", "仅作为文件"). In the input strip it has "×" to take it away; in a
// sent message a click opens the file and its menu can show the folder.
class AttachmentChip : public QWidget {
  Q_OBJECT

 public:
  AttachmentChip(const Fonts& fonts, const QString& name, QWidget* parent = nullptr);

  void set_icon(AttachmentKind kind);
  // A picture of the file in place of the mark.
  void set_thumbnail(const QPixmap& picture);
  void set_detail(const QString& detail);
  // Shows "×", which calls `remove`.
  void set_removable(std::function<void()> remove);
  // A click calls `open`; the context menu offers `open` and `reveal`.
  void set_openers(std::function<void()> open, std::function<void()> reveal);

  QLabel* icon_label() const { return icon_; }
  QLabel* name_label() const { return name_; }
  QLabel* detail_label() const { return detail_; }
  QToolButton* remove_button() const { return remove_; }
  bool has_thumbnail() const { return has_thumbnail_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QLabel* icon_;
  QLabel* name_;
  QLabel* detail_;
  QToolButton* remove_;
  bool has_thumbnail_ = false;
  std::function<void()> open_;
  std::function<void()> reveal_;
};

// The longest side of a sent image's picture.
inline constexpr int kThumbnailSide = 120;

// Any thread: the picture of an image file, its longest side no more than `kThumbnailSide`; null when
// it cannot be read. Decoded at the picture's size where the format allows.
QImage thumbnail_image(const QString& file);

// Image files whose pictures their chips wait for.
using ThumbnailJobs = std::vector<std::pair<QPointer<AttachmentChip>, QString>>;
// Reads them where the window does not wait and gives each picture to its chip, if it is still there.
using ThumbnailLoader = std::function<void(ThumbnailJobs jobs)>;

// Where the files of sent messages lie and what is done with them.
struct SentFiles {
  std::filesystem::path workspace;
  FileOpener opener;
  // Empty: the pictures are read at once.
  ThumbnailLoader load_thumbnails;
};

// The chips of a sent message, one under the other, lined up on the message's side. A click opens a
// file (the folder, from the menu); a file gone since says so; an image shows a small picture of
// itself once it is read.
QWidget* make_sent_chips(const Fonts& fonts, const std::vector<Attachment>& attachments,
                         const SentFiles& files, bool right_side);

// The chips a `make_sent_chips` column holds, in their order.
std::vector<AttachmentChip*> chips_in(const QWidget* column);

}  // namespace quorvel::gui
