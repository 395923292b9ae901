#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/mcp/mcp_client.h"
#include "core/plugins/base_plugin.h"

namespace quorvel {

// A server's tool under the name it is offered to the model.
struct McpOfferedTool {
  std::string offered;
  McpToolInfo info;
};

// One ready server as a plugin: named by its key in mcp.json, its tools offered under their own
// names and run by calling the server.
class McpServerPlugin : public BasePlugin {
 public:
  // `save_dir`: where images and files of results go; empty: not saved.
  McpServerPlugin(std::string server, std::shared_ptr<McpClient> client, std::vector<McpOfferedTool> tools,
                  std::filesystem::path save_dir);

  std::string name() const override { return server_; }
  std::string description() const override;
  Json get_tools_definition() override;
  ToolMap get_tools_map() override;

 private:
  // One call of a tool, with the server's failure as the text the model reads.
  struct ToolCall {
    std::string server;
    std::shared_ptr<McpClient> client;
    std::filesystem::path save_dir;
    LogCallback log;

    std::string operator()(const std::string& tool, const Json& arguments) const;
  };

  std::string server_;
  std::shared_ptr<McpClient> client_;
  std::vector<McpOfferedTool> tools_;
  std::filesystem::path save_dir_;
};

// The parameters of a tool for the model: its input schema without "$schema", which the
// chat-completions API does not take; an object without properties when the server sent no usable
// schema.
Json mcp_tool_parameters(const Json& input_schema);

}  // namespace quorvel
