#pragma once

// How both front ends build their engines: the settings read once from the files beside config.json,
// what the front end itself supplies, and one function that hands all of it to the engine at
// construction, so nothing is set on an engine after it was made.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/config/model_endpoint.h"
#include "core/config/model_options.h"
#include "core/engine/agent_engine.h"
#include "core/engine/context_window.h"
#include "core/engine/history_recorder.h"
#include "core/engine/model_client.h"
#include "core/engine/model_succession.h"
#include "core/engine/service_window.h"
#include "core/permissions/permission_store.h"
#include "core/permissions/tool_approver.h"
#include "core/plugins/plugin_loader.h"
#include "core/plugins/root_window.h"
#include "core/plugins/tool_source.h"
#include "core/util/log.h"

namespace quorvel {

// What a front end reads at start and keeps for every engine it builds; the window's settings and
// plugin manager change the endpoint and the plugin paths, its thinking toggle the model options.
struct EngineSettings {
  std::filesystem::path config_file;
  ModelEndpoint endpoint;
  std::vector<std::string> custom_plugin_paths;
  ModelOptions model_options;
  // What was wrong with model_options.json (its defaults hold); empty when nothing was.
  std::string model_options_problem;
  // Shared by every engine of one front end, so a new engine keeps what the service already taught:
  // a retired model's successor, and each model's window (also kept in context_windows.json).
  std::shared_ptr<ModelSubstitution> model_substitution;
  std::shared_ptr<LearnedWindows> learned_windows;
  // What the services said of their models' windows, asked once per model for the run.
  std::shared_ptr<ServiceWindows> service_windows;

  // `startup` with config.json laid over it, the plugin paths and model_options.json beside it.
  static EngineSettings read(std::filesystem::path config_file, ModelEndpoint startup);
};

// What one front end hands every engine it builds, fixed for its life.
struct FrontEndParts {
  LogCallback log;
  // Handed to the plugins that want it while they load; none: they get none.
  RootWindowPtr root_window;
  // Who is asked about a call the permissions say to ask about; none: such calls are refused.
  std::shared_ptr<ToolApprover> approver;
  // Called once per engine; none records nothing.
  HistoryRecorderFactory make_history_recorder{};
  PluginEnvironment plugin_environment = PluginEnvironment::standard();
  ModelClientOptions client;
  // Makes attached images fit what the service takes (media::QtImagePreparer); none: images go as
  // files only.
  std::shared_ptr<const ImagePreparer> image_preparer;
};

// What each engine gets afresh: permissions.json as read for it, the servers of mcp.json started for
// it. The front end opens both, since it shows them too (the window's banner and server rows).
struct EngineServices {
  std::shared_ptr<PermissionStore> permissions;
  std::shared_ptr<ToolSource> mcp_servers;
};

// Loads the plugins (which may take as long as their load limits allow, so a window calls it off its
// UI thread) and returns the engine, ready for its first turn.
std::shared_ptr<AgentEngine> build_engine(const EngineSettings& settings, const FrontEndParts& front_end,
                                          EngineServices services);

}  // namespace quorvel
