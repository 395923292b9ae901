#include "core/engine/request_fitting.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "core/engine/context_window.h"
#include "core/util/utf8.h"
#include "core/wire/conversation_messages.h"

namespace quorvel {

namespace {

constexpr const char* kReasoningStub = "（已省略）";
// Below this a result is not worth cutting further: the model should still see what it was.
constexpr std::int64_t kSmallestCut = 200;

enum class Role : std::uint8_t { other, user, assistant, tool };

// One message of the history as it is to be sent.
struct Slot {
  const Json* original = nullptr;
  MessageCost cost;
  std::optional<Json> replaced;
  // The body goes as a stub; made only when the message is sent at all.
  bool stubbed = false;
  bool dropped = false;
  // Of the original, read once when the history does not fit: every step after asks them again.
  Role role = Role::other;
  bool text_body = false;
  bool reasoning = false;

  const Json& message() const { return replaced ? *replaced : *original; }
};

Role role_of(const Json& message) {
  if (!message.is_object()) return Role::other;
  const auto found = message.find("role");
  if (found == message.end() || !found->is_string()) return Role::other;
  const std::string& role = found->get_ref<const std::string&>();
  if (role == "user") return Role::user;
  if (role == "assistant") return Role::assistant;
  return role == "tool" ? Role::tool : Role::other;
}

const std::string* text_content(const Json& message) {
  if (!message.is_object()) return nullptr;
  const auto found = message.find("content");
  return found != message.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The members keep their order with "content" moved to the end, as the requests have always had it.
Json with_content(const Json& message, std::string content) {
  Json copy = Json::object();
  auto& members = copy.get_ref<Json::object_t&>();
  members.reserve(message.size() + 1);
  for (const auto& [name, value] : message.items()) {
    if (name != "content") members.emplace_back(name, value);
  }
  members.emplace_back("content", std::move(content));
  return copy;
}

// Characters of a text held as UTF-8: every byte but the continuation bytes starts one. A stub only
// tells the length, so a stray byte counted as a character costs nothing.
std::size_t characters_in(const std::string& text) {
  std::size_t count = 0;
  for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::string left_out_stub(std::size_t length) {
  return "（较早的工具结果，为节省上下文未发送给模型，原长 " + std::to_string(length) + " 字符）";
}

// What a stub costs depends only on how many digits its length has; a long history stubs thousands of
// results in one request, so each figure is estimated once.
class StubCosts {
 public:
  std::int64_t tokens(std::size_t length) {
    std::size_t digits = 1;
    std::size_t smallest = 1;
    for (std::size_t rest = length; rest >= 10; rest /= 10) {
      ++digits;
      smallest *= 10;
    }
    std::int64_t& known = tokens_[digits - 1];
    if (known == 0) known = estimated_tokens(left_out_stub(smallest));
    return known;
  }

 private:
  std::array<std::int64_t, std::numeric_limits<std::size_t>::digits10 + 1> tokens_{};
};

// Whether dropping the reasoning of `message` would change it, asked before any copy is made: most
// assistant messages of a long history hold none.
bool holds_reasoning(const Json& message) {
  for (const char* member : {"reasoning", "reasoning_details", kThinkingBlocksMember})
    if (message.contains(member)) return true;
  const auto reasoning = message.find("reasoning_content");
  return reasoning != message.end() && *reasoning != kReasoningStub;
}

class Fitter {
 public:
  Fitter(const Json& history, const std::vector<MessageCost>& costs, std::int64_t budget) : budget_(budget) {
    slots_.reserve(history.size());
    for (std::size_t i = 0; i < history.size(); ++i) {
      Slot& slot = slots_.emplace_back();
      slot.original = &history[i];
      slot.cost = i < costs.size() ? costs[i] : MessageCost{};
      total_ += slot.cost.tokens;
    }
  }

  // Reads what the steps ask of each message; needed only once the history does not fit.
  void read_messages() {
    for (Slot& slot : slots_) {
      slot.role = role_of(*slot.original);
      slot.text_body = text_content(*slot.original) != nullptr;
      slot.reasoning = slot.role == Role::assistant && holds_reasoning(*slot.original);
    }
  }

  bool is(std::size_t index, Role role) const { return slots_[index].role == role; }

  bool fits() const { return total_ <= budget_; }
  std::int64_t total() const { return total_; }

  // Replaces the body of the tool result at `index` by a stub; false when it is not worth it.
  bool stub_result(std::size_t index) {
    Slot& slot = slots_[index];
    if (slot.dropped || slot.stubbed || slot.replaced || slot.role != Role::tool || !slot.text_body)
      return false;
    const std::int64_t tokens =
        slot.cost.tokens - slot.cost.content_tokens + stub_costs_.tokens(slot.cost.content_characters);
    if (tokens >= slot.cost.tokens) return false;
    total_ -= slot.cost.tokens - tokens;
    slot.cost.tokens = tokens;
    slot.stubbed = true;
    changed_ = true;
    return true;
  }

  bool drop_reasoning(std::size_t index) {
    Slot& slot = slots_[index];
    const Json& message = slot.message();
    if (slot.dropped || slot.stubbed || !slot.reasoning) return false;
    Json copy = message;
    bool changed = false;
    // The Messages API ignores the thinking blocks of turns before the last one, so they may go too.
    for (const char* member : {"reasoning", "reasoning_details", kThinkingBlocksMember})
      changed = copy.erase(member) > 0 || changed;
    const auto reasoning = copy.find("reasoning_content");
    if (reasoning != copy.end() && *reasoning != kReasoningStub) {
      // DeepSeek refuses a tool-call message whose reasoning member is missing altogether.
      if (copy.contains("tool_calls"))
        *reasoning = kReasoningStub;
      else
        copy.erase("reasoning_content");
      changed = true;
    }
    return changed && replace(slot, std::move(copy));
  }

  void drop(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (slots_[i].dropped) continue;
      slots_[i].dropped = true;
      total_ -= slots_[i].cost.tokens;
      changed_ = true;
    }
  }

  // Cuts the result at `index` so that the request fits, keeping at least a readable start.
  bool cut_result(std::size_t index) {
    Slot& slot = slots_[index];
    const std::string* content = text_content(slot.message());
    if (slot.dropped || slot.stubbed || slot.role != Role::tool || !content ||
        slot.cost.tokens <= kSmallestCut)
      return false;
    const std::int64_t allowed = std::max(kSmallestCut, slot.cost.tokens - (total_ - budget_));
    const std::size_t length = utf8::code_point_count(*content);
    const auto kept = static_cast<std::size_t>(static_cast<double>(length) * static_cast<double>(allowed) /
                                               static_cast<double>(slot.cost.tokens) * 0.9);
    if (kept >= length) return false;
    Json cut = with_content(slot.message(), utf8::first_code_points(*content, kept) +
                                                "\n\n...（结果过长，超出模型的上下文，只发送了前 " +
                                                std::to_string(kept) + " 字符，原长 " +
                                                std::to_string(length) + " 字符）");
    return replace(slot, std::move(cut));
  }

  const Json& message(std::size_t index) const { return slots_[index].message(); }
  bool changed() const { return changed_; }

  // What is sent; the fitter is spent after it.
  Json take_messages() {
    Json sent = Json::array();
    sent.get_ref<Json::array_t&>().reserve(slots_.size());
    for (Slot& slot : slots_) {
      if (slot.dropped) continue;
      if (slot.stubbed)
        sent.push_back(with_content(*slot.original, left_out_stub(slot.cost.content_characters)));
      else if (slot.replaced)
        sent.push_back(std::move(*slot.replaced));
      else
        sent.push_back(*slot.original);
    }
    return sent;
  }

 private:
  bool replace(Slot& slot, Json message) {
    const std::int64_t tokens = estimated_message_tokens(message);
    if (tokens >= slot.cost.tokens) return false;
    total_ -= slot.cost.tokens - tokens;
    slot.cost.tokens = tokens;
    slot.replaced = std::move(message);
    changed_ = true;
    return true;
  }

  std::vector<Slot> slots_;
  StubCosts stub_costs_;
  std::int64_t budget_;
  std::int64_t total_ = 0;
  bool changed_ = false;
};

}  // namespace

MessageCost message_cost(const Json& message) {
  MessageCost cost;
  const std::string* content = text_content(message);
  if (!content) {
    cost.tokens = estimated_message_tokens(message);
    return cost;
  }
  // A long body is read once: the rest of the message is counted without it.
  cost.content_tokens = estimated_tokens(*content);
  cost.content_characters = characters_in(*content);
  // The message without its members, then each member but the body as a message of its own would cost.
  const std::int64_t around = estimated_message_tokens(Json());
  cost.tokens = around + cost.content_tokens + estimated_tokens("content");
  for (const auto& [name, value] : message.items()) {
    if (name != "content") cost.tokens += estimated_tokens(name) + estimated_message_tokens(value) - around;
  }
  return cost;
}

FittedRequest fit_request(const Json& history, const std::vector<MessageCost>& costs, std::size_t turn_start,
                          std::int64_t budget) {
  FittedRequest fitted;
  Fitter fitter(history, costs, budget);
  fitted.tokens = fitter.total();
  if (fitter.fits()) return fitted;
  fitter.read_messages();
  const std::size_t count = history.size();
  turn_start = std::min(turn_start, count);

  for (std::size_t i = 0; i < turn_start && !fitter.fits(); ++i) {
    if (fitter.stub_result(i)) ++fitted.tool_results_left_out;
  }
  for (std::size_t i = 0; i < turn_start && !fitter.fits(); ++i) {
    if (fitter.drop_reasoning(i)) ++fitted.reasoning_left_out;
  }
  // An exchange runs from one user message to the next; what precedes the first belongs to it.
  std::size_t begin = 0;
  while (begin < turn_start && !fitter.fits()) {
    std::size_t end = begin + 1;
    while (end < turn_start && !fitter.is(end, Role::user)) ++end;
    fitter.drop(begin, end);
    ++fitted.exchanges_left_out;
    begin = end;
  }
  // The results the model has not answered yet are the last to go.
  std::size_t newest_results = count;
  while (newest_results > turn_start && fitter.is(newest_results - 1, Role::tool)) --newest_results;
  for (std::size_t i = turn_start; i < newest_results && !fitter.fits(); ++i) {
    if (fitter.stub_result(i)) ++fitted.tool_results_left_out;
  }
  for (std::size_t i = turn_start; i < count && !fitter.fits(); ++i) {
    if (fitter.cut_result(i)) fitted.result_cut = true;
  }

  fitted.tokens = fitter.total();
  if (fitter.changed()) fitted.messages = fitter.take_messages();
  return fitted;
}

std::string left_out_notice(const FittedRequest& fitted, std::int64_t window) {
  std::string parts;
  const auto add = [&parts](int count, const char* what) {
    if (count == 0) return;
    if (!parts.empty()) parts += "、";
    parts += std::to_string(count) + what;
  };
  add(fitted.tool_results_left_out, " 条工具结果");
  add(fitted.reasoning_left_out, " 段思考过程");
  add(fitted.exchanges_left_out, " 轮对话");
  std::string text = "ℹ️ 对话较长，";
  if (!parts.empty()) text += "较早的 " + parts + "未发送给模型";
  if (fitted.result_cut) text += std::string(parts.empty() ? "" : "，") + "一条过长的工具结果只发送了开头";
  return text + "（上下文上限 " + window_label(window) + "）";
}

}  // namespace quorvel
