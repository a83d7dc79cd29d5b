// This PC's identity at the relay and where the relay lives. The base comes from ULVANE_RELAY_BASE,
// else the Library's relay_base, else the built-in default, each candidate through check_relay_base;
// both sources are read afresh on every call. The device record `relay.json` (0600 in a 0700
// `.ulvane`) holds a public device id and the secret credential it is derived from; the credential
// leaves the PC only in the link's authorization header and is never logged or put into a text.
//
// A missing relay.json, or one read and found invalid, means no record: relay_device then writes a
// new identity over it. A relay.json that exists but cannot be read (no access, an I/O error, a
// folder) is an error for relay_device, never "no record", so a passing read failure cannot change
// the public address.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace ulvane {

struct Device {
  std::string device_id;   // 64 lower-case hex digits: SHA-256 of the label and the credential
  std::string credential;  // the prefix and 64 lower-case hex digits of 32 random bytes; secret
  std::string created;     // local "%Y-%m-%d %H:%M", kept across rotations
  std::optional<std::string> rotated;

  bool operator==(const Device&) const = default;
};

// Trimmed, without trailing "/", ASCII lower-cased; "https", or "http" for 127.0.0.1 and localhost
// only; no path, query or user part. None when refused. The port is not examined.
std::optional<std::string> check_relay_base(std::string_view text);
// The base for this Library; never fails (the default is the last resort).
std::string relay_base_url(const std::filesystem::path& library);
// "wss://" for "https://", "ws://" for "http://", then "/u/<device id>/connect".
std::string relay_connect_url(std::string_view base, std::string_view device_id);

std::string relay_device_id(std::string_view credential);
Result<Device> new_relay_device();

// The stored record when relay.json holds a valid one, else none; never fails.
std::optional<Device> read_relay_device(const std::filesystem::path& library);
// As read_relay_device, but a file that exists and cannot be read is the disk error.
Result<std::optional<Device>> load_relay_device(const std::filesystem::path& library);
Status write_relay_device(const std::filesystem::path& library, const Device& device);
// The stored record, made and stored first when there is none.
Result<Device> relay_device(const std::filesystem::path& library);
// A new identity replacing the stored one; `created` kept from a valid old record.
Result<Device> rotate_relay_device(const std::filesystem::path& library);

// relay.json's text: pretty JSON, members in declared order, `rotated` null when none.
std::string relay_device_text(const Device& device);
// The record a text holds when it is a valid one.
std::optional<Device> parse_relay_device(std::string_view text);

}  // namespace ulvane
