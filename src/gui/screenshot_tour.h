#pragma once

#include <filesystem>

namespace quorvel::gui {

class AgentGUI;

// For review: fills the window with user, agent, Markdown and thinking bubbles and a coloured run
// log, and writes PNGs of it, of the run log and of every other window (login, first-run, settings,
// plugin manager, remove, help, about, donation) into `directory`. Returns the exit status.
int run_screenshot_tour(AgentGUI& window, const std::filesystem::path& directory);

}  // namespace quorvel::gui
