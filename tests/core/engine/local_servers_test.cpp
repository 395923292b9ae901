// Servers on this machine found by asking their models resource on 127.0.0.1.

#include "core/engine/local_servers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/scripted_chat_server.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::Reply;
using testing::ScriptedChatServer;

const ServiceProfile& profile_named(std::string_view name) {
  for (const ServiceProfile& profile : service_profiles()) {
    if (profile.name == name) return profile;
  }
  throw std::runtime_error("no profile " + std::string(name));
}

Reply recorded_models(const char* fixture) {
  return Reply::raw(200,
                    testing::read_bytes(std::filesystem::path(QUORVEL_FIXTURES_DIR) / "models" / fixture),
                    {{"Content-Type", "application/json"}});
}

// A port nobody listens on: a server's, closed again.
int closed_port() {
  return std::make_unique<ScriptedChatServer>()->port();
}

TEST(LocalServers, TheUsualPortsAreOllamaLmStudioAndLlamaCpp) {
  const std::vector<LocalPort> ports = usual_local_ports();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].profile, &profile_named("Ollama"));
  EXPECT_EQ(ports[0].port, 11434);
  EXPECT_EQ(ports[1].profile, &profile_named("LM Studio"));
  EXPECT_EQ(ports[1].port, 1234);
  EXPECT_EQ(ports[2].profile, &profile_named("llama.cpp"));
  EXPECT_EQ(ports[2].port, 8080);
}

TEST(LocalServers, OnlyServersThatListTheirModelsAreOfferedInTheOrderAsked) {
  ScriptedChatServer ollama;
  ollama.enqueue(recorded_models("ollama.json"));
  ScriptedChatServer llama_cpp;
  llama_cpp.enqueue(recorded_models("llamacpp.json"));
  // Something else on the port: a web page, not a model server.
  ScriptedChatServer web_page;
  web_page.enqueue(Reply::raw(404, "<html>Not Found</html>", {{"Content-Type", "text/html"}}));
  const int nobody = closed_port();

  const std::vector<FoundServer> found = find_local_servers({{&profile_named("Ollama"), ollama.port()},
                                                             {&profile_named("LM Studio"), nobody},
                                                             {&profile_named("LM Studio"), web_page.port()},
                                                             {&profile_named("llama.cpp"), llama_cpp.port()}},
                                                            {});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].profile, &profile_named("Ollama"));
  EXPECT_EQ(found[0].api_url, "http://127.0.0.1:" + std::to_string(ollama.port()) + "/v1/chat/completions");
  EXPECT_EQ(found[0].models, (std::vector<std::string>{"qwen3:8b", "llama3.2:latest"}));
  EXPECT_EQ(found[1].profile, &profile_named("llama.cpp"));
  EXPECT_EQ(found[1].models, (std::vector<std::string>{"Qwen3-8B-Q4_K_M.gguf"}));
  for (const ScriptedChatServer* server : {&ollama, &llama_cpp, &web_page}) {
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].method, "GET");
    EXPECT_EQ(server->requests()[0].path, "/v1/models");
  }
}

TEST(LocalServers, AServerThatNeverAnswersIsLeftAfterTheShortWaitAndCancellingEndsAtOnce) {
  ScriptedChatServer hung;
  hung.enqueue(Reply::json({{"data", Json::array()}}).delay_headers(std::chrono::hours(1)));
  ScriptedChatServer lm_studio;
  lm_studio.enqueue(recorded_models("lmstudio.json"));
  const std::vector<FoundServer> found = find_local_servers(
      {{&profile_named("Ollama"), hung.port()}, {&profile_named("LM Studio"), lm_studio.port()}}, {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].profile, &profile_named("LM Studio"));
  EXPECT_EQ(found[0].models.front(), "qwen/qwen3-8b");

  ScriptedChatServer hung_again;
  hung_again.enqueue(Reply::json({{"data", Json::array()}}).delay_headers(std::chrono::hours(1)));
  CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_TRUE(find_local_servers({{&profile_named("Ollama"), hung_again.port()}}, cancelled).empty());
}

}  // namespace
}  // namespace quorvel
