#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/model_options.h"
#include "core/config/settings_files.h"
#include "core/util/json.h"

namespace quorvel {

// The window of a model is taken from the first of these that knows it: the size a refusal named
// (LearnedWindows), what the service itself says of the model it serves (ServiceWindows:
// llama.cpp's /props, Ollama's /api/show, OpenRouter's and vLLM's model lists), "context_window" in
// model_options.json, the table of known models. What a service said outranks what anyone wrote
// down; the user's setting outranks the makers' published sizes, which a deployment may not match.

// A refusal because the request does not fit the model's context window; `window` is the size in
// tokens when the service named it.
struct ContextRefusal {
  std::optional<std::int64_t> window;
};

// Whether an error answer says the request is longer than the model takes: OpenAI's and DeepSeek's
// "context_length_exceeded" / "maximum context length is N tokens", vLLM's wording of the same,
// llama.cpp's "exceed_context_size_error" with its "n_ctx", Ollama's, DashScope's "Range of input
// length should be [1, N]", Moonshot's "exceeded model token limit: N", Zhipu's code 1261.
std::optional<ContextRefusal> context_refusal_of(long status, const std::string& body);

// The window of a model whose maker publishes it (the service table holds them); nothing for a model
// no service names.
std::optional<std::int64_t> known_context_window(const std::string& model);

// "context_window" of model_options.json, when it holds a positive whole number.
std::optional<std::int64_t> configured_context_window(const ModelOptions& options);

// Tokens a text costs, estimated without the model's tokenizer and on the high side: Chinese,
// Japanese and Korean about one a character, other scripts two characters, Latin text and code
// three characters a token.
std::int64_t estimated_tokens(std::string_view text);
// The same for every text inside a message (content, reasoning, tool calls), with the few tokens
// the service adds around each message.
std::int64_t estimated_message_tokens(const Json& message);

// "128k" for 131072, "40k" for 40000, "900" below a thousand.
std::string window_label(std::int64_t window);

// The windows learnt from refusals, one per model, kept for the next run in a small file when one is
// given. Shared by the engines of one front end; safe from any thread.
class LearnedWindows {
 public:
  // Remembered for this run only.
  LearnedWindows() = default;
  // Read from `file` (missing or unreadable: nothing learnt yet) and written back to it atomically.
  explicit LearnedWindows(std::filesystem::path file);

  std::optional<std::int64_t> window_for(const std::string& model) const;
  // A failed write is not an error of the turn: the window is still known for this run.
  void remember(const std::string& model, std::int64_t window);

 private:
  mutable std::mutex mutex_;
  std::filesystem::path file_;
  std::map<std::string, std::int64_t> windows_;
};

}  // namespace quorvel
