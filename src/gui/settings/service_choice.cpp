#include "gui/settings/service_choice.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>
#include <exception>
#include <string_view>

#include "core/util/exit_joined_threads.h"
#include "gui/qt_root_window.h"
#include "gui/settings/model_field.h"
#include "gui/theme.h"

namespace quorvel::gui {

namespace {

constexpr const char* kDetect = "检测本地模型";
constexpr const char* kDetecting = "正在检测…";
// The list beside it already says that the server is local.
constexpr const char* kNoKeyNeeded = "无需 API Key";
constexpr const char* kKeyOptional = "本地服务可不填";
constexpr const char* kNoneFound = "未检测到本地模型服务，请确认 Ollama、LM Studio 或 llama.cpp 已启动";

// The first profile of each "服务商" entry, in the table's order.
std::vector<const ServiceProfile*> list_entries() {
  std::vector<const ServiceProfile*> entries;
  for (const ServiceProfile& profile : service_profiles()) {
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const ServiceProfile* entry) {
      return std::string_view(entry->preset) == profile.preset;
    });
    if (!listed) entries.push_back(&profile);
  }
  entries.push_back(nullptr);
  return entries;
}

// "127.0.0.1:11434" of "http://127.0.0.1:11434/v1/chat/completions".
QString host_and_port_of(const std::string& url) {
  QString shown = QString::fromStdString(url);
  shown.remove(QStringLiteral("http://"));
  return shown.section(QLatin1Char('/'), 0, 0);
}

bool offers(const ServiceProfile& service, const QString& model) {
  return std::any_of(service.models.begin(), service.models.end(),
                     [&](const char* offered) { return model == QLatin1String(offered); });
}

std::vector<std::string> models_of(const ServiceProfile& service) {
  return {service.models.begin(), service.models.end()};
}

}  // namespace

ServiceChoice::ServiceChoice(QLineEdit& key_entry, QLineEdit& url_entry, ModelField& model_field,
                             const QFont& font, LocalFinder finder, QWidget* parent)
    : QWidget(parent),
      key_entry_(key_entry),
      url_entry_(url_entry),
      model_field_(model_field),
      finder_(std::move(finder)),
      entries_(list_entries()),
      poster_(std::make_shared<QtRootWindow>(this, nullptr)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);

  combo_ = new QComboBox(this);
  combo_->setObjectName(QStringLiteral("serviceCombo"));
  combo_->setFont(font);
  for (const ServiceProfile* entry : entries_)
    combo_->addItem(QString::fromUtf8(entry != nullptr ? entry->preset : kCustomService));
  // Long enough for the longest name, no longer: the rest of the row is the hint's.
  combo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  connect(combo_, &QComboBox::activated, this, [this](int index) { choose(index); });
  row->addWidget(combo_);

  key_hint_ = new QLabel(this);
  key_hint_->setObjectName(QStringLiteral("keyHint"));
  key_hint_->setFont(font);
  key_hint_->setTextFormat(Qt::RichText);
  key_hint_->setOpenExternalLinks(true);
  key_hint_->setTextInteractionFlags(Qt::TextBrowserInteraction);
  row->addWidget(key_hint_, 1);

  if (finder_) {
    detect_button_ = new QPushButton(QString::fromUtf8(kDetect), this);
    detect_button_->setObjectName(QStringLiteral("detectLocal"));
    detect_button_->setFont(font);
    detect_button_->setCursor(Qt::PointingHandCursor);
    detect_button_->setFocusPolicy(Qt::NoFocus);
    detect_button_->setAutoDefault(false);
    connect(detect_button_, &QPushButton::clicked, this, [this] { detect_local_servers(); });
    row->addWidget(detect_button_);
  }

  connect(&url_entry_, &QLineEdit::textChanged, this, [this] { follow_url(); });
  follow_url();
}

ServiceChoice::~ServiceChoice() {
  // A detection still running ends at once and its finds are dropped.
  poster_->detach();
  if (detecting_) detecting_->cancel();
}

const ServiceProfile* ServiceChoice::current_service() const {
  return service_at(url_entry_.text().trimmed().toStdString());
}

void ServiceChoice::follow_url() {
  const ServiceProfile* service = current_service();
  int index = static_cast<int>(entries_.size()) - 1;
  for (std::size_t i = 0; service != nullptr && i + 1 < entries_.size(); ++i) {
    if (std::string_view(entries_[i]->preset) == service->preset) index = static_cast<int>(i);
  }
  {
    const QSignalBlocker quiet(combo_);
    combo_->setCurrentIndex(index);
  }
  show_key_hint(service);
}

void ServiceChoice::show_key_hint(const ServiceProfile* service) {
  const bool local = service != nullptr && !service->needs_key;
  key_entry_.setPlaceholderText(local ? QString::fromUtf8(kKeyOptional) : QString());
  if (local) {
    key_hint_->setText(QString::fromUtf8(kNoKeyNeeded));
    key_hint_->setToolTip({});
  } else if (service != nullptr && service->key_page != nullptr) {
    key_hint_->setText(QStringLiteral("<a href=\"%1\" style=\"color: %2;\">获取 API Key</a>")
                           .arg(QString::fromUtf8(service->key_page), QLatin1String(colors::kAccent)));
    key_hint_->setToolTip(QString::fromUtf8(service->key_page));
  } else {
    key_hint_->clear();
    key_hint_->setToolTip({});
  }
}

void ServiceChoice::choose(int index) {
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  const ServiceProfile* service = entries_[static_cast<std::size_t>(index)];
  if (service == nullptr) {
    // Any other service: its address is the user's to give.
    url_entry_.clear();
    url_entry_.setPlaceholderText(QStringLiteral("请输入完整的 API 地址"));
    url_entry_.setFocus();
    {
      const QSignalBlocker quiet(combo_);
      combo_->setCurrentIndex(index);
    }
    show_key_hint(nullptr);
    return;
  }
  url_entry_.setText(QString::fromUtf8(service->api_url));
  const QString typed = model_field_.entry()->text().trimmed();
  QString model;
  if (offers(*service, typed)) {
    model = typed;
  } else if (!service->models.empty()) {
    model = QString::fromUtf8(service->models.front());
  }
  model_field_.offer_models(models_of(*service), model);
  if (service->asks_url) {
    // Only the usual port is known: the server's own address is asked for.
    url_entry_.setFocus();
    url_entry_.selectAll();
  }
  if (!service->needs_key || !key_entry_.text().trimmed().isEmpty()) model_field_.fetch_models(true);
}

void ServiceChoice::detect_local_servers() {
  if (detecting_ || !finder_) return;
  detecting_.emplace();
  detect_button_->setEnabled(false);
  detect_button_->setText(QString::fromUtf8(kDetecting));
  run_joined_at_exit([poster = poster_, find = finder_, token = *detecting_, this] {
    std::vector<FoundServer> found;
    try {
      found = find(token);
    } catch (const std::exception&) {
      found.clear();
    }
    poster->after(0, [this, found = std::move(found)] { on_found(found); });
  });
}

void ServiceChoice::on_found(const std::vector<FoundServer>& found) {
  detecting_.reset();
  detect_button_->setEnabled(true);
  detect_button_->setText(QString::fromUtf8(kDetect));
  if (found_menu_) found_menu_->deleteLater();
  if (found.empty()) {
    model_field_.show_status(QString::fromUtf8(kNoneFound), ModelField::Tone::bad);
    return;
  }
  model_field_.show_status(QStringLiteral("检测到 %1 个本地服务，请选择模型").arg(found.size()),
                           ModelField::Tone::good);
  found_menu_ = new QMenu(this);
  found_menu_->setObjectName(QStringLiteral("localServers"));
  found_menu_->setFont(font());
  for (const FoundServer& server : found) {
    QAction* heading = found_menu_->addAction(QStringLiteral("%1  %2").arg(
        QString::fromUtf8(server.profile->preset), host_and_port_of(server.api_url)));
    heading->setEnabled(false);
    if (server.models.empty()) {
      QAction* bare = found_menu_->addAction(QStringLiteral("    （没有列出模型）"));
      connect(bare, &QAction::triggered, this, [this, server] { take_local(server, {}); });
    }
    for (const std::string& model : server.models) {
      QAction* pick = found_menu_->addAction(QStringLiteral("    ") + QString::fromStdString(model));
      connect(pick, &QAction::triggered, this,
              [this, server, name = QString::fromStdString(model)] { take_local(server, name); });
    }
  }
  found_menu_->popup(detect_button_->mapToGlobal(QPoint(0, detect_button_->height())));
}

void ServiceChoice::take_local(const FoundServer& server, const QString& model) {
  url_entry_.setText(QString::fromStdString(server.api_url));
  // The server was found where its kind listens, whatever the port says.
  for (std::size_t i = 0; i + 1 < entries_.size(); ++i) {
    if (std::string_view(entries_[i]->preset) == server.profile->preset) {
      const QSignalBlocker quiet(combo_);
      combo_->setCurrentIndex(static_cast<int>(i));
    }
  }
  show_key_hint(server.profile);
  model_field_.offer_models(server.models, model);
  model_field_.show_status(
      model.isEmpty()
          ? QStringLiteral("已选择 %1，请输入模型名称").arg(QString::fromUtf8(server.profile->preset))
          : QStringLiteral("已选择 %1 的模型 %2").arg(QString::fromUtf8(server.profile->preset), model),
      ModelField::Tone::good);
}

}  // namespace quorvel::gui
