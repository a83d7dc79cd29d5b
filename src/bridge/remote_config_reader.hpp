// The typed reader of remote.json, on the strict reader (core/base/strict_json_reader.hpp): both
// records also come as arrays of their member values in declared order. What was wanted is named
// "a boolean", "a string", "a sequence", "u16", "u32", "u64", "struct RemoteConfig" or
// "struct TokenRecord".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "bridge/remote_config.hpp"

namespace ulvane {

std::expected<RemoteConfig, std::string> read_remote_config(std::string_view text);

}  // namespace ulvane
