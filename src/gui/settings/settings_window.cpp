#include "gui/settings/settings_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/util/unicode_strip.h"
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
             "QPushButton#saveButton:pressed { background: %2; }")
      .arg(QLatin1String(colors::kAccent), QLatin1String(colors::kAccentHover));
}

std::string stripped(const QLineEdit* entry) {
  return std::string(unicode_strip(entry->text().toStdString()));
}

}  // namespace

SettingsWindow::SettingsWindow(const ApiSettings& current, SaveHandler on_save, QWidget* main_window)
    : QDialog(main_window), on_save_(std::move(on_save)) {
  setWindowTitle(QString::fromUtf8(kSettingsTitle));
  setFixedSize(450, 350);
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
  const auto add_field = [&](const char* label_text, const char* object_name, const std::string& value) {
    auto* label = new QLabel(QString::fromUtf8(label_text), content);
    label->setFont(font);
    label->setAttribute(Qt::WA_StyledBackground);
    column->addWidget(label, 0, Qt::AlignLeft);
    column->addSpacing(5);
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
  url_entry_ = add_field("API URL", "urlEntry", current.api_url);
  model_entry_ = add_field("Model", "modelEntry", current.model_name);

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
}

void SettingsWindow::save() {
  if (on_save_({stripped(key_entry_), stripped(url_entry_), stripped(model_entry_)})) accept();
}

}  // namespace quorvel::gui
