// The id Git gives a blob of some bytes (SHA-1 of "blob <size>", a NUL and the bytes), as 40
// lower-case hex digits, worked out without loading Git: the open compares the files it reads for
// the index with the History's tree by these ids, so an unchanged Library is read only once.
// None when the crypto library offers no SHA-1; the caller then reads the file again instead.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace ulvane {

std::optional<std::string> git_blob_id(std::string_view bytes);

// The raw SHA-1 of the parts one after another; none as above.
std::optional<std::array<unsigned char, 20>> sha1_of(std::initializer_list<std::string_view> parts);

}  // namespace ulvane
