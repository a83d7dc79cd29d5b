// How this server describes itself: name, version, the protocol versions it speaks, its
// capabilities and the instructions that tell an AI model how to use the Library's tools.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/base/json_text.hpp"
#include "core/base/version.hpp"

namespace ulvane {

inline constexpr std::string_view kServerName = "ulvane";
inline constexpr std::string_view kServerVersion = kUlvaneVersion;

// Oldest first; the last one can only be stated per request, never agreed through initialize.
inline constexpr std::array<std::string_view, 5> kMcpProtocolVersions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};
inline constexpr std::string_view kPerRequestVersion = "2026-07-28";

extern const std::string_view kServerInstructions;

bool is_known_protocol_version(std::string_view v);
// The version initialize agrees on: the asked one when it is an older known version, else "2025-11-25".
std::string settle_protocol_version(std::string_view asked);

// The initialize answer with the settled version: protocolVersion, capabilities, serverInfo, instructions.
OrderedJson describe_server(std::string_view protocol_version);
OrderedJson server_capabilities();
OrderedJson server_info();
// The server/discover answer.
OrderedJson discover_result();

}  // namespace ulvane
