// The updater's fixed settings, chosen when the program is built: the HTTPS address of the release
// manifest (path /ulvane/latest.json) and the minisign public key that every package must verify
// against (its 152-character base64 form). Signed versions are always required; nothing is asked.
#pragma once

#include <string_view>

namespace ulvane::update {

std::string_view configured_endpoint();
std::string_view configured_public_key();

}  // namespace ulvane::update
