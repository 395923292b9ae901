#include "plugins/builtin/page_screenshot.h"

namespace quorvel {

std::string take_page_screenshot(const std::string& /*url*/, const std::string& /*file_path*/,
                                 std::int64_t /*wait_seconds*/, const LogCallback& /*log*/) {
  return "❌ 截图失败: 尚未实现";
}

}  // namespace quorvel
