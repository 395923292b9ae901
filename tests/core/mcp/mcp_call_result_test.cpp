#include "core/mcp/mcp_call_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::read_bytes;

namespace fs = std::filesystem;
using testing::TempDir;

// The eight bytes that open every PNG file.
const char* const kPngBase64 = "iVBORw0KGgo=";
// The Base64 text has 12 characters with one padding sign, so it decodes to 12 / 4 * 3 - 1 = 8
// bytes.
const std::string kPngBytes("\x89PNG\r\n\x1a\n", 8);

// Sorted because directory_iterator promises no order. The saving test relies on this: the image
// saved first must also sort first by name.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(McpResultText, IsWhatTheModelReads) {
  struct Case {
    const char* name;
    std::string result;
    std::string text;
  };
  // Items are joined with one line break, so an empty text between two others leaves a blank line,
  // while an empty text alone counts as no content. The audio case has 2048 Base64 characters,
  // which give 2048 / 4 * 3 = 1536 bytes, shown as 1.5 KB. Base64 is read strictly: a missing
  // padding sign or a space inside makes the data invalid. Structured content is printed only when
  // no text item is present; a resource link does not count as text.
  const Case cases[] = {
      {"text items joined", R"({"content": [{"type": "text", "text": "第一行"}, {"type": "text", "text": ""},
         {"type": "text", "text": "third"}]})",
       "第一行\n\nthird"},
      {"an error", R"({"content": [{"type": "text", "text": "Access denied: /etc"}], "isError": true})",
       "❌ Access denied: /etc"},
      {"an error without words", R"({"content": [], "isError": true})", "❌ 工具调用失败，服务器没有说明原因"},
      {"nothing", R"({"content": []})", "✅ 工具已执行，没有返回内容"},
      {"an empty text", R"({"content": [{"type": "text", "text": ""}]})", "✅ 工具已执行，没有返回内容"},
      {"not even an object", R"([1, 2])", "✅ 工具已执行，没有返回内容"},
      {"an image, not saved",
       R"({"content": [{"type": "image", "data": "iVBORw0KGgo=", "mimeType": "image/png"}]})",
       "[图片 image/png，8 字节]"},
      {"1536 bytes of audio",
       R"({"content": [{"type": "audio", "mimeType": "audio/wav", "data": ")" + std::string(2048, 'A') +
           "\"}]}",
       "[音频 audio/wav，1.5 KB]"},
      {"not base64", R"({"content": [{"type": "image", "data": "iVBORw0KGgo", "mimeType": "image/png"},
         {"type": "image", "data": "iVBO Rw0K", "mimeType": "image/png"}]})",
       "[图片 image/png，数据不是有效的 base64，已忽略]\n[图片 image/png，数据不是有效的 base64，已忽略]"},
      {"an image without its type", R"({"content": [{"type": "image", "data": ""}]})",
       "[图片 未知类型，0 字节]"},
      {"an embedded text resource", R"({"content": [{"type": "resource", "resource":
         {"uri": "file:///notes/待办.md", "mimeType": "text/markdown", "text": "# 待办\n- 买菜"}}]})",
       "[资源 file:///notes/待办.md（text/markdown）]\n# 待办\n- 买菜"},
      {"a resource link",
       R"({"content": [{"type": "resource_link", "uri": "file:///a/b.txt", "name": "b.txt"},
         {"type": "resource_link", "uri": "test://static/1"}]})",
       "[资源链接 b.txt：file:///a/b.txt]\n[资源链接 test://static/1]"},
      {"structured content alone", R"({"content": [], "structuredContent": {"温度": 21.5, "单位": "℃"}})",
       R"({"温度":21.5,"单位":"℃"})"},
      {"structured content beside its text", R"({"content": [{"type": "text", "text": "{\"t\": 1}"}],
         "structuredContent": {"t": 1}})",
       R"({"t": 1})"},
      {"structured content after a note", R"({"content": [{"type": "resource_link", "uri": "u", "name": "n"}],
         "structuredContent": [1, 2]})",
       "[资源链接 n：u]\n[1,2]"},
      {"kinds it does not know", R"({"content": [{"type": "video"}, 7]})",
       "[不支持的内容类型 video]\n[无法识别的内容]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mcp_result_text(Json::parse(c.result), {}), c.text);
  }
}

TEST(McpResultText, SavesBinaryContentUnderFreshNamesAndSaysWhere) {
  TempDir dir;
  // Neither folder level is created here, so mcp_result_text has to make both.
  const fs::path save_dir = dir.path() / "agent_workspace" / "mcp";
  const Json result = Json::parse(R"({"content": [
      {"type": "image", "data": "iVBORw0KGgo=", "mimeType": "image/png"},
      {"type": "text", "text": "截图完成"},
      {"type": "image", "data": "iVBORw0KGgo=", "mimeType": "image/png"},
      {"type": "resource", "resource": {"uri": "file:///r.pdf", "mimeType": "application/pdf", "blob": "JVBERg=="}}]})");
  const std::string text = mcp_result_text(result, save_dir);

  const std::vector<fs::path> files = files_in(save_dir);
  // Two identical images must give two files; reusing a name would leave only two files in total.
  ASSERT_EQ(files.size(), 3U) << text;
  std::vector<fs::path> images;
  fs::path pdf;
  for (const fs::path& file : files) {
    if (file.extension() == ".png") {
      images.push_back(file);
    } else {
      pdf = file;
    }
  }
  // Stops the test before images[1] is read if the extensions are not as expected.
  ASSERT_EQ(images.size(), 2U);
  EXPECT_EQ(read_bytes(images[0]), kPngBytes);
  EXPECT_EQ(read_bytes(images[1]), kPngBytes);
  EXPECT_EQ(read_bytes(pdf), "%PDF");
  // The notes keep the order of the content items, with the plain text between the two images. The
  // PDF blob has 8 characters, two of them padding, hence 4 bytes.
  EXPECT_EQ(text, "[图片 image/png，8 字节，已保存到 " + images[0].string() +
                      "]\n截图完成\n[图片 image/png，8 字节，已保存到 " + images[1].string() +
                      "]\n[资源 file:///r.pdf application/pdf，4 字节，已保存到 " + pdf.string() + "]");

  // A file where the folder should be: the note says the content could not be kept.
  const fs::path blocked = dir.write("blocked", "x");
  const std::string failed =
      mcp_result_text(Json::parse(R"({"content": [{"type": "image", "data": "iVBORw0KGgo=",
      "mimeType": "image/png"}]})"),
                      blocked / "sub");
  // Only the start is compared, because the bracket is followed by a reason that the test leaves
  // open.
  EXPECT_TRUE(failed.starts_with("[图片 image/png，8 字节，保存失败：无法创建文件夹 " +
                                 (blocked / "sub").string() + "（"))
      << failed;
  // The failed save must not replace or alter the file that stands in the way.
  EXPECT_EQ(read_bytes(blocked), "x");
}

TEST(McpResultText, BinaryContentBeyondSixteenMebibytesIsDescribedNotSaved) {
  TempDir dir;
  const fs::path save_dir = dir.path() / "mcp";
  struct Case {
    std::size_t base64_bytes;
    std::string note;
  };
  const Case cases[] = {
      {(std::size_t{16} << 20) / 3 * 4, "[图片 image/png，16.0 MB，已保存到 "},
      {std::size_t{24} << 20, "[图片 image/png，约 18.0 MB，超过 16 MiB 的上限，未解码也未保存]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base64_bytes);
    const Json result = {{"content", Json::array({{{"type", "image"},
                                                   {"mimeType", "image/png"},
                                                   {"data", std::string(c.base64_bytes, 'A')}}})}};
    EXPECT_TRUE(mcp_result_text(result, save_dir).starts_with(c.note)) << mcp_result_text(result, save_dir);
  }
  EXPECT_EQ(files_in(save_dir).size(), 1U);
}

}  // namespace
}  // namespace quorvel
