#pragma once

#include <optional>
#include <string>

#include "core/config/key_store.h"

namespace quorvel::testing {

// A keyring in memory that can be told not to answer, and counts what it was asked.
class FakeKeyStore final : public KeyStore {
 public:
  std::optional<std::string> held;
  bool answers = true;
  int writes = 0;
  int erases = 0;

  KeyStoreResult read_key() override {
    if (!answers) return refused();
    if (!held) return {KeyStoreResult::Outcome::absent};
    return {KeyStoreResult::Outcome::done, *held};
  }
  KeyStoreResult write_key(const std::string& key) override {
    ++writes;
    if (!answers) return refused();
    held = key;
    return {KeyStoreResult::Outcome::done};
  }
  KeyStoreResult erase_key() override {
    ++erases;
    if (!answers) return refused();
    const bool had = held.has_value();
    held.reset();
    return {had ? KeyStoreResult::Outcome::done : KeyStoreResult::Outcome::absent};
  }

 private:
  static KeyStoreResult refused() {
    return {KeyStoreResult::Outcome::unavailable, "", "The name org.freedesktop.secrets was not provided"};
  }
};

}  // namespace quorvel::testing
