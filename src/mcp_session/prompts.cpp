/*
 * Turns a prompt name and its arguments into the text a client hands to its model. prompt_text
 * holds all the wording, and both entry points go through it: list_prompts fills it with empty
 * values to take the description alone, get_prompt fills it with checked arguments and returns
 * description and message. The name table drives the listing only, so a new prompt needs a row
 * there and a branch in prompt_text. No state is kept between calls.
 */
#include "mcp_session/prompts.hpp"

#include <cassert>

#include "core/base/text.hpp"

namespace ulvane {

namespace {

struct PromptRow {
  std::string_view name;
  // Decides whether the listing shows a task argument next to idrel. get_prompt does not read this
  // flag but tests for recall by name, so the two must change together.
  bool needs_task;
};

// Row order is the order of the listing. A name that prompt_text does not know trips the assert in
// list_prompts, or is listed with an empty description where asserts are compiled out.
constexpr PromptRow kPrompts[] = {
    {"start-work", false},
    {"recall", true},
    {"wrap-up", false},
    {"idrel-this-chat", false},
};

// Every argument built here is marked required, in line with get_prompt, which refuses a blank
// idrel and, for recall, a blank task.
OrderedJson argument(std::string_view name, std::string_view description) {
  OrderedJson a = OrderedJson::object();
  a["name"] = name;
  a["description"] = description;
  a["required"] = true;
  return a;
}

// The text of a string member, trimmed of white space; empty when absent or not a string.
std::string trimmed_member(const Json* args, const char* key) {
  // A request may leave its arguments out, so a null pointer or a value that is no object reads as
  // an absent member. A number under the key ends the same way, and get_prompt then reports the
  // argument as missing.
  if (args == nullptr || !args->is_object()) return {};
  auto it = args->find(key);
  if (it == args->end() || !it->is_string()) return {};
  return std::string(trim_white_space(it->get_ref<const std::string&>()));
}

}  // namespace

// Compares the name exactly, case included, and splices the values in as given; trimming and the
// test for blanks have to come before, as in get_prompt.
std::optional<std::pair<std::string, std::string>> prompt_text(std::string_view name, std::string_view idrel,
                                                               std::string_view task) {
  const std::string i(idrel), t(task);
  if (name == "start-work") {
    return std::pair<std::string, std::string>{
        "Start a work session: brief + claim.",
        "Start work on the Ulvane Idrel \"" + i + "\". Call idrel_brief with idrel=\"" + i +
            "\" and follow its Rules section. Then pick the most important open task and call task_claim before "
            "starting it. On every turn after that, call idrel_focus first (project \"" + i +
            "\", the user's prompt, your bot name) and work from its pack. While working, record choices with "
            "idrel_decide, log meaningful steps with idrel_log, and send anything worth keeping to idrel_note."};
  }
  // The one text that uses the task; the other three ignore it.
  if (name == "recall") {
    return std::pair<std::string, std::string>{
        "Before a task: recall the matching workflow, gotchas, decisions and last time.",
        "Before you start, call idrel_recall with idrel=\"" + i + "\" and task=\"" + t +
            "\". \n                 Follow the workflow steps it returns, respect every gotcha and rule, and check "
            "the related decisions and what happened last time. \n                 If no workflow matches and you "
            "work one out, save it with idrel_write as workflows/<name>.md with a triggers: list. \n"
            "                 Log meaningful steps with idrel_log as you go, and call idrel_handoff at the end."};
  }
  if (name == "wrap-up") {
    return std::pair<std::string, std::string>{
        "End a work session: handoff.",
        "Wrap up work on the Ulvane Idrel \"" + i +
            "\". Call task_complete for any task you finished, then call idrel_handoff with idrel=\"" + i +
            "\", a short summary of where things stand, and a list of next steps. That releases your task claims "
            "and closes the session."};
  }
  if (name == "idrel-this-chat") {
    return std::pair<std::string, std::string>{
        "Idrel this whole chat to a project (one idrel_ingest_chat call).",
        "Idrel this whole chat to the Ulvane Idrel \"" + i +
            "\". Summarize our entire conversation yourself into: state (3-6 sentences on where things stand), "
            "decisions (each with why), tasks (next actions), workflows (name + steps), log (what happened, one "
            "line each) and open questions. Then call idrel_ingest_chat once with idrel=\"" + i +
            "\" and that summary. Leave out passwords, API keys and personal details. Include the transcript "
            "only if I asked to keep it. Finally, tell me the receipt."};
  }
  return std::nullopt;
}

OrderedJson list_prompts() {
  OrderedJson prompts = OrderedJson::array();
  for (const PromptRow& row : kPrompts) {
    // Empty values will do, because only the first of the pair is used here and no description
    // depends on them.
    const auto text = prompt_text(row.name, "", "");
    assert(text && "known prompt");
    OrderedJson p = OrderedJson::object();
    p["name"] = row.name;
    // The fallback keeps a build without asserts from reading an empty optional.
    p["description"] = text ? text->first : std::string();
    OrderedJson args = OrderedJson::array();
    args.push_back(argument("idrel", "Idrel id or title"));
    if (row.needs_task) args.push_back(argument("task", "What you are about to do, in a sentence"));
    p["arguments"] = std::move(args);
    prompts.push_back(std::move(p));
  }
  OrderedJson r = OrderedJson::object();
  r["prompts"] = std::move(prompts);
  return r;
}

// The checks run in a fixed order: idrel, the task for recall, then the name. An unknown prompt
// asked for without an idrel is therefore answered with the missing argument, not with the unknown
// name.
std::expected<OrderedJson, RpcError> get_prompt(std::string_view name, const Json* arguments) {
  const std::string idrel = trimmed_member(arguments, "idrel");
  if (idrel.empty()) return std::unexpected(RpcError{kInvalidParams, "This prompt needs an 'idrel' argument.", {}});
  // Read for every prompt but demanded by recall alone, so a task sent along with another prompt
  // does no harm to the request.
  const std::string task = trimmed_member(arguments, "task");
  if (name == "recall" && task.empty()) {
    return std::unexpected(RpcError{kInvalidParams, "The recall prompt needs a 'task' argument.", {}});
  }
  const auto text = prompt_text(name, idrel, task);
  if (!text) return std::unexpected(RpcError{kInvalidParams, "Unknown prompt '" + std::string(name) + "'.", {}});
  OrderedJson content = OrderedJson::object();
  content["type"] = "text";
  content["text"] = text->second;
  OrderedJson message = OrderedJson::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  OrderedJson r = OrderedJson::object();
  r["description"] = text->first;
  r["messages"] = OrderedJson::array({std::move(message)});
  return r;
}

}  // namespace ulvane
