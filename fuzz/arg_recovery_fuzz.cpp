// The argument recovery cascade on any text the model might send as tool-call arguments: a value that
// can be written as JSON, or the first parser message; every log line is valid UTF-8. The Python
// literal reader runs on the text directly too, as the cascade reaches it only after two failures.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/engine/arg_recovery.h"
#include "core/engine/relaxed_literal.h"
#include "core/plugins/tool_error.h"
#include "core/util/python_repr.h"
#include "fuzz_check.h"

using namespace quorvel;

namespace {

void require_writable(const Json& value) {
  fuzz::require_utf8(to_json_text(value), "the value writes as UTF-8 JSON");
  fuzz::require_utf8(python_repr(value), "the value's display form is UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw(fuzz::as_text(data, size));
  const LogCallback log = [](const std::string& message, const std::string&) {
    fuzz::require_utf8(message, "log lines are UTF-8");
  };
  try {
    const RecoveredArgs recovered = recover_arguments(raw, log);
    if (recovered.value) {
      require_writable(*recovered.value);
    } else {
      fuzz::require(!recovered.first_error.empty(), "a give-up carries the first message");
      fuzz::require(recovered.first_error.find('\n') == std::string::npos, "the message is one line");
    }
  } catch (const ToolError& error) {
    fuzz::require(error.kind() == ErrorKind::kType, "only an unhashable key abandons the call");
  }
  try {
    if (const std::optional<Json> literal = parse_relaxed_literal(raw)) require_writable(*literal);
  } catch (const ToolError& error) {
    fuzz::require(error.kind() == ErrorKind::kType, "only an unhashable key abandons the literal");
  }
  return 0;
}
