#include "gui/settings/settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/settings/endpoint_entries.h"
#include "gui/settings/model_field.h"
#include "gui/settings/service_choice.h"
#include "gui/startup/window_metrics.h"
#include "gui/theme.h"

namespace quorvel::gui {

namespace {

constexpr int kEntryWidthChars = 40;

QString style_sheet() {
  return QStringLiteral(
             "SettingsWindow, QWidget#settingsContent { background: white; }"
             "QLabel { color: #333; background: white; }"
             "QLineEdit { color: #000000; background: #ffffff; border: 1px solid #ddd; padding: 1px; }"
             "QLineEdit:focus { border-color: %1; }"
             "QLineEdit { lineedit-password-character: 42; }"
             "QPushButton#saveButton { color: white; background: %1; border: none; padding: 8px 20px; }"
             "QPushButton#saveButton:pressed { background: %2; }"
             "QComboBox#serviceCombo { color: #000000; background: #ffffff; border: 1px solid #ddd; padding: "
             "1px 4px; }"
             "QComboBox#serviceCombo:focus { border-color: %1; }"
             "QPushButton#detectLocal { color: #666666; background: #ffffff; border: 1px solid #ddd; "
             "padding: 3px 10px; }"
             "QPushButton#detectLocal:pressed { color: #333333; background: #f0f0f0; }"
             "QPushButton#detectLocal:disabled { color: #b2b2b2; }")
             .arg(QLatin1String(colors::kAccent), QLatin1String(colors::kAccentHover)) +
         model_field_style_sheet("#ddd");
}

}  // namespace

SettingsWindow::SettingsWindow(const ModelEndpoint& current, SaveHandler on_save, QWidget* main_window,
                               ModelCatalog catalog, KeyringChoice keyring)
    : QDialog(main_window), on_save_(std::move(on_save)) {
  setWindowTitle(QString::fromUtf8(kSettingsTitle));
  setModal(true);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(style_sheet());

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget(this);
  content->setObjectName(QStringLiteral("settingsContent"));
  content->setAttribute(Qt::WA_StyledBackground);
  outer->addWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(30, 30, 30, 30);
  column->setSpacing(0);

  const QFont font = make_font(FontFamily::ui, 9);
  const auto add_label = [&](const char* label_text) {
    auto* label = new QLabel(QString::fromUtf8(label_text), content);
    label->setFont(font);
    label->setAttribute(Qt::WA_StyledBackground);
    column->addWidget(label, 0, Qt::AlignLeft);
    column->addSpacing(5);
  };
  const auto add_field = [&](const char* label_text, const char* object_name, const std::string& value) {
    add_label(label_text);
    auto* entry = new QLineEdit(QString::fromStdString(value), content);
    entry->setObjectName(QLatin1String(object_name));
    entry->setFont(font);
    entry->setMinimumWidth(width_in_chars(font, kEntryWidthChars));
    column->addWidget(entry);
    column->addSpacing(15);
    return entry;
  };
  key_entry_ = add_field("API Key", "keyEntry", current.api_key);
  key_entry_->setEchoMode(QLineEdit::Password);
  if (keyring.offered) {
    keyring_box_ = new QCheckBox(QStringLiteral("保存到系统钥匙串"), content);
    keyring_box_->setObjectName(QStringLiteral("keyringBox"));
    keyring_box_->setFont(font);
    keyring_box_->setToolTip(
        QStringLiteral("API Key 不写入 config.json，而是保存在系统钥匙串（Secret Service）中"));
    keyring_box_->setChecked(keyring.chosen);
    column->addWidget(keyring_box_, 0, Qt::AlignLeft);
    column->addSpacing(15);
  }
  url_entry_ = add_field("API URL", "urlEntry", current.api_url);
  add_label("Model");
  ServiceChoice::LocalFinder find_local = catalog.find_local;
  model_field_ = new ModelField(
      QString::fromStdString(current.model_name), font,
      [this] { return entered_endpoint(*key_entry_, *url_entry_, *model_field_->entry()); },
      std::move(catalog), content);
  model_field_->setMinimumWidth(width_in_chars(font, kEntryWidthChars));
  column->addWidget(model_field_);

  // The service comes first: it fills the URL and says where the key is made.
  auto* service_label = new QLabel(QStringLiteral("服务商"), content);
  service_label->setFont(font);
  service_label->setAttribute(Qt::WA_StyledBackground);
  service_choice_ =
      new ServiceChoice(*key_entry_, *url_entry_, *model_field_, font, std::move(find_local), content);
  column->insertSpacing(0, 15);
  column->insertWidget(0, service_choice_);
  column->insertSpacing(0, 5);
  column->insertWidget(0, service_label, 0, Qt::AlignLeft);
  // Tab goes down the window as it reads: the service, then the key.
  QWidget::setTabOrder(service_choice_->combo(), key_entry_);

  save_button_ = new QPushButton(QStringLiteral("保存并重启引擎"), content);
  save_button_->setObjectName(QStringLiteral("saveButton"));
  save_button_->setFont(make_font(FontFamily::ui, 10, true));
  save_button_->setCursor(Qt::PointingHandCursor);
  save_button_->setAutoDefault(false);
  connect(save_button_, &QPushButton::clicked, this, [this] { save(); });
  column->addSpacing(20);
  column->addWidget(save_button_, 0, Qt::AlignHCenter);
  column->addSpacing(20);
  column->addStretch(1);
  fix_size_fitting_contents(*this, QSize(450, 350));
}

QLineEdit* SettingsWindow::model_entry() const {
  return model_field_->entry();
}

void SettingsWindow::save() {
  const bool in_keyring = keyring_box_ != nullptr && keyring_box_->isChecked();
  if (on_save_(entered_endpoint(*key_entry_, *url_entry_, *model_field_->entry()), in_keyring)) accept();
}

}  // namespace quorvel::gui
