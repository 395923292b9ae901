#pragma once

#include <QWidget>
#include <filesystem>

#include "core/plugins/plugin_loader.h"

class QLabel;
class QPushButton;

namespace quorvel::gui {

// Longer side of the QR images as shown.
inline constexpr int kQrImageSide = 250;

// The two payment QR codes. Each column shows its image, or the reason it cannot, on its own.
class DonationWindow : public QWidget {
  Q_OBJECT

 public:
  explicit DonationWindow(QWidget* parent,
                          const std::filesystem::path& images_dir = get_resource_path("images"));

  // The label that holds the Alipay (left) and WeChat (right) image, or the text shown instead.
  QLabel* alipay_place() const { return alipay_place_; }
  QLabel* wechat_place() const { return wechat_place_; }
  QPushButton* close_button() const { return close_button_; }

 private:
  QLabel* alipay_place_ = nullptr;
  QLabel* wechat_place_ = nullptr;
  QPushButton* close_button_ = nullptr;
};

// The label for one QR image file: the image scaled to `kQrImageSide`, or a grey note saying why not.
QLabel* make_qr_image_place(const std::filesystem::path& image_file, QWidget* parent);

}  // namespace quorvel::gui
