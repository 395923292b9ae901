#pragma once

#include "core/plugins/base_plugin.h"

namespace quorvel {

// The demonstration plugin: a greeting and an arithmetic evaluator.
class ExamplePlugin : public ToolSetPlugin {
 public:
  std::string name() const override { return "Example Plugin"; }
  std::string description() const override;
  void on_load(LogCallback log_callback) override;

  std::string greet(const Json& name, const Json& language) const;
  std::string calculate(const Json& expression) const;

 private:
  ToolSet tools(ToolsFor purpose) override;
};

}  // namespace quorvel
