#include "core/plugins/tool.h"

#include <limits>

#include "core/plugins/tool_error.h"
#include "core/util/python_repr.h"

namespace quorvel {

Param::Param(std::string name, const char* type) : name_(std::move(name)), schema_({{"type", type}}) {}

Param& Param::describe(const std::string& description) {
  schema_["description"] = description;
  return *this;
}

Param& Param::advertised(const Json& value) {
  schema_["default"] = value;
  return *this;
}

Param& Param::one_of(const std::vector<std::string>& allowed) {
  schema_["enum"] = allowed;
  return *this;
}

Param& Param::fallback(const Json& value) {
  own_default_ = value;
  return *this;
}

ToolArgs::ToolArgs(std::string tool_name, std::map<std::string, Json> values)
    : tool_name_(std::move(tool_name)), values_(std::move(values)) {}

const Json& ToolArgs::json(const std::string& name) const {
  const auto found = values_.find(name);
  if (found == values_.end()) throw ToolError::type(tool_name_ + "() has no parameter '" + name + "'");
  return found->second;
}

namespace {

[[noreturn]] void throw_wrong_type(const std::string& tool, const std::string& name, const char* expected,
                                   const Json& value) {
  throw ToolError::type(tool + "() argument '" + name + "' must be " + expected + ", not " +
                        python_type_name(value));
}

}  // namespace

std::string ToolArgs::text(const std::string& name) const {
  const Json& value = json(name);
  if (!value.is_string()) throw_wrong_type(tool_name_, name, "str", value);
  return value.get<std::string>();
}

long long ToolArgs::integer(const std::string& name) const {
  const Json& value = json(name);
  if (value.is_number_integer() && !value.is_boolean()) {
    if (value.is_number_unsigned() &&
        value.get<unsigned long long>() >
            static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      throw ToolError::value(tool_name_ + "() argument '" + name + "' is too large");
    }
    return value.get<long long>();
  }
  throw_wrong_type(tool_name_, name, "int", value);
}

bool ToolArgs::boolean(const std::string& name) const {
  const Json& value = json(name);
  if (!value.is_boolean()) throw_wrong_type(tool_name_, name, "bool", value);
  return value.get<bool>();
}

Json ToolSpec::definition() const {
  Json properties = Json::object();
  Json required = Json::array();
  for (const Param& param : params) {
    properties[param.name()] = param.schema();
    if (param.required()) required.push_back(param.name());
  }
  Json parameters = {{"type", "object"}, {"properties", properties}};
  if (!required.empty()) parameters["required"] = required;
  return {{"type", "function"},
          {"function", {{"name", name}, {"description", description}, {"parameters", parameters}}}};
}

ToolArgs ToolSpec::bind(const Json& arguments) const {
  std::map<std::string, Json> values;
  for (const auto& [key, value] : arguments.items()) {
    bool declared = false;
    for (const Param& param : params) declared = declared || param.name() == key;
    if (!declared) throw ToolError::type(name + "() got an unexpected keyword argument '" + key + "'");
    values.emplace(key, value);
  }
  std::vector<std::string> missing;
  for (const Param& param : params) {
    if (values.count(param.name()) != 0) continue;
    if (param.own_default()) {
      values.emplace(param.name(), *param.own_default());
    } else {
      missing.push_back(param.name());
    }
  }
  if (!missing.empty()) {
    std::string list;
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i > 0) list += (i + 1 == missing.size()) ? (missing.size() > 2 ? ", and " : " and ") : ", ";
      list += "'" + missing[i] + "'";
    }
    throw ToolError::type(name + "() missing " + std::to_string(missing.size()) + " required argument" +
                          (missing.size() == 1 ? "" : "s") + ": " + list);
  }
  return ToolArgs(name, std::move(values));
}

ToolFunction ToolSpec::function() const {
  return [spec = *this](const Json& arguments) { return spec.run(spec.bind(arguments)); };
}

ToolSet& ToolSet::add(ToolSpec spec, ToolEffect effect) {
  specs_.push_back(std::move(spec));
  effects_.push_back(std::move(effect));
  return *this;
}

Json ToolSet::definitions() const {
  Json list = Json::array();
  for (const ToolSpec& spec : specs_) list.push_back(spec.definition());
  return list;
}

ToolMap ToolSet::map() const {
  ToolMap tools;
  for (const ToolSpec& spec : specs_) tools[spec.name] = spec.function();
  return tools;
}

ToolEffects ToolSet::effects() const {
  ToolEffects effects;
  for (std::size_t i = 0; i < specs_.size(); ++i) effects.insert_or_assign(specs_[i].name, effects_[i]);
  return effects;
}

}  // namespace quorvel
