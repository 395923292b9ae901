#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/engine/attachments.h"
#include "gui/theme.h"

class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace quorvel::gui {

class AttachmentChip;

inline constexpr const char* kWaitForAttachmentsText = "⏳ 附件还在处理中，处理完成后再发送";

// The files attached to the message being written, as chips above the input, each with "×" to take
// it away, and a quiet line for what could not be attached. A file shows at once as "处理中…" and
// is ready once it lies in the workspace. Hidden while it holds nothing to show. UI thread.
class AttachmentTray : public QWidget {
  Q_OBJECT

 public:
  using EntryId = std::uint64_t;

  AttachmentTray(const Fonts& fonts, QWidget* parent = nullptr);

  // A chip for `name` while its file is being attached.
  EntryId add_pending(const QString& name);
  // The file is in the workspace. Nothing happens when the chip was taken away meanwhile.
  void resolve(EntryId id, const Attachment& attachment, std::uintmax_t bytes);
  // It could not be attached: the chip goes and the line says why.
  void fail(EntryId id, const QString& reason);
  // A line of its own, under the chips (what waits to be sent, say).
  void show_note(const QString& note);

  // The files ready to be sent, in the order they were attached.
  std::vector<Attachment> attachments() const;
  // Whether a file is still being attached.
  bool busy() const;
  bool has_chips() const { return !entries_.empty(); }
  // Empties it after a send: the chips and the line go.
  void clear();
  // Image chips say "仅作为文件" while the model cannot see images.
  void set_images_as_files(bool as_files);

  std::vector<AttachmentChip*> chips() const;
  QLabel* note_line() const { return note_; }

  // Called when it shows more, less or nothing, so the input strip can make room.
  std::function<void()> on_resized;

 private:
  struct Entry {
    EntryId id = 0;
    QPointer<AttachmentChip> chip;
    std::optional<Attachment> ready;
    std::uintmax_t bytes = 0;
  };
  Entry* find(EntryId id);
  void remove(EntryId id);
  void show_ready_detail(const Entry& entry) const;
  void update_shown();

  const Fonts& fonts_;
  QScrollArea* scroller_;
  QWidget* chip_row_;
  QHBoxLayout* chip_layout_;
  QLabel* note_;
  std::vector<Entry> entries_;
  EntryId next_id_ = 1;
  bool images_as_files_ = false;
};

}  // namespace quorvel::gui
