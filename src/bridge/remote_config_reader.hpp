// The strict typed reader of remote.json. A general JSON parser would skip a byte-order mark, let a
// duplicate key win and lose the position of a fault, so this one reads the text straight into the
// records. Rules: both records also come as arrays of their member values in declared order; keys
// the records do not declare are skipped (their values still have to be well-formed JSON) at any
// depth; nesting beyond 128 levels, invalid UTF-8 in a string and anything after the value are
// faults. A fault reads "<what> at line <L> column <C>": L counts from 1, C is the number of bytes of
// that line the reader had consumed when it stopped (0 before the first byte).
//
// What was found is named "null", "boolean `true`", "integer `7`", "floating point `1.5`",
// "string \"x\"", "sequence" or "map"; what was wanted "a boolean", "a string", "a sequence", "u16",
// "u32", "u64", "struct RemoteConfig" or "struct TokenRecord". Type faults read "invalid type: <found>,
// expected <wanted>", range faults "invalid value: <found>, expected <wanted>".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "bridge/remote_config.hpp"

namespace ulvane {

std::expected<RemoteConfig, std::string> read_remote_config(std::string_view text);

}  // namespace ulvane
