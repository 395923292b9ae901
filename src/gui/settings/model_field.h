#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/config/model_endpoint.h"
#include "core/engine/local_servers.h"
#include "core/engine/model_catalog.h"
#include "core/util/cancellation.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace quorvel::gui {

class QtRootWindow;

// Asks the service which models it serves and whether it answers. Both block; the field runs them
// off the UI thread.
struct ModelCatalog {
  std::function<ModelList(const ModelEndpoint&, const CancellationToken&)> list = list_models;
  std::function<ConnectionCheck(const ModelEndpoint&, const CancellationToken&)> check = check_connection;
  // Which servers on this machine answer, with their models.
  std::function<std::vector<FoundServer>(const CancellationToken&)> find_local =
      [](const CancellationToken& token) { return find_local_servers(usual_local_ports(), token); };
};

// The look of the field inside a window whose entries have a ring of `ring_colour`.
QString model_field_style_sheet(const char* ring_colour);

// The model field of the API windows: an editable list offering the service's models, fetched for the
// key and URL typed at that moment when the list is opened or the refresh button is pressed, and a
// "测试连接" button; what came of either is said on the line below. The window never waits for the
// service, and a result that arrives after the field is gone is dropped.
class ModelField : public QWidget {
  Q_OBJECT

 public:
  // What the window's entries hold right now, without white space at either end.
  using EnteredEndpoint = std::function<ModelEndpoint()>;

  ModelField(const QString& model, const QFont& font, EnteredEndpoint entered, ModelCatalog catalog,
             QWidget* parent);
  ~ModelField() override;
  ModelField(const ModelField&) = delete;
  ModelField& operator=(const ModelField&) = delete;

  // Asks for the models unless a request runs; `force` asks again even when the list already holds
  // the models of the key and URL typed now. False when nothing was asked.
  bool fetch_models(bool force);
  void test_connection();
  // Offers these models until the service's own list is fetched, and shows `model` as the choice.
  void offer_models(const std::vector<std::string>& models, const QString& model);

  enum class Tone { neutral, good, bad };
  // The line below the field.
  void show_status(const QString& text, Tone tone);

  QComboBox* combo() const { return combo_; }
  // The text field of the list: what is typed or picked.
  QLineEdit* entry() const;
  QToolButton* refresh_button() const { return refresh_button_; }
  QPushButton* test_button() const { return test_button_; }
  QLabel* status_label() const { return status_label_; }

 private:
  struct Listed {
    std::string api_url;
    std::string api_key;
  };

  void on_models(const ModelEndpoint& asked, const ModelList& result);
  void on_check(const ConnectionCheck& result);
  bool still_typed(const ModelEndpoint& asked) const;

  EnteredEndpoint entered_;
  ModelCatalog catalog_;
  // Where the results are posted; detached when the field goes, so late ones are dropped.
  std::shared_ptr<QtRootWindow> poster_;
  std::optional<CancellationToken> listing_;
  std::optional<CancellationToken> checking_;
  std::optional<Listed> listed_for_;
  bool show_list_when_fetched_ = false;

  QComboBox* combo_ = nullptr;
  QToolButton* refresh_button_ = nullptr;
  QPushButton* test_button_ = nullptr;
  QLabel* status_label_ = nullptr;
};

}  // namespace quorvel::gui
