// Attached images in requests: image parts for a model that sees (each wire's own form), the file
// only and a notice for one that does not, against scripted servers that check image parts as their
// services do.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "core/engine/agent_engine.h"
#include "core/engine/service_profiles.h"
#include "core/history/conversation_recorder.h"
#include "core/history/history_store.h"
#include "core/util/base64.h"
#include "support/anthropic_messages_server.h"
#include "support/log_capture.h"
#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"
#include "support/test_plugins.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::ScriptedChatServer;

// A 1 x 1 PNG, as the Messages API's vision guide shows one.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";
constexpr const char* kSeeingModel = "qwen3-vl-plus";
constexpr const char* kBlindModel = "deepseek-v4-flash";
constexpr const char* kQuestion = "这张图里是什么";
constexpr const char* kNamedQuestion =
    "这张图里是什么\n\n📎 附件（已保存在工作区中）：\n- attachments/a.png（图片）";

// Hands the file's bytes on as they are; the real preparer (src/media) decodes and scales, and is
// tested with real images there. Counts how often it is asked.
class FileBytesPreparer final : public ImagePreparer {
 public:
  std::optional<PreparedImage> prepare(const fs::path& file, const ImageLimits& limits) const override {
    ++calls;
    last_limits = limits;
    std::string bytes = testing::read_bytes(file);
    if (bytes.empty()) return std::nullopt;
    return PreparedImage{"image/png", std::move(bytes)};
  }
  mutable std::atomic<int> calls{0};
  mutable ImageLimits last_limits;
};

struct Told {
  std::vector<TurnNotice> notices;
  TurnEvents events() {
    TurnEvents events;
    events.notice = [this](const TurnNotice& notice) { notices.push_back(notice); };
    return events;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const TurnNotice& notice : notices) out.push_back(notice.text);
    return out;
  }
};

class ImagePartsTest : public ::testing::Test {
 protected:
  ImagePartsTest() {
    fixture_.plugins_dir = dir_.path() / "plugins";
    fs::create_directories(fixture_.plugins_dir);
    server_.set_validator(testing::image_input_validator({{kSeeingModel}}));
  }

  fs::path workspace() const { return dir_.path() / "agent_workspace"; }

  Attachment attached_png() const { return attach_bytes(workspace(), "a.png", base64_decode(kPngBase64)); }

  std::unique_ptr<AgentEngine> engine_for(ModelEndpoint endpoint,
                                          std::shared_ptr<const ImagePreparer> preparer,
                                          ModelOptions model_options = {},
                                          HistoryRecorderFactory recorder = {}) {
    auto options = EngineOptions::with_plugins(fixture_.environment());
    options.client.retry.backoff_factor = 0.001;
    options.image_preparer = std::move(preparer);
    options.workspace = workspace();
    options.model_options = std::move(model_options);
    options.make_history_recorder = std::move(recorder);
    return std::make_unique<AgentEngine>(std::move(endpoint), log_.callback(), nullptr,
                                         std::vector<std::string>{}, options);
  }
  std::unique_ptr<AgentEngine> engine_for(const std::string& model) {
    return engine_for({"sk-test", server_.url(), model}, preparer_);
  }

  Json user_message_sent(std::size_t request, std::size_t index = 0) const {
    const Json body = server_.requests().at(request).json();
    for (const Json& message : body["messages"])
      EXPECT_FALSE(message.contains("attachments")) << message.dump();
    std::size_t seen = 0;
    for (const Json& message : body["messages"]) {
      if (message["role"] == "user" && seen++ == index) return message;
    }
    return nullptr;
  }

  static Json image_parts(const std::string& text) {
    return Json::array({{{"type", "text"}, {"text", text}},
                        {{"type", "image_url"},
                         {"image_url", {{"url", std::string("data:image/png;base64,") + kPngBase64}}}}});
  }

  testing::TempDir dir_;
  testing::PluginFixture fixture_;
  ScriptedChatServer server_;
  testing::LogCapture log_;
  std::shared_ptr<FileBytesPreparer> preparer_ = std::make_shared<FileBytesPreparer>();
};

TEST_F(ImagePartsTest, APngReachesAModelThatSeesAsAnImagePartAndOneThatCannotAsAFileOnly) {
  struct Case {
    const char* model;
    bool sees;
    Json content;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {kSeeingModel, true, image_parts(kNamedQuestion), {}},
      {kBlindModel,
       false,
       kNamedQuestion,
       {"ℹ️ 当前模型不能识别图片，图片仅作为文件附上：a.png"}},
  };
  std::size_t request = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    fs::remove_all(workspace());
    const std::unique_ptr<AgentEngine> engine = engine_for(c.model);
    EXPECT_EQ(engine->sees_images(), c.sees);
    server_.enqueue(Reply::text("一个点"));
    Told told;
    const Attachment png = attached_png();
    EXPECT_EQ(engine->process_message(UserInput{kQuestion, {png}}, told.events()), "一个点");
    EXPECT_EQ(user_message_sent(request++)["content"], c.content);
    EXPECT_EQ(told.texts(), c.told);
    for (const TurnNotice& notice : told.notices) EXPECT_EQ(notice.kind, TurnNotice::Kind::images_not_seen);
    // The history keeps the files beside the text; only what is sent leaves them out.
    const Json& kept = engine->chat_history().at(0);
    EXPECT_EQ(kept["content"], kNamedQuestion);
    EXPECT_EQ(kept["attachments"], attachments_to_json({png}));
  }
}

TEST_F(ImagePartsTest, AnImageIsPreparedOnceAndSentWithEveryLaterRequest) {
  const std::unique_ptr<AgentEngine> engine = engine_for(kSeeingModel);
  server_.enqueue(Reply::text("一个点"));
  server_.enqueue(Reply::text("是红色的"));
  ASSERT_EQ(engine->process_message(UserInput{kQuestion, {attached_png()}}, TurnEvents{}), "一个点");
  ASSERT_EQ(engine->process_message(UserInput{"什么颜色", {}}, TurnEvents{}), "是红色的");
  EXPECT_EQ(user_message_sent(1, 0)["content"], image_parts(kNamedQuestion));
  EXPECT_EQ(user_message_sent(1, 1)["content"], "什么颜色");
  EXPECT_EQ(preparer_->calls, 1);
  // Qwen's limits, from the service table.
  EXPECT_EQ(preparer_->last_limits.max_pixels, 12'845'056);
}

TEST_F(ImagePartsTest, ARequestWithoutAttachmentsIsTheSameTextAsBefore) {
  server_.enqueue(Reply::text("你好"));
  server_.enqueue(Reply::text("你好"));
  engine_for(kSeeingModel)->process_message("你好");
  engine_for(kSeeingModel)->process_message(UserInput{"你好", {}}, TurnEvents{});
  ASSERT_EQ(server_.requests().size(), 2U);
  EXPECT_EQ(server_.requests()[0].body, server_.requests()[1].body);
  EXPECT_EQ(preparer_->calls, 0);
}

TEST_F(ImagePartsTest, AnImageThatCannotBeReadGoesAsAFileAndTheUserIsToldWhy) {
  struct Case {
    const char* name;
    std::shared_ptr<const ImagePreparer> preparer;
    bool remove_file;
    std::string told;
  };
  const Case cases[] = {
      {"no preparer", nullptr, false,
       "ℹ️ 此程序无法处理图片，图片仅作为文件附上：a.png"},
      {"file gone", preparer_, true, "ℹ️ 图片无法读取，仅作为文件附上：a.png"},
  };
  std::size_t request = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(workspace());
    const Attachment png = attached_png();
    if (c.remove_file) fs::remove(workspace() / png.path);
    const std::unique_ptr<AgentEngine> engine =
        engine_for({"sk-test", server_.url(), kSeeingModel}, c.preparer);
    server_.enqueue(Reply::text("看不到"));
    Told told;
    engine->process_message(UserInput{kQuestion, {png}}, told.events());
    const std::string named =
        std::string(kQuestion) + "\n\n📎 附件（已保存在工作区中）：\n- " + png.path + "（图片）";
    EXPECT_EQ(user_message_sent(request++)["content"], named);
    EXPECT_EQ(told.texts(), std::vector<std::string>{c.told});
  }
}

TEST_F(ImagePartsTest, OnTheMessagesWireTheImageIsABase64BlockBeforeTheText) {
  server_.set_validator(testing::anthropic_messages_validator({"sk-ant-test"}));
  server_.enqueue(testing::anthropic::message({testing::text_block("一个点")}));
  const std::unique_ptr<AgentEngine> engine =
      engine_for({"sk-ant-test", testing::messages_url(server_), "claude-sonnet-4-5"}, preparer_);
  EXPECT_TRUE(engine->sees_images());
  EXPECT_EQ(engine->process_message(UserInput{kQuestion, {attached_png()}}, TurnEvents{}), "一个点");
  const Json sent = server_.requests().at(0).json()["messages"][0];
  EXPECT_EQ(
      sent["content"],
      Json::array({{{"type", "image"},
                    {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", kPngBase64}}}},
                   {{"type", "text"}, {"text", kNamedQuestion}}}));
  EXPECT_EQ(preparer_->last_limits.max_side, 1568);
}

TEST_F(ImagePartsTest, AStoredConversationKeepsItsFilesAndSendsTheImageAgainWhenContinued) {
  const std::shared_ptr<history::HistoryStore> store =
      history::HistoryStore::open(dir_.path() / "history.sqlite3");
  const ModelEndpoint endpoint{"sk-test", server_.url(), kSeeingModel};
  const Attachment png = attached_png();
  server_.enqueue(Reply::text("一个点"));
  engine_for(endpoint, preparer_, {}, [&store](const std::string& model) {
    return std::make_shared<history::ConversationRecorder>(store, model);
  })->process_message(UserInput{kQuestion, {png}}, TurnEvents{});
  const std::optional<history::ConversationId> id = store->latest_conversation();
  ASSERT_TRUE(id);

  const auto reopened_preparer = std::make_shared<FileBytesPreparer>();
  const std::unique_ptr<AgentEngine> reopened = engine_for(endpoint, reopened_preparer);
  auto recorder = std::make_shared<history::ConversationRecorder>(store, kSeeingModel);
  reopened->resume(recorder->continue_conversation(*id), recorder);
  EXPECT_EQ(reopened->chat_history().at(0)["attachments"], attachments_to_json({png}));
  EXPECT_EQ(attachments_of(reopened->chat_history().at(0)), std::vector<Attachment>{png});
  server_.enqueue(Reply::text("还是一个点"));
  EXPECT_EQ(reopened->process_message("再看一眼"), "还是一个点");
  EXPECT_EQ(user_message_sent(1, 0)["content"], image_parts(kNamedQuestion));
  EXPECT_EQ(reopened_preparer->calls, 1);
}

TEST(WhichModelsSee, TheServiceTableDecidesAndModelOptionsOverrideIt) {
  const auto options_with = [](Json vision) {
    ModelOptions options;
    options.other_members["vision"] = std::move(vision);
    return options;
  };
  struct Case {
    std::string url;
    std::string model;
    ModelOptions options;
    bool sees;
  };
  const std::string dashscope = "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions";
  const std::string moonshot = "https://api.moonshot.cn/v1/chat/completions";
  const std::string zhipu = "https://open.bigmodel.cn/api/paas/v4/chat/completions";
  const std::string openrouter = "https://openrouter.ai/api/v1/chat/completions";
  const std::string ollama = "http://127.0.0.1:11434/v1/chat/completions";
  const std::string anthropic = "https://api.anthropic.com/v1/messages";
  const std::string deepseek = "https://api.deepseek.com/chat/completions";
  const Case cases[] = {
      {dashscope, "qwen3-vl-plus", {}, true},
      {dashscope, "qvq-max", {}, true},
      {dashscope, "qwen-plus", {}, false},
      {moonshot, "kimi-k2.5", {}, true},
      {moonshot, "moonshot-v1-8k-vision-preview", {}, true},
      {moonshot, "moonshot-v1-8k", {}, false},
      {zhipu, "glm-4.5v", {}, true},
      {zhipu, "glm-4.7", {}, false},
      {openrouter, "openai/gpt-4o", {}, true},
      {openrouter, "qwen/qwen2.5-vl-72b-instruct", {}, true},
      {openrouter, "deepseek/deepseek-chat", {}, false},
      {ollama, "llava:7b", {}, true},
      {ollama, "gemma3:12b", {}, true},
      {ollama, "qwen2.5vl:7b", {}, true},
      {ollama, "llama3.1:8b", {}, false},
      {anthropic, "claude-sonnet-4-5", {}, true},
      {deepseek, "deepseek-v4-flash", {}, false},
      // model_options.json over the table: for the model in use, or by model id.
      {deepseek, "deepseek-v4-flash", options_with(true), true},
      {anthropic, "claude-sonnet-4-5", options_with(false), false},
      {ollama, "my-finetune", options_with({{"my-finetune", true}}), true},
      {ollama, "llava:7b", options_with({{"my-finetune", true}}), true},
      {ollama, "llava:7b", options_with({{"llava:7b", false}}), false},
      {ollama, "llava:7b", options_with("yes"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + " " + c.options.other_members.dump());
    EXPECT_EQ(model_sees_images(c.url, c.model, c.options), c.sees);
  }
}

}  // namespace
}  // namespace quorvel
