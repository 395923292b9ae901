#pragma once

#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/engine/local_servers.h"
#include "core/engine/service_profiles.h"
#include "core/util/cancellation.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel::gui {

class ModelField;
class QtRootWindow;

inline constexpr const char* kCustomService = "自定义";

// The "服务商" row of the API windows: a list of the known services and "自定义". Picking one fills the
// URL, offers its models at once and asks the service for its own, and says where its key is made
// or that none is needed. Nothing of the choice is stored: it always shows the service of the URL
// typed, "自定义" for any other. With a finder it also has "检测本地模型", which looks for servers on
// this machine and offers each of their models.
class ServiceChoice : public QWidget {
  Q_OBJECT

 public:
  using LocalFinder = std::function<std::vector<FoundServer>(const CancellationToken&)>;

  // `finder` empty: no detection button.
  ServiceChoice(QLineEdit& key_entry, QLineEdit& url_entry, ModelField& model_field, const QFont& font,
                LocalFinder finder, QWidget* parent);
  ~ServiceChoice() override;
  ServiceChoice(const ServiceChoice&) = delete;
  ServiceChoice& operator=(const ServiceChoice&) = delete;

  // What picking the entry at `index` of the list does.
  void choose(int index);
  // Looks for local servers without the window waiting; the finds are offered in a menu.
  void detect_local_servers();
  // Takes a server found on this machine with one of its models.
  void take_local(const FoundServer& server, const QString& model);

  // The service the URL belongs to; nothing for "自定义".
  const ServiceProfile* current_service() const;

  QComboBox* combo() const { return combo_; }
  QLabel* key_hint() const { return key_hint_; }
  QPushButton* detect_button() const { return detect_button_; }
  // The menu of the last detection's finds, while it exists.
  QMenu* found_menu() const { return found_menu_; }

 private:
  void follow_url();
  void show_key_hint(const ServiceProfile* service);
  void on_found(const std::vector<FoundServer>& found);

  QLineEdit& key_entry_;
  QLineEdit& url_entry_;
  ModelField& model_field_;
  LocalFinder finder_;
  // The first profile of each entry of the list, "自定义" last (nullptr).
  std::vector<const ServiceProfile*> entries_;
  std::shared_ptr<QtRootWindow> poster_;
  std::optional<CancellationToken> detecting_;

  QComboBox* combo_ = nullptr;
  QLabel* key_hint_ = nullptr;
  QPushButton* detect_button_ = nullptr;
  QPointer<QMenu> found_menu_;
};

}  // namespace quorvel::gui
