#include "app/cli_commands.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::cli {
namespace {

TEST(PromptCommand, ACommandIsTheFirstWordAndAPathIsAMessage) {
  struct Case {
    std::string line;
    PromptCommand command;
  };
  const Case cases[] = {
      {"/help", PromptCommand::help},           {"  /new  ", PromptCommand::new_conversation},
      {"/exit", PromptCommand::exit},           {"/quit", PromptCommand::exit},
      {"/think", PromptCommand::think},         {"/compact 一下", PromptCommand::compact},
      {"/retry", PromptCommand::retry},         {"/thinking", PromptCommand::unknown},
      {"/foo bar", PromptCommand::unknown},     {"/etc/hosts 里有什么", PromptCommand::message},
      {"/ 是什么意思", PromptCommand::message}, {"/路径", PromptCommand::message},
      {"请看 /help", PromptCommand::message},   {"你好", PromptCommand::message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(prompt_command(c.line), c.command);
  }
}

}  // namespace
}  // namespace quorvel::cli
