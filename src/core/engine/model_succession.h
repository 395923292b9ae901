#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quorvel {

// The model that answers for a retired name, and whether it thinks in that role.
struct Successor {
  std::string model;
  bool thinking = false;
};

// The successor of a model name the service has retired; nothing for a name still served.
std::optional<Successor> successor_of(const std::string& model);

// The retired names one front end has found refused, with what answers for them, so that every
// engine it makes (a new one after the settings change included) asks the successor at once. Kept
// for the program's run only: config.json is never rewritten for it. Safe from any thread.
class ModelSubstitution {
 public:
  void replace(const std::string& retired, Successor successor);
  std::optional<Successor> replacement_for(const std::string& model) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Successor> replaced_;
};

}  // namespace quorvel
