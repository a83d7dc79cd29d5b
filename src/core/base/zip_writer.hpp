// A zip archive of exactly one file, built in memory: raw deflate at level 6, CRC-32, the entry dated
// 1980-01-01 00:00 whatever the real time, made by Unix as a regular file with mode 0644. No data
// descriptor, extra field, padding, comment, encryption or ZIP64, so every common reader opens it and
// two archives of the same name and bytes are the same bytes. Sizes and the name are checked against
// their 32- and 16-bit fields: what does not fit is an error, never a broken archive.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ulvane {

// The archive's bytes, or the reason it could not be made ("the entry name is over 65535 bytes").
std::expected<std::string, std::string> zip_one_file(std::string_view entry_name, std::string_view data);

}  // namespace ulvane
