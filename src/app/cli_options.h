#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/config/model_options.h"

namespace quorvel::cli {

// A command on the stored conversations instead of a turn.
enum class HistoryCommand { none, list, search, export_markdown, usage };

struct Options {
  bool verbose = false;
  bool yes = false;
  bool continue_last = false;
  bool list_models = false;
  // --think / --no-think: over model_options.json for this run.
  std::optional<ThinkingMode> thinking;
  HistoryCommand history_command = HistoryCommand::none;
  std::string history_argument;
  std::vector<std::string> message_words;
  // --attach FILE, in the order given: sent with the message of the command line or the first one
  // typed at the prompt.
  std::vector<std::string> attach_files;
  bool help = false;
  std::string error;
};

Options parse_options(int argc, char** argv);

extern const char* const kUsage;

}  // namespace quorvel::cli
