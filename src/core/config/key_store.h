#pragma once

#include <filesystem>
#include <string>

#include "core/config/app_config.h"
#include "core/config/model_endpoint.h"

namespace quorvel {

// True for a key that is no key: empty, or the placeholder a deployment leaves in.
bool is_missing_key(const std::string& api_key);

// What a keyring operation came to. `problem` says why, in the keyring's words, when it is
// `unavailable`; the key itself is never part of it.
struct KeyStoreResult {
  enum class Outcome { done, absent, unavailable };
  Outcome outcome = Outcome::unavailable;
  std::string key{};  // the key read; empty otherwise
  std::string problem{};

  bool done() const { return outcome == Outcome::done; }
};

// Where the API key lives when the user keeps it out of config.json: the desktop's keyring. Each call
// blocks until the keyring has answered (a locked keyring may first ask the user to unlock it).
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual KeyStoreResult read_key() = 0;
  virtual KeyStoreResult write_key(const std::string& key) = 0;
  // `absent` when there was nothing to remove.
  virtual KeyStoreResult erase_key() = 0;
};

// Where the key of a start came from.
enum class KeySource { given, keyring, none };

// Gives `endpoint` the keyring's key when it holds none of its own (the environment and config.json
// come first). `store` may be null: no keyring. A keyring that does not answer leaves the key
// missing; its problem is in `problem` for the caller to tell.
KeySource take_missing_key_from(KeyStore* store, ModelEndpoint& endpoint, std::string* problem = nullptr);

// Where a save put the key, and why not where it was asked to.
struct KeySaved {
  bool in_keyring = false;
  std::string keyring_problem{};  // the keyring was asked and did not answer: the key went to the file
};

// Writes config.json with `contents`; with `in_keyring` (and a store) the key goes to the keyring and
// the file's api_key is left empty. A keyring that does not take it leaves the key in the file, as if
// it had not been asked, and says why. A key that `was_in_keyring` and now goes to the file is removed
// from the keyring once the file holds it, so that no old key lingers there. Raises what save_config
// raises.
struct KeyPlacement {
  bool in_keyring = false;
  bool was_in_keyring = false;
};
KeySaved save_config_with_key(const std::filesystem::path& config_file, ConfigContents contents,
                              KeyStore* store, KeyPlacement placement);

}  // namespace quorvel
