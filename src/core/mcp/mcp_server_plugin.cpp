#include "core/mcp/mcp_server_plugin.h"

#include "core/mcp/mcp_call_result.h"
#include "core/mcp/mcp_transport.h"

namespace quorvel {

Json mcp_tool_parameters(const Json& input_schema) {
  if (!input_schema.is_object() || input_schema.value("type", Json()) != "object") {
    return {{"type", "object"}, {"properties", Json::object()}};
  }
  Json parameters = input_schema;
  parameters.erase("$schema");
  return parameters;
}

McpServerPlugin::McpServerPlugin(std::string server, std::shared_ptr<McpClient> client,
                                 std::vector<McpOfferedTool> tools, std::filesystem::path save_dir)
    : server_(std::move(server)),
      client_(std::move(client)),
      tools_(std::move(tools)),
      save_dir_(std::move(save_dir)) {}

std::string McpServerPlugin::description() const {
  std::string title = client_->server_title();
  return title.empty() ? "MCP 服务器 " + server_ + " 提供的工具" : title;
}

Json McpServerPlugin::get_tools_definition() {
  Json definitions = Json::array();
  for (const McpOfferedTool& tool : tools_) {
    definitions.push_back({{"type", "function"},
                           {"function",
                            {{"name", tool.offered},
                             {"description", tool.info.description},
                             {"parameters", mcp_tool_parameters(tool.info.input_schema)}}}});
  }
  return definitions;
}

ToolMap McpServerPlugin::get_tools_map() {
  // The functions hold what they need themselves: a map may outlive the plugin it came from.
  auto call = std::make_shared<const ToolCall>(ToolCall{server_, client_, save_dir_, log});
  ToolMap tools;
  for (const McpOfferedTool& tool : tools_) {
    tools[tool.offered] = [call, name = tool.info.name](const Json& arguments) {
      return Json((*call)(name, arguments));
    };
  }
  return tools;
}

std::string McpServerPlugin::ToolCall::operator()(const std::string& tool, const Json& arguments) const {
  if (log) log("🔌 MCP 服务器 " + server + " 执行工具 " + tool, level::kInfo);
  try {
    return mcp_result_text(client->call_tool(tool, arguments), save_dir);
  } catch (const McpError& error) {
    const std::string failure = "❌ MCP 工具调用失败 (" + server + "): " + error.what();
    if (log) log(failure, level::kError);
    return failure;
  }
}

}  // namespace quorvel
