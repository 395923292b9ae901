#include "gui/settings/permissions_window.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

#include "core/engine/agent_engine.h"
#include "core/permissions/permission_store.h"
#include "gui/dialogs/dialogs.h"
#include "gui/theme.h"
#include "gui/windows/window_parts.h"

namespace quorvel::gui {

namespace {

struct ModeChoice {
  PermissionMode mode;
  const char* label;
};

constexpr std::array<ModeChoice, 3> kModeChoices{{
    {PermissionMode::automatic, "自动执行"},
    {PermissionMode::dangerous, "危险操作前确认"},
    {PermissionMode::all, "全部确认"},
}};

struct SandboxChoice {
  SandboxLevel level;
  const char* label;
};

constexpr std::array<SandboxChoice, 3> kSandboxChoices{{
    {SandboxLevel::guard, "防护（隐藏本程序的设置和历史）"},
    {SandboxLevel::strict, "严格（只能写入工作区）"},
    {SandboxLevel::off, "关闭"},
}};

// The rule combo's entries in order; index 0 is "no rule of its own".
constexpr std::array<const char*, 4> kRuleLabels{"默认（跟随模式）", "允许", "询问", "拒绝"};
constexpr std::array<PermissionRule, 3> kRulesAfterDefault{PermissionRule::allow, PermissionRule::ask,
                                                           PermissionRule::deny};

int combo_index_of(const std::optional<PermissionRule>& rule) {
  if (!rule) return 0;
  const auto found = std::find(kRulesAfterDefault.begin(), kRulesAfterDefault.end(), *rule);
  return 1 + static_cast<int>(found - kRulesAfterDefault.begin());
}

enum Column { kToolColumn, kPluginColumn, kRuleColumn };

}  // namespace

std::vector<ToolListing> list_tools(const AgentEngine& engine) {
  std::vector<ToolListing> tools;
  for (const auto& [name, function] : engine.all_tools_map()) {
    tools.push_back({name, engine.tool_origins().of(name).plugin_name});
  }
  std::sort(tools.begin(), tools.end(),
            [](const ToolListing& a, const ToolListing& b) { return a.name < b.name; });
  return tools;
}

PermissionsWindow::PermissionsWindow(std::shared_ptr<PermissionStore> store, std::vector<ToolListing> tools,
                                     Dialogs& dialogs, QWidget* parent)
    : store_(std::move(store)), tools_(std::move(tools)), dialogs_(dialogs) {
  make_info_window(*this, parent, QString::fromUtf8(kPermissionsTitle), 560, 520);
  const QFont font = make_font(FontFamily::ui, 9);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(8);

  auto* mode_title = new QLabel(QStringLiteral("执行模式"), this);
  mode_title->setFont(make_font(FontFamily::ui, 10, true));
  column->addWidget(mode_title);
  auto* modes = new QHBoxLayout;
  mode_buttons_ = new QButtonGroup(this);
  for (std::size_t i = 0; i < kModeChoices.size(); ++i) {
    auto* button = new QRadioButton(QString::fromUtf8(kModeChoices[i].label), this);
    button->setFont(font);
    mode_buttons_->addButton(button, static_cast<int>(i));
    modes->addWidget(button);
  }
  modes->addStretch(1);
  column->addLayout(modes);
  connect(mode_buttons_, &QButtonGroup::idClicked, this,
          [this](int id) { set_mode(kModeChoices.at(static_cast<std::size_t>(id)).mode); });

  auto* sandbox_title = new QLabel(QStringLiteral("工具程序防护（命令、脚本和 MCP 服务器）"), this);
  sandbox_title->setFont(make_font(FontFamily::ui, 10, true));
  column->addWidget(sandbox_title);
  auto* levels = new QHBoxLayout;
  sandbox_buttons_ = new QButtonGroup(this);
  for (std::size_t i = 0; i < kSandboxChoices.size(); ++i) {
    auto* button = new QRadioButton(QString::fromUtf8(kSandboxChoices[i].label), this);
    button->setFont(font);
    sandbox_buttons_->addButton(button, static_cast<int>(i));
    levels->addWidget(button);
  }
  levels->addStretch(1);
  column->addLayout(levels);
  connect(sandbox_buttons_, &QButtonGroup::idClicked, this,
          [this](int id) { set_sandbox(kSandboxChoices.at(static_cast<std::size_t>(id)).level); });

  auto* rules_title = new QLabel(QStringLiteral("工具规则（单独设置的规则优先于模式）"), this);
  rules_title->setFont(make_font(FontFamily::ui, 10, true));
  column->addWidget(rules_title);
  table_ = new QTableWidget(static_cast<int>(tools_.size()), 3, this);
  table_->setHorizontalHeaderLabels({QStringLiteral("工具"), QStringLiteral("插件"), QStringLiteral("规则")});
  table_->verticalHeader()->hide();
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setFont(font);
  table_->horizontalHeader()->setSectionResizeMode(kToolColumn, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(kPluginColumn, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(kRuleColumn, QHeaderView::ResizeToContents);
  for (std::size_t row = 0; row < tools_.size(); ++row) {
    const ToolListing& tool = tools_[row];
    const int at = static_cast<int>(row);
    table_->setItem(at, kToolColumn, new QTableWidgetItem(QString::fromStdString(tool.name)));
    const QString plugin =
        tool.plugin_name.empty() ? QStringLiteral("内置") : QString::fromStdString(tool.plugin_name);
    table_->setItem(at, kPluginColumn, new QTableWidgetItem(plugin));
    auto* combo = new QComboBox(table_);
    for (const char* label : kRuleLabels) combo->addItem(QString::fromUtf8(label));
    connect(combo, &QComboBox::currentIndexChanged, this,
            [this, name = tool.name](int index) { set_rule(name, index); });
    table_->setCellWidget(at, kRuleColumn, combo);
  }
  column->addWidget(table_, 1);

  reset_button_ = make_flat_button(QStringLiteral("恢复默认"), colors::kAccent, font, 16, 6, this);
  connect(reset_button_, &QPushButton::clicked, this, [this] { restore_defaults(); });
  column->addWidget(reset_button_, 0, Qt::AlignRight);

  show_settings();
}

QComboBox* PermissionsWindow::rule_combo(const std::string& tool_name) const {
  for (std::size_t row = 0; row < tools_.size(); ++row) {
    if (tools_[row].name == tool_name) {
      return qobject_cast<QComboBox*>(table_->cellWidget(static_cast<int>(row), kRuleColumn));
    }
  }
  return nullptr;
}

void PermissionsWindow::restore_defaults() {
  if (!dialogs_.ask_yes_no(this, QStringLiteral("恢复默认"),
                           QStringLiteral("恢复为“自动执行”并清除所有工具的单独规则吗？"))) {
    return;
  }
  write([this] { store_->replace(PermissionSettings{}); });
}

void PermissionsWindow::set_mode(PermissionMode mode) {
  if (showing_) return;
  write([this, mode] {
    PermissionSettings settings = store_->settings();
    settings.mode = mode;
    store_->replace(settings);
  });
}

void PermissionsWindow::set_sandbox(SandboxLevel level) {
  if (showing_) return;
  write([this, level] {
    PermissionSettings settings = store_->settings();
    settings.sandbox = level;
    store_->replace(settings);
  });
}

void PermissionsWindow::set_rule(const std::string& tool_name, int combo_index) {
  if (showing_ || combo_index < 0) return;
  write([this, &tool_name, combo_index] {
    if (combo_index > 0) {
      store_->set_rule(tool_name, kRulesAfterDefault.at(static_cast<std::size_t>(combo_index - 1)));
      return;
    }
    PermissionSettings settings = store_->settings();
    settings.rules.erase(tool_name);
    store_->replace(settings);
  });
}

void PermissionsWindow::write(const std::function<void()>& change) {
  try {
    change();
  } catch (const std::exception& error) {
    dialogs_.error(this, QStringLiteral("保存失败"),
                   QStringLiteral("无法保存工具权限：%1").arg(QString::fromUtf8(error.what())));
  }
  show_settings();
}

void PermissionsWindow::show_settings() {
  showing_ = true;
  const PermissionSettings settings = store_->settings();
  for (std::size_t i = 0; i < kModeChoices.size(); ++i) {
    if (kModeChoices[i].mode == settings.mode) mode_buttons_->button(static_cast<int>(i))->setChecked(true);
  }
  for (std::size_t i = 0; i < kSandboxChoices.size(); ++i) {
    if (kSandboxChoices[i].level == settings.sandbox)
      sandbox_buttons_->button(static_cast<int>(i))->setChecked(true);
  }
  for (const ToolListing& tool : tools_) {
    const auto rule = settings.rules.find(tool.name);
    rule_combo(tool.name)->setCurrentIndex(
        combo_index_of(rule == settings.rules.end() ? std::nullopt : std::optional(rule->second)));
  }
  showing_ = false;
}

}  // namespace quorvel::gui
