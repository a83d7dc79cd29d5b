/*
 * Hands out the two settings that the build defines as macros; without either one, compiling stops
 * here with a message.
 */
#include "update/update_config.hpp"

#ifndef ULVANE_UPDATE_ENDPOINT
#error "ULVANE_UPDATE_ENDPOINT is set by the build"
#endif
#ifndef ULVANE_UPDATE_PUBKEY
#error "ULVANE_UPDATE_PUBKEY is set by the build"
#endif

namespace ulvane::update {

std::string_view configured_endpoint() { return ULVANE_UPDATE_ENDPOINT; }
std::string_view configured_public_key() { return ULVANE_UPDATE_PUBKEY; }

}  // namespace ulvane::update
