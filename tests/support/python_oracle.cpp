#include "support/python_oracle.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "support/child_process.h"

namespace quorvel::testing {

Json run_python_oracle(const std::string& script, const Json& input) {
  ChildProcess python({"/usr/bin/python3", "-c", script}, {}, std::filesystem::current_path(),
                      to_json_text(input));
  const std::optional<int> status = python.wait(std::chrono::minutes(2));
  if (status != 0) throw std::runtime_error("python oracle failed: " + python.err());
  return Json::parse(python.out());
}

}  // namespace quorvel::testing
