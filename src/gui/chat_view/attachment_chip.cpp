#include "gui/chat_view/attachment_chip.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>
#include <cmath>
#include <system_error>

namespace quorvel::gui {

namespace {

constexpr const char* kChipBackground = "#ffffff";
constexpr const char* kChipBorder = "#dcdcdc";
constexpr const char* kDetailColor = "#8c8c8c";
constexpr const char* kMissingColor = "#c0392b";
constexpr int kNameWidth = 220;

void set_text_color(QLabel& label, const char* color) {
  QPalette look = label.palette();
  look.setColor(QPalette::WindowText, QColor(color));
  label.setPalette(look);
}

}  // namespace

FileOpener system_file_opener() {
  return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

const char* attachment_icon(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::image:
      return "🖼️";
    case AttachmentKind::document:
      return "📄";
    case AttachmentKind::file:
      break;
  }
  return "📎";
}

QString size_text(std::uintmax_t bytes) {
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  constexpr std::array<const char*, 3> kUnits = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}

QString file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

AttachmentChip::AttachmentChip(const Fonts& fonts, const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("attachmentChip"));
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 6, 4);
  row->setSpacing(6);
  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("attachmentIcon"));
  icon_->setFont(fonts.chat);
  row->addWidget(icon_, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  name_ = new QLabel(this);
  name_->setObjectName(QStringLiteral("attachmentName"));
  name_->setFont(fonts.chat);
  set_text_color(*name_, colors::kTextAgent);
  // A long name is cut in its middle, where it says least; the whole one is the tip.
  name_->setText(name_->fontMetrics().elidedText(name, Qt::ElideMiddle, kNameWidth));
  name_->setToolTip(name);
  texts->addWidget(name_);
  detail_ = new QLabel(this);
  detail_->setObjectName(QStringLiteral("attachmentDetail"));
  detail_->setFont(fonts.time);
  set_text_color(*detail_, kDetailColor);
  detail_->hide();
  texts->addWidget(detail_);
  row->addLayout(texts);

  remove_ = new QToolButton(this);
  remove_->setObjectName(QStringLiteral("attachmentRemove"));
  remove_->setText(QStringLiteral("×"));
  remove_->setToolTip(QStringLiteral("移除这个附件"));
  remove_->setAutoRaise(true);
  remove_->setCursor(Qt::PointingHandCursor);
  remove_->setFocusPolicy(Qt::NoFocus);
  remove_->hide();
  row->addWidget(remove_, 0, Qt::AlignVCenter);
}

void AttachmentChip::set_icon(AttachmentKind kind) {
  icon_->setText(QString::fromUtf8(attachment_icon(kind)));
  has_thumbnail_ = false;
}

void AttachmentChip::set_thumbnail(const QPixmap& picture) {
  icon_->setPixmap(picture);
  has_thumbnail_ = true;
}

void AttachmentChip::set_detail(const QString& detail) {
  detail_->setText(detail);
  detail_->setVisible(!detail.isEmpty());
}

void AttachmentChip::set_removable(std::function<void()> remove) {
  remove_->show();
  connect(remove_, &QToolButton::clicked, this, [remove = std::move(remove)] { remove(); });
}

void AttachmentChip::set_openers(std::function<void()> open, std::function<void()> reveal) {
  open_ = std::move(open);
  reveal_ = std::move(reveal);
  setCursor(Qt::PointingHandCursor);
  setToolTip(name_->toolTip() + QStringLiteral("\n单击打开，右键可打开所在文件夹"));
}

// Painted rather than styled: a style sheet on a widget in the chat gives each of its children a
// rule cache of its own.
void AttachmentChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QColor(kChipBorder));
  painter.setBrush(QColor(kChipBackground));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

void AttachmentChip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && open_ && rect().contains(event->position().toPoint())) {
    event->accept();
    open_();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void AttachmentChip::contextMenuEvent(QContextMenuEvent* event) {
  if (!open_) {
    QWidget::contextMenuEvent(event);
    return;
  }
  QMenu menu(this);
  menu.addAction(QString::fromUtf8(kOpenFileText), this, [this] { open_(); });
  if (reveal_) menu.addAction(QString::fromUtf8(kRevealFileText), this, [this] { reveal_(); });
  menu.exec(event->globalPos());
}

QImage thumbnail_image(const QString& file) {
  QImageReader reader(file);
  reader.setAutoTransform(true);
  QSize size = reader.size();
  if (!size.isValid()) return {};
  if (size.width() > kThumbnailSide || size.height() > kThumbnailSide)
    size.scale(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio);
  reader.setScaledSize(size);
  return reader.read();
}

namespace {

void show_missing(AttachmentChip& chip) {
  chip.set_detail(QString::fromUtf8(kMissingFileText));
  set_text_color(*chip.detail_label(), kMissingColor);
}

AttachmentChip* make_sent_chip(const Fonts& fonts, const Attachment& attachment, const SentFiles& files,
                               ThumbnailJobs& thumbnails) {
  const std::filesystem::path file = files.workspace / std::filesystem::path(attachment.path);
  const QString local = QString::fromStdString(file.string());
  auto* chip = new AttachmentChip(fonts, file_name_of(attachment.path));
  chip->set_icon(attachment.kind);
  std::error_code error;
  const bool there = std::filesystem::is_regular_file(file, error);
  if (there && attachment.kind == AttachmentKind::image) thumbnails.emplace_back(chip, local);
  if (!there) {
    show_missing(*chip);
  } else if (!attachment.note.empty()) {
    chip->set_detail(QString::fromStdString(attachment.note));
  }
  QPointer<AttachmentChip> self(chip);
  // Looked at again at the click: the file may have gone since the chip was made.
  auto open_if_there = [self, file, opener = files.opener](const QUrl& url) {
    std::error_code gone;
    if (std::filesystem::exists(file, gone)) {
      if (opener) opener(url);
    } else if (self) {
      show_missing(*self);
    }
  };
  const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string()));
  chip->set_openers([open_if_there, local] { open_if_there(QUrl::fromLocalFile(local)); },
                    [open_if_there, folder] { open_if_there(folder); });
  return chip;
}

}  // namespace

QWidget* make_sent_chips(const Fonts& fonts, const std::vector<Attachment>& attachments,
                         const SentFiles& files, bool right_side) {
  auto* column = new QWidget;
  column->setObjectName(QStringLiteral("attachmentChips"));
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  ThumbnailJobs thumbnails;
  for (const Attachment& attachment : attachments) {
    layout->addWidget(make_sent_chip(fonts, attachment, files, thumbnails), 0,
                      right_side ? Qt::AlignRight : Qt::AlignLeft);
  }
  if (thumbnails.empty()) return column;
  if (files.load_thumbnails) {
    files.load_thumbnails(std::move(thumbnails));
    return column;
  }
  for (const auto& [chip, file] : thumbnails) {
    const QImage picture = thumbnail_image(file);
    if (!picture.isNull()) chip->set_thumbnail(QPixmap::fromImage(picture));
  }
  return column;
}
std::vector<AttachmentChip*> chips_in(const QWidget* column) {
  std::vector<AttachmentChip*> chips;
  if (column == nullptr) return chips;
  for (QObject* child : column->children()) {
    if (auto* chip = qobject_cast<AttachmentChip*>(child)) chips.push_back(chip);
  }
  return chips;
}

}  // namespace quorvel::gui
