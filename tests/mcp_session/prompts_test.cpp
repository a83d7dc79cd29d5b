/*
 * Pins the exact wording that the prompt functions hand to clients, so an edit to a name,
 * description, template or error message has to be matched here. One test compares the serialized
 * prompt list, another fills each of the four listed prompts with arguments, and the last feeds
 * get_prompt bad input and checks the error it returns. Successful results are read through
 * messages[0].content.text, while failures carry a code and message instead of a value.
 */
#include "mcp_session/prompts.hpp"

#include <gtest/gtest.h>

namespace ulvane {
namespace {

TEST(Prompts, ListIsExact) {
  // The comparison is on serialized text, so prompt order and key order count too: "name" precedes
  // "description", which a serializer that sorts keys would break. The adjacent raw literals join
  // into one string with no separators.
  EXPECT_EQ(json_compact(list_prompts()),
            R"({"prompts":[)"
            R"({"name":"start-work","description":"Start a work session: brief + claim.","arguments":[)"
            R"({"name":"idrel","description":"Idrel id or title","required":true}]},)"
            R"({"name":"recall","description":"Before a task: recall the matching workflow, gotchas, decisions and )"
            R"(last time.","arguments":[{"name":"idrel","description":"Idrel id or title","required":true},)"
            R"({"name":"task","description":"What you are about to do, in a sentence","required":true}]},)"
            R"({"name":"wrap-up","description":"End a work session: handoff.","arguments":[)"
            R"({"name":"idrel","description":"Idrel id or title","required":true}]},)"
            R"({"name":"idrel-this-chat","description":"Idrel this whole chat to a project (one idrel_ingest_chat )"
            R"(call).","arguments":[{"name":"idrel","description":"Idrel id or title","required":true}]}]})");
}

TEST(Prompts, FilledTexts) {
  // Surrounding spaces and tabs are trimmed before substitution, so "  web-app \t" appears in the
  // text as "web-app".
  const Json start_args = {{"idrel", "  web-app \t"}};
  const auto start = get_prompt("start-work", &start_args);
  // Stops the test here on failure, because the lines below dereference the result.
  ASSERT_TRUE(start.has_value());
  const std::string text = (*start)["messages"][0]["content"]["text"];
  EXPECT_EQ(text,
            "Start work on the Ulvane Idrel \"web-app\". Call idrel_brief with idrel=\"web-app\" and follow its Rules "
            "section. Then pick the most important open task and call task_claim before starting it. On every turn "
            "after that, call idrel_focus first (project \"web-app\", the user's prompt, your bot name) and work from "
            "its pack. While working, record choices with idrel_decide, log meaningful steps with idrel_log, and send "
            "anything worth keeping to idrel_note.");
  EXPECT_EQ((*start)["description"], "Start a work session: brief + claim.");

  // An inner quote is inserted unchanged, so a"b gives idrel="a"b", while " ship it " is trimmed
  // to "ship it".
  const Json recall_args = {{"idrel", "a\"b"}, {"task", " ship it "}};
  const auto recall = get_prompt("recall", &recall_args);
  ASSERT_TRUE(recall.has_value());
  // The space before each newline and the indentation after it are part of the expected text.
  EXPECT_EQ((*recall)["messages"][0]["content"]["text"],
            "Before you start, call idrel_recall with idrel=\"a\"b\" and task=\"ship it\". \n"
            "                 Follow the workflow steps it returns, respect every gotcha and rule, and check the related "
            "decisions and what happened last time. \n"
            "                 If no workflow matches and you work one out, save it with idrel_write as "
            "workflows/<name>.md with a triggers: list. \n"
            "                 Log meaningful steps with idrel_log as you go, and call idrel_handoff at the end.");

  const Json with_task = {{"idrel", "x"}, {"task", "ignored"}};
  const Json without = {{"idrel", "x"}};
  // An argument the prompt does not declare must leave the output unchanged.
  EXPECT_EQ(json_compact(*get_prompt("wrap-up", &with_task)), json_compact(*get_prompt("wrap-up", &without)));
  const auto chat = get_prompt("idrel-this-chat", &without);
  EXPECT_EQ((*chat)["messages"][0]["content"]["text"],
            "Idrel this whole chat to the Ulvane Idrel \"x\". Summarize our entire conversation yourself into: state "
            "(3-6 sentences on where things stand), decisions (each with why), tasks (next actions), workflows (name + "
            "steps), log (what happened, one line each) and open questions. Then call idrel_ingest_chat once with "
            "idrel=\"x\" and that summary. Leave out passwords, API keys and personal details. Include the transcript "
            "only if I asked to keep it. Finally, tell me the receipt.");
}

TEST(Prompts, Errors) {
  struct Case {
    std::string name;
    // nullopt becomes a null argument pointer, which is a different input from an object lacking
    // the key.
    std::optional<Json> args;
    std::string message;
  };
  const std::string no_idrel = "This prompt needs an 'idrel' argument.";
  const std::string no_task = "The recall prompt needs a 'task' argument.";
  // The rows also fix the order of checks: idrel is validated before the name, so "Recall" without
  // arguments reports the missing idrel, and only with a valid idrel is it reported as unknown.
  // Non-string, empty and whitespace-only values count as missing, including the Unicode space
  // U+2003.
  const Case cases[] = {
      {"start-work", std::nullopt, no_idrel},
      {"start-work", Json{{"idrel", 5}}, no_idrel},
      {"start-work", Json{{"idrel", ""}}, no_idrel},
      {"start-work", Json{{"idrel", " \u2003 "}}, no_idrel},
      {"recall", Json{{"task", "t"}}, no_idrel},
      {"recall", Json{{"idrel", "a"}, {"task", "   "}}, no_task},
      {"recall", Json{{"idrel", "a"}}, no_task},
      {"recall", Json{{"idrel", "a"}, {"task", 3}}, no_task},
      {"Recall", Json{{"idrel", "a"}}, "Unknown prompt 'Recall'."},
      {"Recall", std::nullopt, no_idrel},
  };
  for (const Case& c : cases) {
    const auto r = get_prompt(c.name, c.args ? &*c.args : nullptr);
    ASSERT_FALSE(r.has_value()) << c.name;
    // -32602 is the JSON-RPC code for invalid params, used here even for an unknown prompt name.
    EXPECT_EQ(r.error().code, -32602);
    EXPECT_EQ(r.error().message, c.message) << c.name;
    EXPECT_FALSE(r.error().data.has_value());
  }
}

}  // namespace
}  // namespace ulvane
