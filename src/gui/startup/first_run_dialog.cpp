#include "gui/startup/first_run_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>
#include <initializer_list>

#include "core/util/unicode_strip.h"
#include "gui/settings/endpoint_entries.h"
#include "gui/settings/service_choice.h"
#include "gui/startup/centring.h"
#include "gui/startup/gate_button.h"
#include "gui/startup/local_loop.h"
#include "gui/startup/window_metrics.h"
#include "gui/theme.h"

namespace quorvel::gui {

namespace {

constexpr const char* kHeading = "⚙\uFE0F 配置 API";
constexpr const char* kWarningTitle = "警告";
constexpr const char* kMissingKey = "请输入 API Key!";
constexpr const char* kQuitTitle = "退出";
constexpr const char* kQuitQuestion = "未配置 API Key，程序将退出。\n确定要退出吗？";
constexpr const char* kErrorTitle = "错误";
constexpr const char* kKeyringChoice = "保存到系统钥匙串";
constexpr const char* kKeyringTip = "API Key 不写入 config.json，而是保存在系统钥匙串（Secret Service）中";
constexpr int kEntryWidthChars = 45;
constexpr int kButtonWidthChars = 12;

QString style_sheet() {
  return QStringLiteral(
             "QComboBox#serviceCombo { color: #000000; background: #ffffff; border: 1px solid #e7e7e7; "
             "padding: 1px 4px; }"
             "QComboBox#serviceCombo:focus { border-color: #07c160; }"
             "FirstRunDialog, QWidget#firstRunContent, QWidget#buttonStrip { background: #fafafa; }"
             "QLabel { color: #333333; background: #fafafa; }"
             "QLineEdit { color: #000000; background: #ffffff; border: 1px solid #e7e7e7; padding: 5px 1px; }"
             "QLineEdit:focus { border-color: #07c160; }"
             "QLineEdit { lineedit-password-character: 42; }"
             "QPushButton#confirmButton { color: white; background: #07c160; border: none; padding: 8px 0; }"
             "QPushButton#confirmButton:pressed { background: #06ad56; }"
             "QPushButton#cancelButton { color: #666666; background: #ffffff; border: 1px solid #e7e7e7; "
             "padding: "
             "8px 0; }"
             "QPushButton#cancelButton:pressed { color: #333333; background: #f0f0f0; }") +
         model_field_style_sheet("#e7e7e7");
}

QLineEdit* make_entry(const char* object_name, const QString& text, const QFont& font, QWidget* parent) {
  auto* entry = new QLineEdit(text, parent);
  entry->setObjectName(QLatin1String(object_name));
  entry->setFont(font);
  entry->setFixedWidth(width_in_chars(font, kEntryWidthChars));
  return entry;
}

QPushButton* make_button(const char* object_name, const QString& text, const QFont& font, QWidget* parent) {
  QPushButton* button = make_gate_button(object_name, text, font, parent);
  button->setFixedWidth(width_in_chars(font, kButtonWidthChars));
  return button;
}

}  // namespace

ModelEndpoint saved_endpoint(ModelEndpoint startup, const std::filesystem::path& config_file) {
  load_config(config_file, startup);
  return startup;
}

FirstRunDialog::FirstRunDialog(const ModelEndpoint& shown, std::shared_ptr<Dialogs> dialogs,
                               std::filesystem::path config_file, ModelCatalog catalog,
                               std::shared_ptr<KeyStore> key_store)
    : config_file_(std::move(config_file)),
      dialogs_(dialogs ? std::move(dialogs) : std::make_shared<MessageBoxDialogs>()),
      key_store_(std::move(key_store)) {
  setWindowTitle(QString::fromUtf8(kFirstRunTitle));
  setModal(true);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(style_sheet());
  build_contents(shown, std::move(catalog));
  fix_size_fitting_contents(*this, QSize(450, 350));
  key_entry_->setFocus();
}

void FirstRunDialog::build_contents(const ModelEndpoint& shown, ModelCatalog catalog) {
  const ContentColumn area = add_content_column(*this, "firstRunContent", 30);
  QWidget* content = area.content;
  QVBoxLayout* column = area.column;
  column->addWidget(
      make_gate_label(QString::fromUtf8(kHeading), make_font(FontFamily::ui, 16, true), content), 0,
      Qt::AlignHCenter);
  column->addSpacing(20);

  const QFont label_font = make_font(FontFamily::ui, 10);
  const auto add_field = [&](const char* label, QWidget* field, QLineEdit* entry, int gap_below) {
    column->addWidget(make_gate_label(QString::fromUtf8(label), label_font, content), 0, Qt::AlignLeft);
    column->addSpacing(5);
    column->addWidget(field, 0, Qt::AlignHCenter);
    column->addSpacing(gap_below);
    connect(entry, &QLineEdit::returnPressed, this, [this] { confirm(); });
  };
  key_entry_ = make_entry("keyEntry", QString(), make_font(FontFamily::ui, 10), content);
  key_entry_->setEchoMode(QLineEdit::Password);
  add_field("API Key:", key_entry_, key_entry_, key_store_ ? 6 : 15);
  if (key_store_) {
    keyring_box_ = new QCheckBox(QString::fromUtf8(kKeyringChoice), content);
    keyring_box_->setObjectName(QStringLiteral("keyringBox"));
    keyring_box_->setFont(make_font(FontFamily::ui, 9));
    keyring_box_->setToolTip(QString::fromUtf8(kKeyringTip));
    column->addWidget(keyring_box_, 0, Qt::AlignLeft);
    column->addSpacing(12);
  }
  url_entry_ =
      make_entry("urlEntry", QString::fromStdString(shown.api_url), make_font(FontFamily::ui, 9), content);
  add_field("API URL:", url_entry_, url_entry_, 15);
  const QFont model_font = make_font(FontFamily::ui, 9);
  model_field_ = new ModelField(
      QString::fromStdString(shown.model_name), model_font, [this] { return entries(); }, std::move(catalog),
      content);
  model_field_->setFixedWidth(width_in_chars(model_font, kEntryWidthChars));
  add_field("模型名称:", model_field_, model_field_->entry(), 20);

  // The service comes first, under the heading: it fills the URL and says where the key is made.
  // Local servers are looked for in the settings window.
  service_choice_ = new ServiceChoice(*key_entry_, *url_entry_, *model_field_, model_font, {}, content);
  service_choice_->setFixedWidth(width_in_chars(model_font, kEntryWidthChars));
  column->insertSpacing(2, 15);
  column->insertWidget(2, service_choice_, 0, Qt::AlignHCenter);
  column->insertSpacing(2, 5);
  column->insertWidget(2, make_gate_label(QStringLiteral("服务商:"), label_font, content), 0, Qt::AlignLeft);

  QWidget* strip = make_styled_area("buttonStrip", content);
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  confirm_button_ =
      make_button("confirmButton", QStringLiteral("确定"), make_font(FontFamily::ui, 10, true), strip);
  connect(confirm_button_, &QPushButton::clicked, this, [this] { confirm(); });
  row->addWidget(confirm_button_);
  cancel_button_ = make_button("cancelButton", QStringLiteral("取消"), make_font(FontFamily::ui, 10), strip);
  connect(cancel_button_, &QPushButton::clicked, this, [this] { reject(); });
  row->addWidget(cancel_button_);
  column->addSpacing(10);
  column->addWidget(strip, 0, Qt::AlignHCenter);
  column->addStretch(1);

  // Tab goes down the window as it reads, whatever order the parts were made in.
  QWidget* previous = service_choice_->combo();
  const std::initializer_list<QWidget*> reading_order = {key_entry_,
                                                         keyring_box_,
                                                         url_entry_,
                                                         model_field_->combo(),
                                                         model_field_->refresh_button(),
                                                         model_field_->test_button(),
                                                         confirm_button_,
                                                         cancel_button_};
  for (QWidget* next : reading_order) {
    if (next == nullptr) continue;
    QWidget::setTabOrder(previous, next);
    previous = next;
  }
}

void FirstRunDialog::open_centred() {
  gui::open_centred(*this, *key_entry_);
}

std::optional<ModelEndpoint> FirstRunDialog::run() {
  const KeepApplicationRunning keep_running;
  centre_on_screen(*this);
  key_entry_->setFocus();
  exec();
  if (!confirmed_) return std::nullopt;
  return entries();
}

void FirstRunDialog::confirm() {
  // A server on this machine takes no key.
  if (unicode_strip(key_entry_->text().toStdString()).empty() && needs_key_at(entries().api_url)) {
    dialogs_->warning(this, QString::fromUtf8(kWarningTitle), QString::fromUtf8(kMissingKey));
    return;
  }
  save_entries();
  confirmed_ = true;
  accept();
}

void FirstRunDialog::save_entries() {
  try {
    const KeyPlacement placement{keyring_box_ != nullptr && keyring_box_->isChecked(), false};
    const KeySaved saved = save_config_with_key(config_file_, {entries(), load_plugin_config(config_file_)},
                                                key_store_.get(), placement);
    if (!saved.keyring_problem.empty()) {
      dialogs_->warning(this, QString::fromUtf8(kWarningTitle), keyring_refusal_text(saved.keyring_problem));
    }
  } catch (const std::exception& error) {
    dialogs_->error(this, QString::fromUtf8(kErrorTitle),
                    QStringLiteral("保存配置失败:\n%1\n本次运行仍使用输入的设置，下次启动时需要重新输入。")
                        .arg(QString::fromUtf8(error.what())));
  }
}

void FirstRunDialog::reject() {
  if (!dialogs_->ask_ok_cancel(this, QString::fromUtf8(kQuitTitle), QString::fromUtf8(kQuitQuestion))) return;
  QDialog::reject();
}

QLineEdit* FirstRunDialog::model_entry() const {
  return model_field_->entry();
}

ModelEndpoint FirstRunDialog::entries() const {
  return entered_endpoint(*key_entry_, *url_entry_, *model_field_->entry());
}

std::optional<ModelEndpoint> show_first_run_dialog(const ModelEndpoint& shown,
                                                   const std::filesystem::path& config_file,
                                                   std::shared_ptr<Dialogs> dialogs,
                                                   std::shared_ptr<KeyStore> key_store) {
  FirstRunDialog dialog(shown, std::move(dialogs), config_file, {}, std::move(key_store));
  return dialog.run();
}

}  // namespace quorvel::gui
