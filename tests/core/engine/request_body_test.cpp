#include "core/engine/request_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

Json skeleton(bool with_tools) {
  Json body = {{"model", "deepseek-chat"}, {"messages", nullptr}, {"temperature", 0.7}, {"max_tokens", 2000}};
  if (with_tools) {
    body["tools"] = nullptr;
    body["tool_choice"] = "auto";
  }
  body["stream"] = true;
  return body;
}

Json whole(const Json& messages, const Json& tools, bool with_tools) {
  Json body = skeleton(with_tools);
  body["messages"] = messages;
  if (with_tools) body["tools"] = tools;
  return body;
}

Json message(const std::string& role, const std::string& content) {
  return {{"role", role}, {"content", content}};
}

// One writer through the requests of a conversation: growing, the last message replaced, the history
// reset and shortened, the tool list changed and left out. Every text is the whole document's.
TEST(RequestBodyWriterTest, EveryRequestIsTheWholeDocumentsText) {
  const Json tools = Json::array({{{"type", "function"}, {"function", {{"name", "echo"}}}}});
  const Json other_tools = Json::array({{{"type", "function"}, {"function", {{"name", "时间"}}}}});
  Json history = Json::array({message("user", "你好 \"引号\" \u00e9")});
  struct Step {
    Json messages;
    Json tools;
    bool with_tools;
  };
  std::vector<Step> steps;
  steps.push_back({history, tools, true});
  history.push_back(message("assistant", "调用"));
  history.push_back({{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "结果\n"}});
  steps.push_back({history, tools, true});
  history.back()["content"] = "另一个结果";
  steps.push_back({history, tools, true});
  steps.push_back({history, other_tools, true});
  steps.push_back({history, other_tools, false});
  steps.push_back({Json::array({history[2]}), tools, true});
  steps.push_back({Json::array(), tools, true});
  steps.push_back({history, tools, true});
  RequestBodyWriter writer;
  for (const Step& step : steps) {
    SCOPED_TRACE(to_json_text(step.messages));
    EXPECT_EQ(writer.write(skeleton(step.with_tools), step.messages, step.tools),
              to_json_text(whole(step.messages, step.tools, step.with_tools)));
  }
}

}  // namespace
}  // namespace quorvel
