#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

// A document's text, or why there is none (a Chinese sentence for the user).
struct DocumentText {
  bool extracted = false;
  std::string text;
  std::string failure;

  static DocumentText failed(std::string why);
  // The text made valid UTF-8.
  static DocumentText with_text(std::string text);
};

// Whether `text` holds nothing but white space.
bool is_blank_text(std::string_view text);

// How long pdftotext may take with one file, and the most text kept of it.
inline constexpr std::chrono::seconds kPdfTextTimeout{30};
inline constexpr std::size_t kMaxDocumentText = std::size_t{32} * 1024 * 1024;
// The most word/document.xml may inflate to: far beyond any real document, small enough that an
// archive built to expand without end is stopped long before memory runs out.
inline constexpr std::size_t kMaxDocumentXml = std::size_t{64} * 1024 * 1024;

// The text of a PDF by Debian's pdftotext (poppler-utils), started as a tool's programs are: under
// the tool guard, confined to the workspace, with a time limit, since the file comes from outside.
DocumentText pdf_text(const std::filesystem::path& pdf, const std::filesystem::path& workspace);

// The text of a .docx held in `archive`: its word/document.xml, each paragraph a line, tabs and
// breaks kept.
DocumentText docx_text(std::string_view archive);

// The text of WordprocessingML: the runs' text of each paragraph, <w:tab/> a tab, <w:br/> and
// <w:cr/> a line break; entities decoded.
std::string wordprocessing_text(std::string_view xml);

}  // namespace quorvel
