#include "gui/chat_view/summary_card.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quorvel::gui {

namespace {

constexpr const char* kSummaryBackground = "#f7f7f2";
constexpr const char* kSummaryBorder = "#d9d9cf";
constexpr const char* kSummaryHeading = "#8a8a80";

}  // namespace

SummaryCard::SummaryCard(const Fonts& fonts, const std::string& heading, const std::string& summary,
                         QWidget* parent)
    : QFrame(parent) {
  setObjectName(QStringLiteral("summaryCard"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      QStringLiteral("QFrame#summaryCard { background: %1; border: 1px dashed %2; border-radius: 6px; }"
                     "QLabel#summaryHeading { color: %3; }")
          .arg(QLatin1String(kSummaryBackground), QLatin1String(kSummaryBorder),
               QLatin1String(kSummaryHeading)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 10);
  column->setSpacing(4);
  heading_ = new QLabel(QString::fromStdString(heading), this);
  heading_->setObjectName(QStringLiteral("summaryHeading"));
  heading_->setFont(fonts.time);
  heading_->setTextFormat(Qt::PlainText);
  heading_->setWordWrap(true);
  column->addWidget(heading_);
  text_ = new QLabel(QString::fromStdString(summary), this);
  text_->setObjectName(QStringLiteral("summaryText"));
  text_->setFont(fonts.chat);
  // The model's words, never markup of ours.
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(text_);
}

}  // namespace quorvel::gui
