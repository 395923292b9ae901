#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/util/json.h"

namespace quorvel {

// One parameter of a tool. The builder calls fix the order of the members of its property schema,
// so `Param::integer("n").advertised(5).describe("...")` yields type, default, description.
class Param {
 public:
  static Param string(std::string name) { return Param(std::move(name), "string"); }
  static Param integer(std::string name) { return Param(std::move(name), "integer"); }
  static Param boolean(std::string name) { return Param(std::move(name), "boolean"); }
  static Param object(std::string name) { return Param(std::move(name), "object"); }

  Param& describe(const std::string& description);
  // The default shown to the model; advice only.
  Param& advertised(const Json& value);
  Param& one_of(const std::vector<std::string>& allowed);
  // The function's own default, used when the model leaves the argument out. A parameter without
  // one is required.
  Param& fallback(const Json& value);

  const std::string& name() const { return name_; }
  const Json& schema() const { return schema_; }
  const std::optional<Json>& own_default() const { return own_default_; }
  bool required() const { return !own_default_.has_value(); }

 private:
  Param(std::string name, const char* type);

  std::string name_;
  Json schema_;
  std::optional<Json> own_default_;
};

// The arguments of one call after binding: every declared parameter, given or defaulted.
class ToolArgs {
 public:
  ToolArgs(std::string tool_name, std::map<std::string, Json> values);

  const Json& json(const std::string& name) const;
  // Typed views; a value of another JSON type is a type error naming the tool and the argument.
  std::string text(const std::string& name) const;
  long long integer(const std::string& name) const;
  bool boolean(const std::string& name) const;
  bool is_null(const std::string& name) const { return json(name).is_null(); }

 private:
  std::string tool_name_;
  std::map<std::string, Json> values_;
};

// What the engine calls: the model's JSON object in, the result out. A result that is not a JSON
// string is sent to the model in its text form.
using ToolFunction = std::function<Json(const Json& arguments)>;
using ToolMap = std::map<std::string, ToolFunction>;

// Runs a tool's work; an exception (an argument of the wrong type among them) becomes the tool's own
// failure text, `failure_prefix` followed by the message, instead of reaching the engine.
template <typename Work>
std::string failure_as_text(const char* failure_prefix, Work work) {
  try {
    return work();
  } catch (const std::exception& error) {
    return std::string(failure_prefix) + error.what();
  }
}

// One declaration per tool: its definition for the model and the binding of the model's arguments
// both come from here.
struct ToolSpec {
  std::string name;
  std::string description;
  std::vector<Param> params;
  std::function<Json(const ToolArgs&)> run;

  Json definition() const;
  // Applies the calling convention: unknown members and missing required ones are argument errors.
  ToolArgs bind(const Json& arguments) const;
  ToolFunction function() const;
};

// What a call of a tool may do on the user's machine or elsewhere: read only, or run programs, change
// files or send data. Declared beside each tool, so a tool cannot be added without saying which.
class ToolEffect {
 public:
  static ToolEffect reads() {
    return ToolEffect([](const Json&) { return false; });
  }
  static ToolEffect changes() {
    return ToolEffect([](const Json&) { return true; });
  }
  // Changes things unless `only_reads` says that a call with these arguments only reads.
  static ToolEffect changes_unless(std::function<bool(const Json& arguments)> only_reads) {
    return ToolEffect(
        [only_reads = std::move(only_reads)](const Json& arguments) { return !only_reads(arguments); });
  }

  bool changes_things(const Json& arguments) const { return changes_(arguments); }

 private:
  explicit ToolEffect(std::function<bool(const Json&)> changes) : changes_(std::move(changes)) {}

  std::function<bool(const Json&)> changes_;
};

using ToolEffects = std::map<std::string, ToolEffect>;

// What a plugin's tools are wanted for: their definitions, which may be asked for many times and must
// leave no trace, or the map, asked for once at registration, when a plugin may prepare what its
// tools need.
enum class ToolsFor { kDefinitions, kMap };

class ToolSet {
 public:
  ToolSet& add(ToolSpec spec, ToolEffect effect);

  Json definitions() const;
  ToolMap map() const;
  ToolEffects effects() const;
  const std::vector<ToolSpec>& specs() const { return specs_; }

 private:
  std::vector<ToolSpec> specs_;
  std::vector<ToolEffect> effects_;
};

}  // namespace quorvel
