/*
 * Wraps a tool's outcome in the result object a client receives. tool_call_result picks the path:
 * a success takes its text from tool_result_text, a failure uses its error object as compact JSON,
 * and both end in text_result. The structured part carries the whole object even when the text
 * shows one member of it.
 */
#include "mcp_session/tool_results.hpp"

#include "core/tools/tool_error.hpp"

namespace ulvane {

namespace {

// Null sends the tool down the compact JSON path.
const char* text_member(std::string_view tool) {
  if (tool == "idrel_recall" || tool == "idrel_focus") return "text";
  if (tool == "idrel_brief") return "brief";
  if (tool == "idrel_catch_up") return "primer";
  return nullptr;
}

OrderedJson text_result(std::string text, const Json& structured, bool is_error) {
  OrderedJson item = OrderedJson::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  OrderedJson r = OrderedJson::object();
  r["content"] = OrderedJson::array({std::move(item)});
  r["structuredContent"] = structured;
  r["isError"] = is_error;
  return r;
}

}  // namespace

std::string tool_result_text(std::string_view tool, const Json& reply, HintsText hints_text) {
  const char* member = text_member(tool);
  if (member != nullptr && reply.is_object()) {
    const auto it = reply.find(member);
    if (it != reply.end() && it->is_string()) {
      std::string text = it->get<std::string>();
      if (hints_text == HintsText::left_out) return text;
      const auto hints = reply.find("hints");
      if (hints != reply.end() && hints->is_array()) {
        bool any = false;
        for (const Json& h : *hints) {
          if (!h.is_string()) continue;
          // The heading waits for the first string hint, so a list without strings adds nothing.
          // Hints "a" and "b" add a "Hints:" line, then "- a" and "- b".
          if (!any) text += "\nHints:\n";
          any = true;
          text += "- " + h.get<std::string>() + "\n";
        }
      }
      return text;
    }
  }
  // Hints need no appending here, since the JSON already contains them.
  return json_compact(reply);
}

OrderedJson tool_call_result(std::string_view tool, const Result<Json>& outcome, HintsText hints) {
  if (outcome) return text_result(tool_result_text(tool, *outcome, hints), *outcome, false);
  const Json error = error_json(outcome.error());
  return text_result(json_compact(error), error, true);
}

}  // namespace ulvane
