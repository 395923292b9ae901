#pragma once

#include <QDialog>
#include <functional>

#include "core/config/model_endpoint.h"
#include "gui/settings/model_field.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace quorvel::gui {

class ServiceChoice;

inline constexpr const char* kSettingsTitle = "设置";

// "保存到系统钥匙串" in the settings window: offered when the program has a keyring, ticked while the key
// is kept there.
struct KeyringChoice {
  bool offered = false;
  bool chosen = false;
};

// The settings window: modal over the main window, the service (a choice that fills the URL, with
// detection of local servers), key (masked), URL and model (a list of the service's models, still
// editable, with a connection test), and a save button.
class SettingsWindow : public QDialog {
  Q_OBJECT

 public:
  // Runs on save with the entries, without white space at either end, and whether the key is to be
  // kept in the keyring; the window closes only when it returns true.
  using SaveHandler = std::function<bool(const ModelEndpoint&, bool key_in_keyring)>;

  SettingsWindow(const ModelEndpoint& current, SaveHandler on_save, QWidget* main_window,
                 ModelCatalog catalog = {}, KeyringChoice keyring = {});

  // The "保存并重启引擎" button.
  void save();

  QLineEdit* key_entry() const { return key_entry_; }
  QLineEdit* url_entry() const { return url_entry_; }
  // The text of the model field.
  QLineEdit* model_entry() const;
  ModelField* model_field() const { return model_field_; }
  ServiceChoice* service_choice() const { return service_choice_; }
  QPushButton* save_button() const { return save_button_; }
  // Null when no keyring is offered.
  QCheckBox* keyring_box() const { return keyring_box_; }

 private:
  SaveHandler on_save_;
  QLineEdit* key_entry_ = nullptr;
  QLineEdit* url_entry_ = nullptr;
  ModelField* model_field_ = nullptr;
  ServiceChoice* service_choice_ = nullptr;
  QPushButton* save_button_ = nullptr;
  QCheckBox* keyring_box_ = nullptr;
};

}  // namespace quorvel::gui
