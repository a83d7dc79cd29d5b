// One older line that a roll-up may replace, as the roll-up code collects it from the month logs
// and the inbox. The sort orders read `date` and `line`.
#pragma once

#include <chrono>
#include <string>

namespace ulvane {

enum class EntrySource { Log, Inbox };

struct CompressEntry {
  std::string path;  // Library-relative file path
  std::string line;  // the whole line, without its line end
  std::string bot;
  std::string kind;  // empty for an inbox note
  std::string text;
  std::chrono::year_month_day date{};
  EntrySource source = EntrySource::Log;
};

}  // namespace ulvane
