// The Idrel as a brief shows it (BriefPack), built per call by load_idrel_md and owned by the caller,
// and the result of fitting one to a token budget (FittedPack). What the fitters rely on: `tasks` are
// in priority order, so the end holds the lowest; `decisions` and `log` are oldest first; every `log`
// entry begins with "- "; `workflows` are bare file names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/formats/shaping.hpp"

namespace ulvane {

struct BriefPack {
  std::string id;
  std::string title;
  std::string what;  // the one-line summary: the first "> " line before idrel.md's first section
  std::string goal;
  std::string rules;
  std::string current_state;
  std::string next_up;
  std::string key_places;
  std::vector<BriefTask> tasks;
  std::size_t open_total = 0;  // every open task, listed or not
  std::vector<std::string> decisions;
  std::vector<std::string> log;
  std::vector<std::string> workflows;
  std::optional<std::string> focus;     // set by idrel_brief only
  std::vector<std::string> focus_hits;  // "<path>#<section>: <snippet>"
  std::string session_id;
  std::string date;  // today's local date, "%Y-%m-%d"
  std::size_t inbox = 0;
};

struct FittedPack {
  std::string text;
  std::vector<std::string> cut;  // what was dropped or shortened, in the order it first happened, each once
};

}  // namespace ulvane
