#include "cli_commands.h"

#include <algorithm>

namespace quorvel::cli {

namespace {

struct Named {
  std::string_view name;
  PromptCommand command;
};

constexpr Named kCommands[] = {
    {"/help", PromptCommand::help},
    {"/?", PromptCommand::help},
    {"/new", PromptCommand::new_conversation},
    {"/exit", PromptCommand::exit},
    {"/quit", PromptCommand::exit},
    {"/think", PromptCommand::think},
    {"/compact", PromptCommand::compact},
    {"/retry", PromptCommand::retry},
};

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '?';
}

}  // namespace

std::string_view command_word(std::string_view line) {
  const std::size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  return line.substr(0, std::min(line.find_first_of(" \t\r"), line.size()));
}

PromptCommand prompt_command(std::string_view line) {
  const std::string_view word = command_word(line);
  if (!word.starts_with('/')) return PromptCommand::message;
  for (const Named& named : kCommands) {
    if (word == named.name) return named.command;
  }
  // "/foo" is a mistyped command; "/etc/hosts" or "/ 是什么" is text for the model.
  const bool command_like = word.size() > 1 && std::all_of(word.begin() + 1, word.end(), is_word_char);
  return command_like ? PromptCommand::unknown : PromptCommand::message;
}

std::string prompt_help() {
  return "可用命令（不会发送给模型）：\n"
         "  /help     显示这些命令\n"
         "  /new      开始新会话（模型不再看到之前的消息）\n"
         "  /think    切换深度思考（只在本次运行中有效）\n"
         "  /retry    重新生成上一个回答（之前的回答保留为另一个分支）\n"
         "  /compact  压缩对话：请模型总结较早的消息，此后用摘要代替它们发送\n"
         "  /exit     退出（也可以按 Ctrl+D）\n"
         "Ctrl+C 中断正在进行的回答，再按一次退出。\n";
}

}  // namespace quorvel::cli
