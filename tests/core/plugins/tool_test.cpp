#include "core/plugins/tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/plugins/tool_error.h"

namespace quorvel {
namespace {

// A tool with one parameter of each kind the built-in plugins use: required, defaulted, and one whose
// advertised default differs from the function's own.
ToolSpec sample_tool() {
  return {"write_note",
          "写笔记",
          {Param::string("title").describe("标题"), Param::string("body"),
           Param::integer("copies").advertised(1).fallback(1).describe("份数"),
           Param::boolean("pin").advertised(false).fallback(true)},
          [](const ToolArgs& args) {
            return Json(args.text("title") + "|" + args.text("body") + "|" +
                        std::to_string(args.integer("copies")) + "|" + (args.boolean("pin") ? "pin" : "-"));
          }};
}

std::string type_error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const ToolError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::kType);
    return error.what();
  }
  return "(no error)";
}

TEST(ToolSpec, TheDefinitionListsEveryParameterAndRequiresOnlyThoseWithoutTheirOwnDefault) {
  const Json definition = sample_tool().definition();
  EXPECT_EQ(definition.dump(), Json::parse(R"({"type": "function", "function": {"name": "write_note",
      "description": "写笔记", "parameters": {"type": "object", "properties": {
        "title": {"type": "string", "description": "标题"},
        "body": {"type": "string"},
        "copies": {"type": "integer", "default": 1, "description": "份数"},
        "pin": {"type": "boolean", "default": false}},
      "required": ["title", "body"]}}})")
                                   .dump());
  // Without a required parameter there is no "required" member at all.
  const ToolSpec all_defaulted{
      "ping", "p", {Param::integer("n").fallback(3)}, [](const ToolArgs&) { return Json("ok"); }};
  EXPECT_FALSE(all_defaulted.definition()["function"]["parameters"].contains("required"));
}

TEST(ToolSpec, BindingFillsInTheFunctionsOwnDefaultNotTheAdvertisedOne) {
  const ToolFunction function = sample_tool().function();
  EXPECT_EQ(function({{"title", "t"}, {"body", "b"}}), "t|b|1|pin");
  EXPECT_EQ(function({{"title", "t"}, {"body", "b"}, {"copies", 3}, {"pin", false}}), "t|b|3|-");
}

TEST(ToolSpec, ArgumentsOutsideTheDeclarationAreTheCallingConventionsTypeErrors) {
  struct Case {
    const char* arguments;
    const char* error;
  };
  const Case cases[] = {
      {R"({"title": "t", "body": "b", "colour": "red"})",
       "write_note() got an unexpected keyword argument 'colour'"},
      {R"({"body": "b"})", "write_note() missing 1 required argument: 'title'"},
      {R"({})", "write_note() missing 2 required arguments: 'title' and 'body'"},
      {R"({"title": 1, "body": "b"})", "write_note() argument 'title' must be str, not int"},
      {R"({"title": "t", "body": null})", "write_note() argument 'body' must be str, not NoneType"},
      {R"({"title": "t", "body": "b", "copies": true})",
       "write_note() argument 'copies' must be int, not bool"},
      {R"({"title": "t", "body": "b", "copies": 2.5})",
       "write_note() argument 'copies' must be int, not float"},
      {R"({"title": "t", "body": "b", "pin": "yes"})", "write_note() argument 'pin' must be bool, not str"},
  };
  const ToolFunction function = sample_tool().function();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(type_error_of([&] { function(Json::parse(c.arguments)); }), c.error);
  }
  // Three missing read as a list, the way the model knows them from Python.
  const ToolSpec three{
      "f", "", {Param::string("a"), Param::string("b"), Param::string("c")}, [](const ToolArgs&) {
        return Json("ok");
      }};
  EXPECT_EQ(type_error_of([&] { three.bind(Json::object()); }),
            "f() missing 3 required arguments: 'a', 'b', and 'c'");
}

TEST(ToolArgs, IntegersBeyondTheSignedRangeAreValueErrors) {
  const ToolArgs args(
      "count", {{"small", Json(-9223372036854775807LL - 1)}, {"large", Json(18446744073709551615ULL)}});
  EXPECT_EQ(args.integer("small"), -9223372036854775807LL - 1);
  try {
    args.integer("large");
    ADD_FAILURE() << "no error";
  } catch (const ToolError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::kValue);
    EXPECT_STREQ(error.what(), "count() argument 'large' is too large");
  }
  EXPECT_EQ(type_error_of([&] { args.json("other"); }), "count() has no parameter 'other'");
}

TEST(ToolSet, EachToolKeepsTheEffectDeclaredBesideIt) {
  ToolSet tools;
  tools.add(sample_tool(), ToolEffect::changes());
  tools.add({"look", "", {}, [](const ToolArgs&) { return Json("seen"); }}, ToolEffect::reads());
  tools.add(
      {"fetch", "", {Param::string("method").fallback("GET")}, [](const ToolArgs&) { return Json(""); }},
      ToolEffect::changes_unless(
          [](const Json& arguments) { return arguments.value("method", std::string("GET")) == "GET"; }));
  const ToolEffects effects = tools.effects();
  ASSERT_EQ(effects.size(), 3U);
  EXPECT_TRUE(effects.at("write_note").changes_things(Json::object()));
  EXPECT_FALSE(effects.at("look").changes_things(Json::object()));
  EXPECT_FALSE(effects.at("fetch").changes_things(Json::object()));
  EXPECT_TRUE(effects.at("fetch").changes_things({{"method", "POST"}}));
  // The definitions and the functions come in the order the tools were added, one of each.
  const Json definitions = tools.definitions();
  ASSERT_EQ(definitions.size(), 3U);
  EXPECT_EQ(definitions[1]["function"]["name"], "look");
  EXPECT_EQ(tools.map().at("look")(Json::object()), "seen");
}

}  // namespace
}  // namespace quorvel
