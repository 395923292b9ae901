#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

// One member of a zip archive made by a test. `declared_size`, when set, is written as the
// member's uncompressed size instead of the true one: an archive that lies about what it holds.
struct ZipMember {
  ZipMember(std::string member_name, std::string member_content, bool deflate = true,
            std::optional<std::uint32_t> declared = std::nullopt)
      : name(std::move(member_name)),
        content(std::move(member_content)),
        deflated(deflate),
        declared_size(declared) {}

  std::string name;
  std::string content;
  bool deflated = true;
  std::optional<std::uint32_t> declared_size;
};

// The bytes of a zip archive holding these members, deflated with zlib as office programs write
// them.
std::string zip_archive(const std::vector<ZipMember>& members);

// A .docx whose word/document.xml has this body (the children of <w:body>).
std::string docx_with_body(const std::string& body_xml);

}  // namespace quorvel::testing
