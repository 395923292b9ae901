#include "gui/conversation/attaching.h"

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/engine/attachments.h"
#include "core/util/exit_joined_threads.h"
#include "gui/chat_view/attachment_tray.h"
#include "gui/qt_root_window.h"

namespace quorvel::gui {

namespace {

std::uintmax_t size_in_workspace(const std::filesystem::path& workspace, const Attachment& attachment) {
  std::error_code error;
  const std::uintmax_t bytes =
      std::filesystem::file_size(workspace / std::filesystem::path(attachment.path), error);
  return error ? 0 : bytes;
}

}  // namespace

QStringList local_files_in(const QMimeData& data) {
  QStringList files;
  if (!data.hasUrls()) return files;
  for (const QUrl& url : data.urls()) {
    if (url.isLocalFile()) files.push_back(url.toLocalFile());
  }
  return files;
}

bool offers_attachments(const QMimeData& data) {
  return !local_files_in(data).isEmpty() || data.hasImage();
}

QString screenshot_name() {
  return QStringLiteral("截图 ") +
         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HHmmss")) + QStringLiteral(".png");
}

Attaching::Attaching(AttachmentTray& tray, std::shared_ptr<QtRootWindow> root, LogCallback log,
                     std::function<std::filesystem::path()> workspace)
    : tray_(tray), root_(std::move(root)), log_(std::move(log)), workspace_(std::move(workspace)) {}

void Attaching::attach_files(const QStringList& paths) {
  // What went wrong the last time is no longer news.
  tray_.show_note({});
  std::vector<Job> jobs;
  for (const QString& path : paths) {
    const AttachmentTray::EntryId id = tray_.add_pending(QFileInfo(path).fileName());
    const std::filesystem::path source = std::filesystem::path(path.toStdString());
    jobs.push_back(
        {id, [source](const std::filesystem::path& workspace) { return attach_file(workspace, source); }});
  }
  start(std::move(jobs));
}

void Attaching::attach_image(const QImage& image) {
  tray_.show_note({});
  const QString name = screenshot_name();
  const AttachmentTray::EntryId id = tray_.add_pending(name);
  // Encoded on the thread too: a full-screen picture takes a while to compress.
  auto encode_and_keep = [image, name = name.toStdString()](const std::filesystem::path& workspace) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw AttachmentError("无法把粘贴的图片保存为 PNG");
    return attach_bytes(workspace, name,
                        std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
  };
  std::vector<Job> jobs;
  jobs.push_back({id, std::move(encode_and_keep)});
  start(std::move(jobs));
}

bool Attaching::take(const QMimeData& data) {
  const QStringList files = local_files_in(data);
  if (!files.isEmpty()) {
    attach_files(files);
    return true;
  }
  if (data.hasImage()) {
    const QImage image = qvariant_cast<QImage>(data.imageData());
    if (image.isNull()) return false;
    attach_image(image);
    return true;
  }
  return false;
}

void Attaching::start(std::vector<Job> jobs) {
  if (jobs.empty()) return;
  AttachmentTray* tray = &tray_;  // touched only in calls queued to the window, which die with it
  // One thread for what came together, in its order: a drop of many files starts no crowd of them.
  run_joined_at_exit([tray, jobs = std::move(jobs), workspace = workspace_(), root = root_, log = log_] {
    for (const Job& job : jobs) {
      const AttachmentTray::EntryId id = job.id;
      const auto failed = [&](const std::string& reason) {
        if (log) log("⚠️ " + reason, level::kWarning);
        root->after(0, [tray, id, reason] { tray->fail(id, QString::fromStdString(reason)); });
      };
      try {
        Attachment attachment = job.attach(workspace);
        const std::uintmax_t bytes = size_in_workspace(workspace, attachment);
        if (log) log("📎 已添加附件: " + attachment.path, level::kInfo);
        root->after(0, [tray, id, attachment = std::move(attachment), bytes] {
          tray->resolve(id, attachment, bytes);
        });
      } catch (const AttachmentError& error) {
        failed(error.what());
      } catch (const std::exception& error) {
        // Not one of the failures foreseen: the system's own words, said to be about attaching.
        failed(std::string("无法添加附件：") + error.what());
      }
    }
  });
}

}  // namespace quorvel::gui
