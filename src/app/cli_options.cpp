#include "cli_options.h"

namespace quorvel::cli {

const char* const kUsage =
    "用法: quorvel-cli [--verbose] [--yes] [--think | --no-think] [--continue] [--attach 文件]... [消息]\n"
    "      quorvel-cli --list | --search 文本 | --export 会话编号 | --usage\n"
    "      quorvel-cli --models | --version\n";

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--verbose" || argument == "-v") {
      options.verbose = true;
    } else if (argument == "--yes" || argument == "-y") {
      options.yes = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--continue" || argument == "-c") {
      options.continue_last = true;
    } else if (argument == "--think" || argument == "--no-think") {
      const ThinkingMode mode = argument == "--think" ? ThinkingMode::on : ThinkingMode::off;
      if (options.thinking && *options.thinking != mode) {
        options.error = "选项 --think 与 --no-think 不能同时使用";
        break;
      }
      options.thinking = mode;
    } else if (argument == "--models") {
      options.list_models = true;
    } else if (argument == "--list") {
      options.history_command = HistoryCommand::list;
    } else if (argument == "--usage") {
      options.history_command = HistoryCommand::usage;
    } else if (argument == "--attach") {
      if (i + 1 == argc) {
        options.error = "选项 --attach 需要一个文件";
        break;
      }
      options.attach_files.emplace_back(argv[++i]);
    } else if (argument == "--search" || argument == "--export") {
      if (i + 1 == argc) {
        options.error = "选项 " + argument + " 需要一个参数";
        break;
      }
      options.history_command =
          argument == "--search" ? HistoryCommand::search : HistoryCommand::export_markdown;
      options.history_argument = argv[++i];
    } else {
      options.message_words.push_back(argument);
    }
  }
  return options;
}

}  // namespace quorvel::cli
