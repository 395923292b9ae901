#pragma once

#include <QDialog>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/config/app_config.h"
#include "core/config/key_store.h"
#include "core/config/model_endpoint.h"
#include "gui/dialogs/dialogs.h"
#include "gui/settings/model_field.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace quorvel::gui {

class ServiceChoice;

inline constexpr const char* kFirstRunTitle = "配置 API";

// The start-up values with those saved in config.json laid over them.
ModelEndpoint saved_endpoint(ModelEndpoint startup, const std::filesystem::path& config_file);

// The first-run API dialog: modal, asks for the service (a choice that fills the URL), the key
// (required unless the service is a server on this machine), the URL and the model (a list of the
// service's models, still editable, with a connection test), and saves them to config.json.
class FirstRunDialog : public QDialog {
  Q_OBJECT

 public:
  // The URL and model entries start with those of `shown`; the key entry starts empty, since a key
  // that calls for this dialog is missing or a placeholder. Confirming writes `config_file` (the
  // program's config.json unless given). With a `key_store` the dialog offers to keep the key there.
  FirstRunDialog(const ModelEndpoint& shown, std::shared_ptr<Dialogs> dialogs,
                 std::filesystem::path config_file = config_file_path(), ModelCatalog catalog = {},
                 std::shared_ptr<KeyStore> key_store = nullptr);

  // Shows the dialog centred, with the focus in the key entry, and returns at once.
  void open_centred();
  // Shows the dialog and waits until it has closed; the entries when it was confirmed.
  std::optional<ModelEndpoint> run();

  // "确定" and Return in any entry: when a key was typed or the URL is a local server's, saves the
  // entries to config.json (keeping its custom plugin paths; the key in the keyring instead when so
  // chosen) and closes confirmed; else warns. A failed write, or a keyring that did not take the key,
  // is said, and the entries are still used for this run.
  void confirm();
  // "取消", Esc and the close button: says that the program will quit, and closes unconfirmed only
  // when the user agrees.
  void reject() override;
  bool confirmed() const { return confirmed_; }
  // The entries without white space at either end.
  ModelEndpoint entries() const;

  QLineEdit* key_entry() const { return key_entry_; }
  QLineEdit* url_entry() const { return url_entry_; }
  // The text of the model field.
  QLineEdit* model_entry() const;
  ModelField* model_field() const { return model_field_; }
  ServiceChoice* service_choice() const { return service_choice_; }
  QPushButton* confirm_button() const { return confirm_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }
  // "保存到系统钥匙串"; null without a keyring.
  QCheckBox* keyring_box() const { return keyring_box_; }

 private:
  void build_contents(const ModelEndpoint& shown, ModelCatalog catalog);
  void save_entries();

  std::filesystem::path config_file_;
  std::shared_ptr<Dialogs> dialogs_;
  std::shared_ptr<KeyStore> key_store_;
  bool confirmed_ = false;
  QLineEdit* key_entry_ = nullptr;
  QLineEdit* url_entry_ = nullptr;
  ModelField* model_field_ = nullptr;
  ServiceChoice* service_choice_ = nullptr;
  QPushButton* confirm_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QCheckBox* keyring_box_ = nullptr;
};

// Runs the dialog with real message boxes unless `dialogs` is given.
std::optional<ModelEndpoint> show_first_run_dialog(const ModelEndpoint& shown,
                                                   const std::filesystem::path& config_file,
                                                   std::shared_ptr<Dialogs> dialogs,
                                                   std::shared_ptr<KeyStore> key_store = nullptr);

}  // namespace quorvel::gui
