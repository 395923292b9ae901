// Apart from the .docx reader: running a program under the guard needs most of the platform, which
// the .docx reader and its fuzz target do without.
#include <exception>
#include <optional>
#include <string>

#include "core/engine/document_text.h"
#include "core/permissions/tool_guard_plan.h"
#include "core/platform/process.h"
#include "core/util/utf8.h"

namespace quorvel {

DocumentText pdf_text(const std::filesystem::path& pdf, const std::filesystem::path& workspace) {
  const std::optional<std::filesystem::path> program = find_on_path("pdftotext");
  if (!program)
    return DocumentText::failed("未能提取 PDF 文本：未安装 pdftotext（Debian 软件包 poppler-utils）");
  try {
    // "-" writes the text to standard output: the program needs no place to write, only the file.
    const GuardedCommand command = guard_tool_command(
        {program->native(), "-enc", "UTF-8", "-q", pdf.native(), "-"}, workspace, workspace);
    ProcessRequest request{command.argv, workspace, kPdfTextTimeout};
    request.output_limit = kMaxDocumentText;
    request.landlock = command.landlock;
    ProcessResult result = run_process(request);
    if (result.timed_out)
      return DocumentText::failed("未能提取 PDF 文本：pdftotext 超过 " +
                                  std::to_string(kPdfTextTimeout.count()) + " 秒未完成");
    if (result.returncode() != 0) {
      std::string reason(utf8::first_code_points(utf8::sanitized(result.err), 200));
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
      return DocumentText::failed(
          "未能提取 PDF 文本：" +
          (reason.empty() ? "pdftotext 退出码 " + std::to_string(result.returncode()) : reason));
    }
    if (is_blank_text(result.out))
      return DocumentText::failed("未能提取 PDF 文本：文件中没有可提取的文字（可能是扫描的图片）");
    return DocumentText::with_text(std::move(result.out));
  } catch (const std::exception& error) {
    return DocumentText::failed(std::string("未能提取 PDF 文本：") + error.what());
  }
}

}  // namespace quorvel
