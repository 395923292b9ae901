#pragma once

#include <filesystem>
#include <string>

namespace quorvel {

// A fresh private directory under the system's temporary directory, removed with its contents when
// the object goes. Throws HeadlessError when it cannot be made. Browsers killed at the end leave
// their own temporary files behind, so they are given `temp_dir()` as theirs.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // An empty directory inside, for a child's TMPDIR.
  std::filesystem::path temp_dir() const { return path_ / "tmp"; }

 private:
  std::filesystem::path path_;
};

// The last non-empty line of a text file, cut to a readable length; empty when there is none.
std::string last_line_of(const std::filesystem::path& file);

// Writes the bytes of a picture, replacing the file. Throws HeadlessError when it cannot.
void write_picture(const std::filesystem::path& file, const std::string& bytes);

}  // namespace quorvel
