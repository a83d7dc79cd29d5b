// The fixed values this build shares with the relay service it is deployed with. No relay runs for
// us yet, so the default base is a name under ".invalid": it never resolves, and the link says so
// instead of reaching a stranger's host. The relay derives device ids with the same label.
#pragma once

#include <array>
#include <string_view>

#include "core/base/version.hpp"

namespace ulvane {

// The base used when neither ULVANE_RELAY_BASE nor the Library's relay_base gives an acceptable one.
inline constexpr std::string_view kDefaultRelayBase = "https://relay.ulvane.invalid";

// 23 ASCII characters and one zero byte, hashed ahead of every credential.
inline constexpr std::string_view kRelayDeviceLabel{"ulvane-relay-device-v1:\0", 24};
static_assert(kRelayDeviceLabel.size() == 24 && kRelayDeviceLabel[23] == '\0');

// Three lower-case letters and "_" ahead of the credential's 64 hex digits.
inline constexpr std::string_view kRelayCredentialPrefix = "urd_";
static_assert(kRelayCredentialPrefix.size() == 4);

inline constexpr std::string_view kRelayBaseVariable = "ULVANE_RELAY_BASE";

// The product word of the link's user-agent; the version is the programs' one version.
inline constexpr std::string_view kRelayProduct = "Ulvane/";

}  // namespace ulvane
