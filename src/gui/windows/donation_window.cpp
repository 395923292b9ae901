#include "gui/windows/donation_window.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <system_error>

#include "gui/theme.h"
#include "gui/windows/window_parts.h"
#include "media/image_scaling.h"

namespace quorvel::gui {

namespace {

constexpr const char* kImageMissing = "图片未找到";
constexpr const char* kLoadFailed = "加载图片失败: ";
constexpr const char* kNoImageSupport =
    "需要安装图片格式支持库（Qt 的 JPEG 插件）才能显示二维码\n安装命令：sudo apt-get install --reinstall "
    "libqt6gui6";

QLabel* make_note(const QString& text, QWidget* parent) {
  QLabel* note = make_label(text, make_font(FontFamily::ui, 9), "#999", parent);
  note->setStyleSheet(note->styleSheet() + QStringLiteral(" padding: 50px 0px;"));
  note->setTextFormat(Qt::PlainText);
  note->setAlignment(Qt::AlignCenter);
  return note;
}

bool can_decode(const std::filesystem::path& image_file) {
  QByteArray format = QImageReader::imageFormat(QString::fromStdString(image_file.string()));
  if (format.isEmpty()) format = QByteArray::fromStdString(image_file.extension().string()).mid(1).toLower();
  if (format == "jpg") format = "jpeg";
  return QImageReader::supportedImageFormats().contains(format);
}

QWidget* make_qr_column(const QString& title, const char* title_color,
                        const std::filesystem::path& image_file, QLabel*& place, QWidget* parent) {
  auto* column = new QWidget(parent);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(20, 0, 20, 0);
  layout->setSpacing(10);
  layout->addWidget(make_label(title, make_font(FontFamily::ui, 12, true), title_color, column), 0,
                    Qt::AlignHCenter);
  place = make_qr_image_place(image_file, column);
  layout->addWidget(place, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  return column;
}

}  // namespace

QLabel* make_qr_image_place(const std::filesystem::path& image_file, QWidget* parent) {
  std::error_code ignored;
  if (!std::filesystem::exists(image_file, ignored))
    return make_note(QString::fromUtf8(kImageMissing), parent);
  if (!can_decode(image_file)) return make_note(QString::fromUtf8(kNoImageSupport), parent);

  QImageReader reader(QString::fromStdString(image_file.string()));
  const QImage image = reader.read();
  if (image.isNull()) return make_note(QString::fromUtf8(kLoadFailed) + reader.errorString(), parent);
  const QImage scaled =
      media::lanczos_resized(image, media::size_for_longest_side(image.size(), kQrImageSide));
  if (scaled.isNull()) {
    return make_note(QString::fromUtf8(kLoadFailed) +
                         QStringLiteral("无法缩放 %1×%2 的图片").arg(image.width()).arg(image.height()),
                     parent);
  }
  auto* label = new QLabel(parent);
  label->setStyleSheet(QStringLiteral("background: white;"));
  label->setPixmap(QPixmap::fromImage(scaled));
  return label;
}

DonationWindow::DonationWindow(QWidget* parent, const std::filesystem::path& images_dir) {
  make_info_window(*this, parent, QStringLiteral("捐赠支持"), 600, 700);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(30, 30, 30, 30);
  layout->setSpacing(0);

  layout->addWidget(
      make_label(QStringLiteral("💰 感谢您的支持"), make_font(FontFamily::ui, 16, true), "#333", this), 0,
      Qt::AlignHCenter);
  layout->addSpacing(10);
  layout->addWidget(
      make_label(QStringLiteral("您的支持是我持续改进的动力！"), make_font(FontFamily::ui, 10), "#666", this),
      0, Qt::AlignHCenter);
  layout->addSpacing(30);

  auto* qr_area = new QWidget(this);
  auto* columns = new QHBoxLayout(qr_area);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);
  columns->addWidget(
      make_qr_column(QStringLiteral("支付宝"), "#1677ff", images_dir / "zfb.jpg", alipay_place_, qr_area), 1);
  columns->addWidget(
      make_qr_column(QStringLiteral("微信"), "#07c160", images_dir / "wx.jpg", wechat_place_, qr_area), 1);
  layout->addWidget(qr_area, 1);

  layout->addSpacing(20);
  layout->addWidget(
      make_label(QStringLiteral("扫描上方二维码进行捐赠"), make_font(FontFamily::ui, 10), "#666", this), 0,
      Qt::AlignHCenter);
  layout->addSpacing(20);
  close_button_ =
      make_flat_button(QStringLiteral("关闭"), colors::kAccent, make_font(FontFamily::ui, 10), 30, 8, this);
  connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
  layout->addWidget(close_button_, 0, Qt::AlignHCenter);
}

}  // namespace quorvel::gui
