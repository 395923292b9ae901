#include "gui/settings/model_field.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "core/util/exit_joined_threads.h"
#include "gui/qt_root_window.h"
#include "gui/theme.h"

namespace quorvel::gui {

namespace {

constexpr const char* kFetching = "正在获取模型列表…";
constexpr const char* kTesting = "正在测试连接…";
constexpr const char* kNoUrl = "请先填写 API URL";
constexpr const char* kNoModelsListed = "服务没有列出任何模型，请直接输入模型名称";

// Opening the list is what asks for the models: the list then shows what the service offers for the
// key and URL typed at that moment.
class ModelCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<bool()> before_popup;  // true: the list opens once the models have come

  void showPopup() override {
    if (before_popup && before_popup()) return;
    QComboBox::showPopup();
  }
};

}  // namespace

QString model_field_style_sheet(const char* ring_colour) {
  return QStringLiteral(
             "QComboBox#modelCombo { color: #000000; background: #ffffff; border: 1px solid %1; padding: 1px "
             "4px; }"
             "QComboBox#modelCombo:focus { border-color: %2; }"
             "QComboBox#modelCombo QLineEdit { border: none; padding: 0; background: transparent; }"
             "QToolButton#refreshModels { background: #ffffff; border: 1px solid %1; padding: 1px 4px; }"
             "QToolButton#refreshModels:pressed { background: #f0f0f0; }"
             "QPushButton#testConnection { color: #666666; background: #ffffff; border: 1px solid %1;"
             "  padding: 3px 10px; }"
             "QPushButton#testConnection:pressed { color: #333333; background: #f0f0f0; }"
             "QPushButton#testConnection:disabled { color: #b2b2b2; }")
      .arg(QLatin1String(ring_colour), QLatin1String(colors::kAccent));
}

ModelField::ModelField(const QString& model, const QFont& font, EnteredEndpoint entered, ModelCatalog catalog,
                       QWidget* parent)
    : QWidget(parent),
      entered_(std::move(entered)),
      catalog_(std::move(catalog)),
      poster_(std::make_shared<QtRootWindow>(this, nullptr)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* list_row = new QHBoxLayout;
  list_row->setSpacing(4);
  auto* combo = new ModelCombo(this);
  combo->setObjectName(QStringLiteral("modelCombo"));
  combo->setEditable(true);
  // A typed name is the choice; it is not added to the service's list.
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setFont(font);
  combo->lineEdit()->setObjectName(QStringLiteral("modelEntry"));
  combo->lineEdit()->setPlaceholderText(QStringLiteral("输入或选择模型名称"));
  combo->setEditText(model);
  combo->before_popup = [this] {
    if (!fetch_models(false)) return false;
    show_list_when_fetched_ = true;
    return combo_->count() == 0;
  };
  combo_ = combo;
  list_row->addWidget(combo_, 1);

  refresh_button_ = new QToolButton(this);
  refresh_button_->setObjectName(QStringLiteral("refreshModels"));
  refresh_button_->setText(QStringLiteral("🔄"));
  refresh_button_->setFont(make_font(FontFamily::emoji, 10));
  refresh_button_->setToolTip(QStringLiteral("从服务获取模型列表"));
  refresh_button_->setCursor(Qt::PointingHandCursor);
  refresh_button_->setFocusPolicy(Qt::NoFocus);
  // Square, as high as the list beside it.
  const int side = combo_->sizeHint().height();
  refresh_button_->setFixedSize(side, side);
  connect(refresh_button_, &QToolButton::clicked, this, [this] { fetch_models(true); });
  list_row->addWidget(refresh_button_);
  column->addLayout(list_row);

  auto* check_row = new QHBoxLayout;
  check_row->setSpacing(8);
  test_button_ = new QPushButton(QStringLiteral("测试连接"), this);
  test_button_->setObjectName(QStringLiteral("testConnection"));
  test_button_->setFont(font);
  test_button_->setCursor(Qt::PointingHandCursor);
  test_button_->setFocusPolicy(Qt::NoFocus);
  test_button_->setAutoDefault(false);
  connect(test_button_, &QPushButton::clicked, this, [this] { test_connection(); });
  check_row->addWidget(test_button_, 0, Qt::AlignTop);
  status_label_ = new QLabel(this);
  status_label_->setObjectName(QStringLiteral("endpointStatus"));
  status_label_->setFont(font);
  status_label_->setWordWrap(true);
  status_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Room for a service's message over two lines, kept from the start so that the window never
  // jumps when the outcome arrives.
  status_label_->setMinimumHeight(2 * status_label_->fontMetrics().lineSpacing());
  status_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  check_row->addWidget(status_label_, 1);
  column->addLayout(check_row);
}

ModelField::~ModelField() {
  // Requests still running end at once and their results are dropped.
  poster_->detach();
  if (listing_) listing_->cancel();
  if (checking_) checking_->cancel();
}

QLineEdit* ModelField::entry() const {
  return combo_->lineEdit();
}

bool ModelField::still_typed(const ModelEndpoint& asked) const {
  const ModelEndpoint now = entered_();
  return now.api_url == asked.api_url && now.api_key == asked.api_key;
}

bool ModelField::fetch_models(bool force) {
  if (listing_) return false;
  const ModelEndpoint asked = entered_();
  if (asked.api_url.empty()) {
    show_status(QString::fromUtf8(kNoUrl), Tone::bad);
    return false;
  }
  if (!force && listed_for_ && listed_for_->api_url == asked.api_url && listed_for_->api_key == asked.api_key)
    return false;
  listing_.emplace();
  refresh_button_->setEnabled(false);
  show_status(QString::fromUtf8(kFetching), Tone::neutral);
  run_joined_at_exit([poster = poster_, list = catalog_.list, asked, token = *listing_, this] {
    ModelList result;
    try {
      result = list(asked, token);
    } catch (const std::exception& error) {
      result.error = std::string("获取模型列表失败: ") + error.what();
    }
    poster->after(0, [this, asked, result = std::move(result)] { on_models(asked, result); });
  });
  return true;
}

void ModelField::on_models(const ModelEndpoint& asked, const ModelList& result) {
  listing_.reset();
  refresh_button_->setEnabled(true);
  const bool open_list = std::exchange(show_list_when_fetched_, false);
  if (!still_typed(asked)) {
    // The key or URL changed while the service was asked: its list is not the one for what is typed.
    show_status({}, Tone::neutral);
    return;
  }
  if (!result.error.empty()) {
    show_status(QString::fromStdString(result.error), Tone::bad);
    return;
  }
  QString typed = combo_->currentText();
  combo_->clear();
  for (const std::string& model : result.models) combo_->addItem(QString::fromStdString(model));
  // A field left empty (a local server just picked) takes the first model the service serves.
  if (typed.trimmed().isEmpty() && !result.models.empty())
    typed = QString::fromStdString(result.models.front());
  combo_->setEditText(typed);
  listed_for_ = Listed{asked.api_url, asked.api_key};
  if (result.models.empty()) {
    show_status(QString::fromUtf8(kNoModelsListed), Tone::neutral);
    return;
  }
  show_status(QStringLiteral("已获取 %1 个模型").arg(result.models.size()), Tone::good);
  if (open_list && combo_->isVisible()) combo_->showPopup();
}

void ModelField::offer_models(const std::vector<std::string>& models, const QString& model) {
  combo_->clear();
  for (const std::string& offered : models) combo_->addItem(QString::fromStdString(offered));
  combo_->setEditText(model);
  // Opening the list still asks the service for its own.
  listed_for_.reset();
}

void ModelField::test_connection() {
  if (checking_) return;
  const ModelEndpoint asked = entered_();
  if (asked.api_url.empty()) {
    show_status(QString::fromUtf8(kNoUrl), Tone::bad);
    return;
  }
  checking_.emplace();
  test_button_->setEnabled(false);
  show_status(QString::fromUtf8(kTesting), Tone::neutral);
  run_joined_at_exit([poster = poster_, check = catalog_.check, asked, token = *checking_, this] {
    ConnectionCheck result;
    try {
      result = check(asked, token);
    } catch (const std::exception& error) {
      result = {ConnectionCheck::Verdict::other, std::string("❌ 测试连接失败: ") + error.what()};
    }
    poster->after(0, [this, result = std::move(result)] { on_check(result); });
  });
}

void ModelField::on_check(const ConnectionCheck& result) {
  checking_.reset();
  test_button_->setEnabled(true);
  show_status(QString::fromStdString(result.message),
              result.verdict == ConnectionCheck::Verdict::works ? Tone::good : Tone::bad);
}

void ModelField::show_status(const QString& text, Tone tone) {
  const char* colour = tone == Tone::good ? colors::kAccent : tone == Tone::bad ? "#ff4444" : "#888888";
  // The window's sheet colours every label; the label's own sheet comes before it.
  status_label_->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
  status_label_->setText(text);
  // A longer message than the line holds is read whole under the pointer.
  status_label_->setToolTip(text);
}

}  // namespace quorvel::gui
