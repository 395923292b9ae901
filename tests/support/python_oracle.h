#pragma once

#include <string>

#include "core/util/json.h"

namespace quorvel::testing {

// Runs `script` with the system's /usr/bin/python3, the reference our Python-compatible behaviour is
// measured against. The script reads one JSON value on stdin and prints one JSON value on stdout.
// Throws std::runtime_error when Python cannot run or exits with a failure.
Json run_python_oracle(const std::string& script, const Json& input);

}  // namespace quorvel::testing
