#pragma once

#include <QString>
#include <memory>

class QTranslator;

namespace quorvel::gui {

// Qt's own texts — the standard buttons of message boxes, the context menus of text fields, the file
// dialog — in Chinese, from the toolkit's qtbase_zh_CN catalogue, for as long as this object lives.
class QtChineseTexts {
 public:
  QtChineseTexts();
  ~QtChineseTexts();
  QtChineseTexts(const QtChineseTexts&) = delete;
  QtChineseTexts& operator=(const QtChineseTexts&) = delete;

  bool loaded() const { return installed_; }
  // Why the catalogue is missing (Chinese, naming the directory searched); empty when it is loaded.
  QString problem() const;

 private:
  std::unique_ptr<QTranslator> translator_;
  bool installed_ = false;
};

}  // namespace quorvel::gui
