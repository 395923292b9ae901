#include "gui/chat_view/attachment_tray.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/chat_view/attachment_chip.h"

namespace quorvel::gui {

namespace {
constexpr const char* kNoteColor = "#c0392b";
}

AttachmentTray::AttachmentTray(const Fonts& fonts, QWidget* parent) : QWidget(parent), fonts_(fonts) {
  setObjectName(QStringLiteral("attachmentTray"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(15, 6, 15, 0);
  column->setSpacing(4);

  // Many files scroll sideways rather than push the input out of the window.
  scroller_ = new QScrollArea(this);
  scroller_->setObjectName(QStringLiteral("attachmentScroller"));
  scroller_->setFrameShape(QFrame::NoFrame);
  scroller_->setWidgetResizable(true);
  scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroller_->viewport()->setAutoFillBackground(false);
  chip_row_ = new QWidget;
  chip_row_->setObjectName(QStringLiteral("attachmentChipRow"));
  chip_row_->setAutoFillBackground(false);
  chip_layout_ = new QHBoxLayout(chip_row_);
  chip_layout_->setContentsMargins(0, 0, 0, 0);
  chip_layout_->setSpacing(6);
  chip_layout_->addStretch(1);
  scroller_->setWidget(chip_row_);
  column->addWidget(scroller_);

  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("attachmentNote"));
  note_->setFont(fonts_.time);
  note_->setWordWrap(true);
  QPalette look = note_->palette();
  look.setColor(QPalette::WindowText, QColor(kNoteColor));
  note_->setPalette(look);
  column->addWidget(note_);
  update_shown();
}

AttachmentTray::EntryId AttachmentTray::add_pending(const QString& name) {
  auto* chip = new AttachmentChip(fonts_, name, chip_row_);
  chip->set_icon(AttachmentKind::file);
  chip->set_detail(QString::fromUtf8(kAttachingText));
  const EntryId id = next_id_++;
  chip->set_removable([this, id] { remove(id); });
  // Before the stretch, which keeps the chips at the left.
  chip_layout_->insertWidget(chip_layout_->count() - 1, chip);
  entries_.push_back({id, chip, std::nullopt, 0});
  update_shown();
  return id;
}

void AttachmentTray::resolve(EntryId id, const Attachment& attachment, std::uintmax_t bytes) {
  Entry* entry = find(id);
  if (entry == nullptr) return;
  entry->ready = attachment;
  entry->bytes = bytes;
  entry->chip->set_icon(attachment.kind);
  show_ready_detail(*entry);
  if (!busy() && note_->text() == QString::fromUtf8(kWaitForAttachmentsText)) note_->clear();
  update_shown();
}

void AttachmentTray::fail(EntryId id, const QString& reason) {
  if (find(id) == nullptr) return;
  remove(id);
  const QString line = QStringLiteral("❌ ") + reason;
  const bool only_waiting = note_->text() == QString::fromUtf8(kWaitForAttachmentsText);
  show_note(note_->text().isEmpty() || only_waiting ? line : note_->text() + "\n" + line);
}

void AttachmentTray::show_note(const QString& note) {
  note_->setText(note);
  update_shown();
}

std::vector<Attachment> AttachmentTray::attachments() const {
  std::vector<Attachment> ready;
  for (const Entry& entry : entries_) {
    if (entry.ready) ready.push_back(*entry.ready);
  }
  return ready;
}

bool AttachmentTray::busy() const {
  return std::any_of(entries_.begin(), entries_.end(), [](const Entry& entry) { return !entry.ready; });
}

void AttachmentTray::clear() {
  for (const Entry& entry : entries_) delete entry.chip.data();
  entries_.clear();
  note_->clear();
  update_shown();
}

void AttachmentTray::set_images_as_files(bool as_files) {
  images_as_files_ = as_files;
  for (const Entry& entry : entries_) {
    if (entry.ready) show_ready_detail(entry);
  }
}

std::vector<AttachmentChip*> AttachmentTray::chips() const {
  std::vector<AttachmentChip*> shown;
  for (const Entry& entry : entries_) shown.push_back(entry.chip.data());
  return shown;
}

AttachmentTray::Entry* AttachmentTray::find(EntryId id) {
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [id](const Entry& entry) { return entry.id == id; });
  return found == entries_.end() ? nullptr : &*found;
}

void AttachmentTray::remove(EntryId id) {
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [id](const Entry& entry) { return entry.id == id; });
  if (found == entries_.end()) return;
  // Called from the chip's own button: it goes once the click is over.
  if (found->chip) {
    found->chip->hide();
    found->chip->deleteLater();
  }
  entries_.erase(found);
  update_shown();
}

void AttachmentTray::show_ready_detail(const Entry& entry) const {
  const Attachment& attachment = *entry.ready;
  QString detail = size_text(entry.bytes);
  if (attachment.kind == AttachmentKind::image && images_as_files_)
    detail += QStringLiteral(" · ") + QString::fromUtf8(kImagesAsFilesText);
  if (!attachment.text_path.empty()) detail += QStringLiteral(" · ") + QString::fromUtf8(kTextExtractedText);
  if (!attachment.note.empty()) detail += QStringLiteral(" · ") + QString::fromStdString(attachment.note);
  entry.chip->set_detail(detail);
  entry.chip->setToolTip(QString::fromStdString(attachment.path));
}

void AttachmentTray::update_shown() {
  scroller_->setVisible(!entries_.empty());
  note_->setVisible(!note_->text().isEmpty());
  // The chips' own height, and the sideways scrollbar's when they do not fit.
  int chip_height = 0;
  for (const Entry& entry : entries_) {
    if (entry.chip) chip_height = std::max(chip_height, entry.chip->sizeHint().height());
  }
  scroller_->setFixedHeight(chip_height + scroller_->horizontalScrollBar()->sizeHint().height());
  setVisible(!entries_.empty() || !note_->text().isEmpty());
  if (on_resized) on_resized();
}

}  // namespace quorvel::gui
