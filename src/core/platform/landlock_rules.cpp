#include "core/platform/landlock_rules.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The kernel's own values; the system headers may be older than the kernel.
constexpr std::uint64_t kExecute = 1ULL << 0;
constexpr std::uint64_t kWriteFile = 1ULL << 1;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
constexpr std::uint64_t kAbi1Rights = (1ULL << 13) - 1;  // execute up to make_sym
constexpr std::uint64_t kRefer = 1ULL << 13;             // ABI 2
constexpr std::uint64_t kTruncate = 1ULL << 14;          // ABI 3
constexpr std::uint64_t kIoctlDev = 1ULL << 15;          // ABI 5
constexpr std::uint64_t kBindTcp = 1ULL << 0;            // ABI 4
constexpr std::uint64_t kConnectTcp = 1ULL << 1;         // ABI 4
constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;        // ABI 6
constexpr unsigned int kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;

struct RulesetAttr {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;  // ABI 4
  std::uint64_t scoped = 0;              // ABI 6
};

struct __attribute__((packed)) PathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};

std::uint64_t all_rights(int abi) {
  std::uint64_t rights = kAbi1Rights;
  if (abi >= 2) rights |= kRefer;
  if (abi >= 3) rights |= kTruncate;
  if (abi >= 5) rights |= kIoctlDev;
  return rights;
}

// What a rule on a file (not a directory) may carry.
std::uint64_t file_rights(int abi) {
  return all_rights(abi) & (kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev);
}

// The size of the ruleset attributes the kernel of `abi` knows: a larger one it refuses.
std::size_t ruleset_attr_size(int abi) {
  if (abi >= 6) return sizeof(RulesetAttr);
  if (abi >= 4) return 2 * sizeof(std::uint64_t);
  return sizeof(std::uint64_t);
}

// `inner` is `outer` or lies below it.
bool inside(const fs::path& inner, const fs::path& outer) {
  const std::string& p = inner.native();
  const std::string& r = outer.native();
  if (p.size() < r.size() || p.compare(0, r.size(), r) != 0) return false;
  return p.size() == r.size() || r.back() == '/' || p[r.size()] == '/';
}

bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  return inner.native() != outer.native() && inside(inner, outer);
}

// A place whose rights are its own, whatever the rules above it grant.
struct Zone {
  fs::path path;
  std::uint64_t rights;
};

class RuleWriter {
 public:
  RuleWriter(int ruleset, int abi, std::vector<fs::path> hidden, std::vector<Zone> zones)
      : ruleset_(ruleset),
        file_rights_(file_rights(abi)),
        hidden_(std::move(hidden)),
        zones_(std::move(zones)) {}

  void write(const fs::path& root, std::uint64_t base) {
    place(root, base);
    for (const Zone& zone : zones_) place(zone.path, zone.rights);
  }

 private:
  // A rule on `path` would reach a hidden path below it, or a zone below it that must not have
  // some of `rights`.
  bool blocked(const fs::path& path, std::uint64_t rights) const {
    for (const fs::path& hidden : hidden_) {
      if (strictly_inside(hidden, path)) return true;
    }
    for (const Zone& zone : zones_) {
      if (strictly_inside(zone.path, path) && (rights & ~zone.rights) != 0) return true;
    }
    return false;
  }

  bool is_zone(const fs::path& path) const {
    for (const Zone& zone : zones_) {
      if (zone.path == path) return true;
    }
    return false;
  }

  void place(const fs::path& path, std::uint64_t rights) {
    for (const fs::path& hidden : hidden_) {
      if (inside(path, hidden)) return;
    }
    if (!blocked(path, rights)) {
      add(path, rights);
      return;
    }
    // Only listed; each entry gets its rights on its own, the way down to what must stay out.
    if ((rights & kReadDir) != 0) add(path, kReadDir);
    std::error_code error;
    for (fs::directory_iterator entries(path, fs::directory_options::skip_permission_denied, error), end;
         !error && entries != end; entries.increment(error)) {
      // A link is followed to its target, which has rules of its own (or none, when hidden).
      if (entries->is_symlink(error)) continue;
      if (!is_zone(entries->path())) place(entries->path(), rights);
    }
  }

  void add(const fs::path& path, std::uint64_t rights) const {
    const UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (!fd.is_open() || ::fstat(fd.get(), &info) != 0) return;
    if (!S_ISDIR(info.st_mode)) rights &= file_rights_;
    if (rights == 0) return;
    const PathBeneathAttr rule{rights, fd.get()};
    // A rule the kernel refuses grants nothing: the program then finds less, never more.
    ::syscall(SYS_landlock_add_rule, ruleset_, kRulePathBeneath, &rule, 0U);
  }

  int ruleset_;
  std::uint64_t file_rights_;
  std::vector<fs::path> hidden_;
  std::vector<Zone> zones_;
};

// The real place: rules follow the file, not the name that led to it. A path that does not exist
// yet is taken where it would be, so that its parent is guarded against its creation.
fs::path real(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : resolved;
}

fs::path make_private_temp_dir() {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / "quorvel-tool-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  return real(pattern);
}

}  // namespace

int landlock_abi() {
  static const int kAbi = [] {
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    return version > 0 ? static_cast<int>(version) : 0;
  }();
  return kAbi;
}

LandlockRules::LandlockRules(const GuardPlan& plan, int abi) {
  if (abi <= 0) throw std::system_error(ENOSYS, std::generic_category(), "Landlock");
  const bool strict = plan.level == SandboxLevel::strict;
  const std::uint64_t all = all_rights(abi);
  const std::uint64_t read = kExecute | kReadFile | kReadDir;
  RulesetAttr attributes;
  attributes.handled_access_fs = all;
  if (strict && !plan.network && abi >= 4) {
    attributes.handled_access_net = kBindTcp | kConnectTcp;
    network_cut_ = true;
  }
  if (abi >= 6) {
    // As bubblewrap's process namespace does: the program cannot signal what runs outside.
    attributes.scoped = kScopeSignal;
    if (network_cut_) attributes.scoped |= kScopeAbstractUnix;
  }
  ruleset_ = UniqueFd(
      static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, ruleset_attr_size(abi), 0U)));
  if (!ruleset_.is_open()) throw std::system_error(errno, std::generic_category(), "landlock_create_ruleset");
  ::fcntl(ruleset_.get(), F_SETFD, FD_CLOEXEC);

  std::vector<fs::path> hidden;
  for (const fs::path& path : plan.hidden) hidden.push_back(real(path));
  std::vector<Zone> zones;
  for (const fs::path& path : plan.read_only) zones.push_back({real(path), read});
  if (!plan.workspace.empty()) zones.push_back({real(plan.workspace), all});
  if (strict) {
    temp_dir_ = make_private_temp_dir();
    environment_["TMPDIR"] = temp_dir_.string();
    zones.push_back({temp_dir_, all});
    zones.push_back({"/dev", read | (all & (kWriteFile | kTruncate | kIoctlDev))});
  }
  RuleWriter(ruleset_.get(), abi, std::move(hidden), std::move(zones)).write("/", strict ? read : all);
}

LandlockRules::~LandlockRules() {
  if (temp_dir_.empty()) return;
  std::error_code ignored;
  fs::remove_all(temp_dir_, ignored);
}

}  // namespace quorvel
