#include "core/config/key_store.h"

namespace quorvel {

namespace {

constexpr const char* kPlaceholderKey = "YOUR_API_KEY";

}  // namespace

bool is_missing_key(const std::string& api_key) {
  return api_key.empty() || api_key == kPlaceholderKey;
}

KeySource take_missing_key_from(KeyStore* store, ModelEndpoint& endpoint, std::string* problem) {
  if (!is_missing_key(endpoint.api_key)) return KeySource::given;
  if (store == nullptr) return KeySource::none;
  KeyStoreResult read = store->read_key();
  if (read.outcome == KeyStoreResult::Outcome::unavailable && problem != nullptr) *problem = read.problem;
  if (!read.done() || is_missing_key(read.key)) return KeySource::none;
  endpoint.api_key = std::move(read.key);
  return KeySource::keyring;
}

KeySaved save_config_with_key(const std::filesystem::path& config_file, ConfigContents contents,
                              KeyStore* store, KeyPlacement placement) {
  KeySaved saved;
  if (store != nullptr && placement.in_keyring) {
    const KeyStoreResult written = store->write_key(contents.endpoint.api_key);
    if (written.done()) {
      contents.endpoint.api_key.clear();
      saved.in_keyring = true;
    } else {
      saved.keyring_problem = written.problem.empty() ? "系统钥匙串没有响应" : written.problem;
    }
  }
  save_config(config_file, contents);
  if (store != nullptr && placement.was_in_keyring && !saved.in_keyring) store->erase_key();
  return saved;
}

}  // namespace quorvel
