#pragma once

#include <string>

#include "core/config/key_store.h"

namespace quorvel {

// The desktop's keyring over the Secret Service (GNOME Keyring, KWallet's bridge, KeePassXC …), one
// entry of service "quorvel". Usable from a program without a window: a call makes the toolkit's
// application object for itself when there is none. Never falls back to storing the key in the clear.
class SystemKeyring final : public KeyStore {
 public:
  explicit SystemKeyring(std::string service = "quorvel", std::string entry = "api_key");

  KeyStoreResult read_key() override;
  KeyStoreResult write_key(const std::string& key) override;
  KeyStoreResult erase_key() override;

 private:
  std::string service_;
  std::string entry_;
};

}  // namespace quorvel
