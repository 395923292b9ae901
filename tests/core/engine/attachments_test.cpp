// Files handed to a message: copied into the workspace under safe names, their kind read from their
// bytes, a document's text saved beside it. Real files, real pdftotext, real zip archives.

#include "core/engine/attachments.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/engine/document_text.h"
#include "core/engine/zip_entry.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;

constexpr char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
const std::string kPngHead(kPng, sizeof kPng - 1);

// A one-page PDF with its text in the standard Helvetica, written by hand with a correct cross
// reference table, as small as a PDF can be and still be read by poppler.
std::string tiny_pdf(const std::string& line_one, const std::string& line_two) {
  const std::string stream = "BT /F1 18 Tf 72 720 Td (" + line_one + ") Tj 0 -28 Td (" + line_two + ") Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
      ">> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A .docx whose document part no longer inflates: bytes of its deflate stream overwritten.
std::string damaged_docx() {
  std::string archive = testing::zip_archive({{"word/document.xml", std::string(4000, 'w')}});
  const std::size_t data = 30 + std::string("word/document.xml").size();
  for (std::size_t i = data; i < data + 8; ++i) archive[i] = '\xFF';
  return archive;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class AttachmentsTest : public ::testing::Test {
 protected:
  fs::path workspace() const { return dir_.path() / "agent_workspace"; }
  std::string saved(const Attachment& attachment) const { return read_bytes(workspace() / attachment.path); }

  testing::TempDir dir_;
};

TEST_F(AttachmentsTest, NamesAreKeptMadeSafeAndNumberedOnAClash) {
  struct Case {
    std::string given;
    std::string path;
  };
  const Case cases[] = {
      {"报告.pdf", "attachments/报告.pdf"},
      {"报告.pdf", "attachments/报告 (2).pdf"},
      {"报告.pdf", "attachments/报告 (3).pdf"},
      {"README", "attachments/README"},
      {"README", "attachments/README (2)"},
      {".bashrc", "attachments/.bashrc"},
      {".bashrc", "attachments/.bashrc (2)"},
      {"../../etc/passwd", "attachments/.._.._etc_passwd"},
      {"..", "attachments/附件"},
      {"", "attachments/附件 (2)"},
      {"a\\b.txt", "attachments/a_b.txt"},
      {"行1\n行2\t\x01.txt", "attachments/行1行2.txt"},
      {std::string("invoice\xE2\x80\xAE") + "fdp.exe", "attachments/invoicefdp.exe"},
      {"bad\xFF\xFEutf8.md", "attachments/badutf8.md"},
      {"  空格开头.txt. ", "attachments/空格开头.txt"},
      {std::string(300, 'x') + ".png", "attachments/" + std::string(196, 'x') + ".png"},
      {std::string(300, 'y'), "attachments/" + std::string(200, 'y')},
      {std::string(100, 'z') + "." + std::string(200, 'z'),
       "attachments/" + std::string(100, 'z') + "." + std::string(99, 'z')},
      // Cut between characters, never inside one: 65 three-byte characters and ".pdf" fit in 200.
      {repeated("报", 80) + ".pdf", "attachments/" + repeated("报", 65) + ".pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const Attachment attachment = attach_bytes(workspace(), c.given, "内容");
    EXPECT_EQ(attachment.path, c.path);
    EXPECT_EQ(saved(attachment), "内容");
  }
}

TEST_F(AttachmentsTest, TheKindComesFromTheBytesNotTheName) {
  struct Case {
    std::string name;
    std::string bytes;
    AttachmentKind kind;
    std::string mime;
  };
  const Case cases[] = {
      {"截图.txt", kPngHead, AttachmentKind::image, "image/png"},
      {"photo", "\xFF\xD8\xFF\xE0\0\x10JFIF", AttachmentKind::image, "image/jpeg"},
      {"a.webp", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), AttachmentKind::image, "image/webp"},
      {"假图.png", "这不是图片", AttachmentKind::file, ""},
      {"riff.webp", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), AttachmentKind::file, ""},
      {"说明.md", "# 标题", AttachmentKind::file, "text/markdown"},
      {"data.zip", testing::zip_archive({{"a.txt", "a"}}), AttachmentKind::file, "application/zip"},
      {"无扩展名", testing::docx_with_body("<w:p><w:r><w:t>字</w:t></w:r></w:p>"), AttachmentKind::document,
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Attachment attachment = attach_bytes(workspace(), c.name, c.bytes);
    EXPECT_EQ(attachment.kind, c.kind);
    EXPECT_EQ(attachment.mime, c.mime);
    EXPECT_EQ(saved(attachment), c.bytes);
  }
}

TEST_F(AttachmentsTest, FilesThatCannotBeAttachedSaySoInChinese) {
  dir_.write("folder/inside.txt", "x");
  const fs::path big = dir_.path() / "大文件.bin";
  { std::ofstream out(big, std::ios::binary); }
  // Sparse: as large as the limit and one byte more, without writing 100 MB.
  fs::resize_file(big, kMaxAttachmentBytes + 1);
  struct Case {
    fs::path source;
    std::string message;
  };
  const Case cases[] = {
      {dir_.path() / "没有这个.txt", "找不到文件：没有这个.txt"},
      {dir_.path() / "folder", "不能添加文件夹：folder"},
      {big, "文件过大（101 MB），附件最大 100 MB：大文件.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.native());
    try {
      attach_file(workspace(), c.source);
      ADD_FAILURE() << "attached";
    } catch (const AttachmentError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  EXPECT_FALSE(fs::exists(workspace() / "attachments" / "大文件.bin"));
}

TEST_F(AttachmentsTest, NoCopyIsWrittenThroughALinkOutOfTheWorkspace) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(workspace() / "attachments");
  // A link planted under the name a copy would take: the copy takes the next name instead.
  fs::create_symlink(outside / "victim.txt", workspace() / "attachments" / "a.txt");
  const Attachment attachment = attach_bytes(workspace(), "a.txt", "新内容");
  EXPECT_EQ(attachment.path, "attachments/a (2).txt");
  EXPECT_FALSE(fs::exists(outside / "victim.txt"));

  // The folder itself a link out of the workspace: nothing is copied at all.
  fs::remove_all(workspace() / "attachments");
  fs::create_directory_symlink(outside, workspace() / "attachments");
  try {
    attach_bytes(workspace(), "b.txt", "x");
    ADD_FAILURE() << "attached through the link";
  } catch (const AttachmentError& error) {
    EXPECT_EQ(std::string(error.what()), "工作区中的 attachments 不是文件夹（可能是链接），附件未保存");
  }
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(AttachmentsTest, APdfIsAttachedWithItsTextBesideIt) {
  const fs::path source = dir_.write("季度报告.pdf", tiny_pdf("Quarterly report", "Revenue grew 12%"));
  const Attachment attachment = attach_file(workspace(), source);
  EXPECT_EQ(attachment.path, "attachments/季度报告.pdf");
  EXPECT_EQ(attachment.kind, AttachmentKind::document);
  EXPECT_EQ(attachment.mime, "application/pdf");
  EXPECT_EQ(attachment.note, "");
  ASSERT_EQ(attachment.text_path, "attachments/季度报告.pdf.txt");
  const std::string text = read_bytes(workspace() / attachment.text_path);
  EXPECT_NE(text.find("Quarterly report"), std::string::npos) << text;
  EXPECT_NE(text.find("Revenue grew 12%"), std::string::npos) << text;
  EXPECT_EQ(saved(attachment), read_bytes(source));

  // A second copy of the same name keeps its text beside its own name.
  const Attachment again = attach_file(workspace(), source);
  EXPECT_EQ(again.path, "attachments/季度报告 (2).pdf");
  EXPECT_EQ(again.text_path, "attachments/季度报告 (2).pdf.txt");
}

TEST_F(AttachmentsTest, ADocumentWhoseTextCannotBeReadIsStillAttachedWithANote) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string note;
  };
  const Case cases[] = {
      {"坏.pdf", "%PDF-1.4\n这不是 PDF 的内容", "未能提取 PDF 文本："},
      {"空白.pdf", tiny_pdf("", ""), "未能提取 PDF 文本：文件中没有可提取的文字（可能是扫描的图片）"},
      {"空.docx", testing::docx_with_body("<w:p/>"), "未能提取 Word 文本：文档中没有文字"},
      {"坏.docx", damaged_docx(), "未能提取 Word 文本：文件已损坏"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Attachment attachment = attach_bytes(workspace(), c.name, c.bytes);
    EXPECT_EQ(attachment.kind, AttachmentKind::document);
    EXPECT_TRUE(attachment.note.starts_with(c.note)) << attachment.note;
    EXPECT_EQ(attachment.text_path, "");
    EXPECT_EQ(saved(attachment), c.bytes);
    EXPECT_FALSE(fs::exists(workspace() / (attachment.path + ".txt")));
  }
}

TEST_F(AttachmentsTest, AWordDocumentsParagraphsTabsAndBreaksBecomeItsText) {
  const std::string body =
      "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
      "<w:r><w:t>第一段</w:t></w:r><w:r><w:tab/><w:t xml:space=\"preserve\"> 制表后 </w:t></w:r></w:p>"
      "<w:p><w:r><w:t>换行前</w:t><w:br/><w:t>换行后 &amp; &lt;标签&gt; &#x4E2D;&#25991;</w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>单元格</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:p><w:r><w:delText>删掉的</w:delText><w:instrText>PAGE</w:instrText></w:r></w:p>";
  const Attachment attachment = attach_bytes(workspace(), "纪要.docx", testing::docx_with_body(body));
  ASSERT_EQ(attachment.text_path, "attachments/纪要.docx.txt") << attachment.note;
  EXPECT_EQ(read_bytes(workspace() / attachment.text_path),
            "第一段\t 制表后 \n换行前\n换行后 & <标签> 中文\n单元格\n\n");
}

TEST_F(AttachmentsTest, AWordFileThatInflatesWithoutEndIsStoppedAtTheBound) {
  // 70 MB of one character deflates to some 70 KB; the archive also claims it holds 1000 bytes.
  const std::string flood = "<w:p><w:r><w:t>" + std::string(70 * 1024 * 1024, 'a') + "</w:t></w:r></w:p>";
  const std::string bomb = testing::zip_archive({{"word/document.xml", flood, true, 1000}});
  ASSERT_LT(bomb.size(), 1024U * 1024U);
  const ZipEntryRead read = read_zip_entry(bomb, "word/document.xml", kMaxDocumentXml);
  EXPECT_EQ(read.outcome, ZipEntryRead::Outcome::too_large);
  EXPECT_TRUE(read.bytes.empty());

  const Attachment attachment = attach_bytes(workspace(), "炸弹.docx", bomb);
  EXPECT_EQ(attachment.note, "未能提取 Word 文本：解压后的内容超过 64 MB，已停止读取");
  EXPECT_EQ(attachment.text_path, "");
  EXPECT_EQ(saved(attachment), bomb);
}

TEST_F(AttachmentsTest, TheMessageNamesEveryFileAndTheMemberRoundTrips) {
  UserInput input;
  input.text = "看看这些";
  input.attachments = {
      {"attachments/a.png", AttachmentKind::image, "image/png", "", ""},
      {"attachments/报告.pdf", AttachmentKind::document, "application/pdf", "attachments/报告.pdf.txt", ""},
      {"attachments/坏.docx", AttachmentKind::document, "", "", "未能提取 Word 文本：文件已损坏"},
      {"attachments/data.zip", AttachmentKind::file, "application/zip", "", ""}};
  EXPECT_EQ(text_naming_attachments(input),
            "看看这些\n\n📎 附件（已保存在工作区中）：\n- attachments/a.png（图片）\n"
            "- attachments/报告.pdf（提取的文字：attachments/报告.pdf.txt）\n- attachments/坏.docx\n"
            "- attachments/data.zip");
  EXPECT_EQ(text_naming_attachments({"", {input.attachments[0]}}),
            "📎 附件（已保存在工作区中）：\n- attachments/a.png（图片）");

  const Json member = attachments_to_json(input.attachments);
  EXPECT_EQ(member[1], (Json{{"path", "attachments/报告.pdf"},
                             {"kind", "document"},
                             {"mime", "application/pdf"},
                             {"text_path", "attachments/报告.pdf.txt"}}));
  EXPECT_FALSE(member[0].contains("text_path"));
  Json message = {{"role", "user"}, {"content", "x"}, {"attachments", member}};
  std::vector<Attachment> back = input.attachments;
  back[2].note.clear();  // a note is for the moment of attaching, not kept
  EXPECT_EQ(attachments_of(message), back);
  message["attachments"].push_back("not an object");
  message["attachments"].push_back({{"kind", "image"}});
  EXPECT_EQ(attachments_of(message).size(), 4U);
  EXPECT_TRUE(attachments_of({{"role", "user"}, {"content", "x"}}).empty());
}

}  // namespace
}  // namespace quorvel
