#pragma once

#include <QDialog>
#include <functional>

#include "core/config/model_endpoint.h"

class QLineEdit;
class QPushButton;

namespace quorvel::gui {

inline constexpr const char* kSettingsTitle = "设置";

// The settings window: modal over the main window, key (masked), URL and model, and a save button.
class SettingsWindow : public QDialog {
  Q_OBJECT

 public:
  // Runs on save with the entries, without white space at either end; the window closes only when it
  // returns true.
  using SaveHandler = std::function<bool(const ModelEndpoint&)>;

  SettingsWindow(const ModelEndpoint& current, SaveHandler on_save, QWidget* main_window);

  // The "保存并重启引擎" button.
  void save();

  QLineEdit* key_entry() const { return key_entry_; }
  QLineEdit* url_entry() const { return url_entry_; }
  QLineEdit* model_entry() const { return model_entry_; }
  QPushButton* save_button() const { return save_button_; }

 private:
  SaveHandler on_save_;
  QLineEdit* key_entry_ = nullptr;
  QLineEdit* url_entry_ = nullptr;
  QLineEdit* model_entry_ = nullptr;
  QPushButton* save_button_ = nullptr;
};

}  // namespace quorvel::gui
