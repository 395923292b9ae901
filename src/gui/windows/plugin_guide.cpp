#include "gui/windows/plugin_guide.h"

#include <QString>
#include <exception>
#include <system_error>

#include "gui/dialogs/dialogs.h"

namespace quorvel::gui {

void open_plugin_guide(QWidget* parent, Dialogs& dialogs, const std::filesystem::path& guide_file,
                       const UrlOpener& open_url, const LogCallback& log) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(guide_file, error);
  const std::filesystem::path& shown = error ? guide_file : absolute;
  if (!std::filesystem::exists(shown, error)) {
    dialogs.information(parent, QStringLiteral("提示"),
                        QStringLiteral("文档文件不存在：%1\n请查看 docs/plugin-development.md")
                            .arg(QString::fromStdString(shown.string())));
    return;
  }
  try {
    open_url("file://" + shown.string());
  } catch (const std::exception& failure) {
    if (log) log(std::string("打开插件开发文档失败: ") + failure.what(), level::kError);
  }
}

}  // namespace quorvel::gui
