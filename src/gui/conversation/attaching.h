#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/util/log.h"

class QMimeData;

namespace quorvel {
struct Attachment;
}

namespace quorvel::gui {

class AttachmentTray;
class QtRootWindow;

// The local files among what a paste or a drop brings, in their order.
QStringList local_files_in(const QMimeData& data);
// Whether it brings files or a picture to attach rather than text to type.
bool offers_attachments(const QMimeData& data);
// The name a pasted picture is kept under: "截图 2026-12-31 054812.png".
QString screenshot_name();

// Puts files into the workspace for the message being written: each shows in the tray at once and is
// copied (its text extracted, for a document) on a thread of its own, so the window never waits for
// a large file or a long PDF. What could not be attached is said in the tray and the run log. UI
// thread.
class Attaching {
 public:
  // `workspace` is asked at each attach: the folder the tools work in.
  Attaching(AttachmentTray& tray, std::shared_ptr<QtRootWindow> root, LogCallback log,
            std::function<std::filesystem::path()> workspace);

  void attach_files(const QStringList& paths);
  // A picture with no file behind it, kept as a PNG under `screenshot_name()`.
  void attach_image(const QImage& image);
  // Files, else a picture; false when `data` brings neither.
  bool take(const QMimeData& data);

 private:
  // One file of the tray's, and what puts it into the workspace.
  struct Job {
    std::uint64_t id;
    std::function<Attachment(const std::filesystem::path& workspace)> attach;
  };
  void start(std::vector<Job> jobs);

  AttachmentTray& tray_;
  std::shared_ptr<QtRootWindow> root_;
  LogCallback log_;
  std::function<std::filesystem::path()> workspace_;
};

}  // namespace quorvel::gui
