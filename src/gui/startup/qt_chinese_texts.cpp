#include "gui/startup/qt_chinese_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace quorvel::gui {

namespace {

QString catalogue_directory() {
  return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

}  // namespace

QtChineseTexts::QtChineseTexts() : translator_(std::make_unique<QTranslator>()) {
  if (translator_->load(QStringLiteral("qtbase_zh_CN"), catalogue_directory()))
    installed_ = QCoreApplication::installTranslator(translator_.get());
}

QtChineseTexts::~QtChineseTexts() {
  if (installed_) QCoreApplication::removeTranslator(translator_.get());
}

QString QtChineseTexts::problem() const {
  if (installed_) return {};
  return QStringLiteral(
             "⚠️ 未能加载 Qt 的中文翻译 (%1 中的 "
             "qtbase_zh_CN.qm)，部分按钮和菜单将显示英文")
      .arg(catalogue_directory());
}

}  // namespace quorvel::gui
