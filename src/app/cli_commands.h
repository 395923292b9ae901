#pragma once

#include <string>
#include <string_view>

namespace quorvel::cli {

// What a line of the interactive prompt asks for: a message for the model or one of the prompt's
// own commands, which never reach the model.
enum class PromptCommand { message, help, new_conversation, exit, think, compact, retry, unknown };

// "/help", "/new", "/exit" (or "/quit"), "/think", "/compact", "/retry"; any other "/word" is an unknown
// command. A line whose first word is a path ("/etc/hosts 里有什么") is a message.
PromptCommand prompt_command(std::string_view line);
// The line's first word, the command as typed ("/foo").
std::string_view command_word(std::string_view line);

// The answer to /help.
std::string prompt_help();

}  // namespace quorvel::cli
