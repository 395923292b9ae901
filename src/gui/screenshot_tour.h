#pragma once

#include <filesystem>

namespace quorvel::gui {

class AgentGUI;

// For review: fills the window with user, agent, Markdown and thinking bubbles and a coloured run
// log, and writes main_window.png and log_window.png into `directory`. Returns the exit status.
int run_screenshot_tour(AgentGUI& window, const std::filesystem::path& directory);

}  // namespace quorvel::gui
