#include "support/program_copy.h"

namespace quorvel::testing {

namespace fs = std::filesystem;

fs::path install_program_copy(const TempDir& dir, const fs::path& built) {
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  const fs::path copy = bin / built.filename();
  fs::copy_file(built, copy);
  fs::copy(built.parent_path() / "plugins", bin / "plugins", fs::copy_options::recursive);
  return copy;
}

}  // namespace quorvel::testing
