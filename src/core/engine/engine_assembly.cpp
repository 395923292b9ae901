#include "core/engine/engine_assembly.h"

#include <utility>

#include "core/config/app_config.h"
#include "core/config/settings_files.h"

namespace quorvel {

EngineSettings EngineSettings::read(std::filesystem::path config_file, ModelEndpoint startup) {
  EngineSettings settings;
  settings.config_file = std::move(config_file);
  settings.endpoint = std::move(startup);
  load_config(settings.config_file, settings.endpoint);
  settings.custom_plugin_paths = load_plugin_config(settings.config_file);
  LoadedModelOptions loaded = load_model_options(model_options_file_beside(settings.config_file));
  settings.model_options = std::move(loaded.options);
  settings.model_options_problem = std::move(loaded.problem);
  settings.model_substitution = std::make_shared<ModelSubstitution>();
  settings.learned_windows =
      std::make_shared<LearnedWindows>(learned_windows_file_beside(settings.config_file));
  settings.service_windows = std::make_shared<ServiceWindows>();
  return settings;
}

std::shared_ptr<AgentEngine> build_engine(const EngineSettings& settings, const FrontEndParts& front_end,
                                          EngineServices services) {
  // Member by member: GCC 12 takes the braced form's members for maybe uninitialised in a Release build.
  EngineOptions options = EngineOptions::with_plugins(front_end.plugin_environment);
  options.client = front_end.client;
  options.make_history_recorder = front_end.make_history_recorder;
  options.mcp_servers = std::move(services.mcp_servers);
  options.model_options = settings.model_options;
  options.model_substitution = settings.model_substitution;
  options.learned_windows = settings.learned_windows;
  options.service_windows = settings.service_windows;
  options.permissions = std::move(services.permissions);
  options.approver = front_end.approver;
  options.image_preparer = front_end.image_preparer;
  return std::make_shared<AgentEngine>(settings.endpoint, front_end.log, front_end.root_window,
                                       settings.custom_plugin_paths, std::move(options));
}

}  // namespace quorvel
