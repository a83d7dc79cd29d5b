// A parsed workflow file (workflows/<name>.md) and the (name, title) entry that workflow lists show.
// The reader that fills these lives with the context packs; the sort orders compare `path` first.
#pragma once

#include <string>
#include <vector>

namespace ulvane {

struct WorkflowDoc {
  std::string path;   // Idrel-relative, "workflows/<name>.md"
  std::string name;   // the file stem
  std::string title;  // first "# " heading, else the name with "-" as spaces
  std::vector<std::string> triggers;
  std::vector<std::string> steps;
  std::vector<std::string> gotchas;
  std::string body;  // the text after the frontmatter
};

struct WorkflowEntry {
  std::string name;   // file name without ".md"
  std::string title;  // text of the first "# " line, else the name
  bool operator==(const WorkflowEntry&) const = default;
};

}  // namespace ulvane
