#include "gui/settings/endpoint_entries.h"

#include <QLineEdit>
#include <string>

#include "core/util/unicode_strip.h"

namespace quorvel::gui {

namespace {

std::string stripped(const QLineEdit& entry) {
  return std::string(unicode_strip(entry.text().toStdString()));
}

}  // namespace

ModelEndpoint entered_endpoint(const QLineEdit& key, const QLineEdit& url, const QLineEdit& model) {
  return {stripped(key), stripped(url), stripped(model)};
}

QString keyring_refusal_text(const std::string& problem) {
  return QStringLiteral("无法保存到系统钥匙串：%1\nAPI Key 已保存到 config.json。")
      .arg(QString::fromStdString(problem));
}

}  // namespace quorvel::gui
