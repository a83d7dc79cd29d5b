// What the connect benchmarks share: a generated ~/.claude.json of about a given size (projects with
// histories, as Claude Code writes it, and one other MCP server) and the median of a list of timings.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace ulvane::bench {

inline std::string claude_json(std::size_t bytes) {
  std::string s = "{\n  \"numStartups\": 412,\n  \"autoUpdates\": true,\n  \"projects\": {\n";
  for (int i = 0; s.size() < bytes; ++i) {
    if (i) s += ",\n";
    s += "    \"/home/ada/src/project-" + std::to_string(i) + "\": {\n      \"history\": [\n";
    for (int j = 0; j < 8; ++j) {
      s += std::string(j ? ",\n" : "") + "        {\"display\": \"fix the flaky test " + std::to_string(j) +
           " \\u00e9\", \"pastedContents\": {}}";
    }
    s += "\n      ],\n      \"lastCost\": 0.0" + std::to_string(i % 97) + ",\n      \"lastDuration\": " +
         std::to_string(100000 + i) + ",\n      \"hasTrustDialogAccepted\": true\n    }";
  }
  s += "\n  },\n  \"mcpServers\": {\n    \"github\": {\"command\": \"npx\", \"env\": {\"TOKEN\": \"fake\"}}\n  }\n}";
  return s;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace ulvane::bench
