// The connect log: <Library>/.ulvane/connect-log.jsonl, one compact JSON object a line (keys in byte
// order), appended and flushed for every change a connect or an undo makes to a configuration file.
// Undo reads it to learn what the last change to a file was and what content it left.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "connect/connect_error.hpp"
#include "core/base/clock.hpp"
#include "core/base/json_text.hpp"

namespace ulvane::connect {

namespace fs = std::filesystem;

// Stamps `record` with `at` (local RFC 3339 time) and appends it as one line.
std::expected<void, ConnectError> append_connect_log(const fs::path& library, Json record, const Clock& clock);
// Every line that is one JSON value, in file order; a missing or unreadable log is empty.
std::vector<Json> read_connect_log(const fs::path& library);
// The last record for the file, when it is a connect record.
std::optional<Json> last_connect_record(const fs::path& library, const fs::path& config);
bool produced_by_connect(const std::vector<Json>& records, const fs::path& config, std::string_view hash);

}  // namespace ulvane::connect
