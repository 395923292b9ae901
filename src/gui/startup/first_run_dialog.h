#pragma once

#include <QDialog>
#include <memory>
#include <optional>
#include <string>

#include "core/config/model_endpoint.h"
#include "gui/dialogs/dialogs.h"

class QLineEdit;
class QPushButton;

namespace quorvel::gui {

inline constexpr const char* kFirstRunTitle = "配置 API";

// True when start-up has no usable key and must ask for one (config.json is not consulted).
bool needs_first_run(const std::string& startup_api_key);

// The first-run API dialog: modal, asks for the key (required), the URL and the model.
class FirstRunDialog : public QDialog {
  Q_OBJECT

 public:
  // The URL and model entries start with those of `startup`; the key entry starts empty, since a
  // start-up key that calls for this dialog is missing or a placeholder.
  FirstRunDialog(const ModelEndpoint& startup, std::shared_ptr<Dialogs> dialogs);

  // Shows the dialog centred, with the focus in the key entry, and returns at once.
  void open_centred();
  // Shows the dialog and waits until it has closed; the entries when it was confirmed.
  std::optional<ModelEndpoint> run();

  // "确定" and Return in any entry: closes confirmed when a key was typed, else warns.
  void confirm();
  bool confirmed() const { return confirmed_; }
  // The entries without white space at either end.
  ModelEndpoint entries() const;

  QLineEdit* key_entry() const { return key_entry_; }
  QLineEdit* url_entry() const { return url_entry_; }
  QLineEdit* model_entry() const { return model_entry_; }
  QPushButton* confirm_button() const { return confirm_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }

 private:
  void build_contents(const ModelEndpoint& startup);

  std::shared_ptr<Dialogs> dialogs_;
  bool confirmed_ = false;
  QLineEdit* key_entry_ = nullptr;
  QLineEdit* url_entry_ = nullptr;
  QLineEdit* model_entry_ = nullptr;
  QPushButton* confirm_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
};

// Runs the dialog with real message boxes unless `dialogs` is given.
std::optional<ModelEndpoint> show_first_run_dialog(const ModelEndpoint& startup,
                                                   std::shared_ptr<Dialogs> dialogs);

}  // namespace quorvel::gui
