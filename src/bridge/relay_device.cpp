/*
 * Settles which relay base this PC uses and keeps the credential and device id it connects with.
 * The id is a SHA-256 over a fixed label and the credential, so the two must change together, and
 * a stored pair that does not match counts as no device. relay_device returns the stored record or
 * creates one, while rotate_relay_device replaces it. Both write a new record to disk before
 * handing it out. relay_connect_url then joins base and id into the WebSocket address.
 */
#include "bridge/relay_device.hpp"

#include "bridge/relay_constants.hpp"
#include "bridge/relay_status.hpp"
#include "bridge/remote_config.hpp"
#include "bridge/token_secret.hpp"
#include "core/base/ascii_case.hpp"
#include "core/base/atomic_write.hpp"
#include "core/base/json_text.hpp"
#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/store/library_files.hpp"
#include "platform/environment.hpp"
#include "platform/file_read.hpp"

namespace ulvane {

namespace {

constexpr std::size_t kCredentialBytes = 32;

// Upper case is refused because the id is hashed from the characters themselves. Empty text
// passes; the length is the caller's check.
bool is_lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool valid_credential(std::string_view credential) {
  // 4 + 2 * 32 = 68 characters. The length test comes first, so the substr after it cannot start
  // past the end.
  return credential.size() == kRelayCredentialPrefix.size() + 2 * kCredentialBytes &&
         credential.starts_with(kRelayCredentialPrefix) && is_lower_hex(credential.substr(kRelayCredentialPrefix.size()));
}

std::optional<std::string> accepted(std::optional<std::string> candidate) {
  if (!candidate) return std::nullopt;
  return check_relay_base(*candidate);
}

}  // namespace

std::optional<std::string> check_relay_base(std::string_view text) {
  // Trailing slashes go because relay_connect_url appends "/u/" directly to the base.
  std::string_view trimmed = trim_white_space(text);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string base = ascii_lower(trimmed);
  const std::size_t sep = base.find("://");
  if (sep == std::string::npos) return std::nullopt;
  const std::string_view scheme = std::string_view(base).substr(0, sep);
  const std::string_view authority = std::string_view(base).substr(sep + 3);
  // The host ends at the port or path: "localhost:8080" gives "localhost", and ":8080" gives an
  // empty host, which is refused.
  const std::string_view host = authority.substr(0, authority.find_first_of(":/"));
  if (authority.empty() || host.empty()) return std::nullopt;
  // Without the "@" test, "localhost:x@other" would yield the host "localhost" and pass the plain
  // http rule below, though a connection would go to "other".
  if (authority.find_first_of("/@") != std::string_view::npos) return std::nullopt;
  if (scheme == "https") return base;
  // Unencrypted http is accepted for this machine only, by exact host name.
  if (scheme == "http" && (host == "127.0.0.1" || host == "localhost")) return base;
  return std::nullopt;
}

std::string relay_base_url(const std::filesystem::path& library) {
  // data() can serve as a C string here because the constant views a whole string literal, which
  // ends in a zero byte.
  std::optional<std::string> from_env = platform::environment_variable(kRelayBaseVariable.data());
  if (from_env && !is_valid_utf8(*from_env)) from_env.reset();
  // A value that fails the check is passed over without an error, and the Library's setting is
  // tried next. Settings that cannot be loaded lead to the default in the same way.
  if (auto base = accepted(std::move(from_env))) return *base;
  const Result<RemoteConfig> config = load_remote_config(library);
  if (config) {
    if (auto base = accepted(config->relay_base)) return *base;
  }
  return std::string(kDefaultRelayBase);
}

std::string relay_connect_url(std::string_view base, std::string_view device_id) {
  std::string url;
  // The prefixes are matched in lower case, as check_relay_base returns them; 8 and 7 are their
  // lengths. https becomes wss and http becomes ws.
  if (base.starts_with("https://")) {
    url = "wss://" + std::string(base.substr(8));
  } else if (base.starts_with("http://")) {
    url = "ws://" + std::string(base.substr(7));
  } else {
    url = std::string(base);
  }
  return url + "/u/" + std::string(device_id) + "/connect";
}

std::string relay_device_id(std::string_view credential) {
  // Copied by the view's length, so the label's closing zero byte is hashed too: 24 + 68 = 92
  // bytes for a full credential. Losing that byte would change every device id.
  std::string bytes(kRelayDeviceLabel);
  bytes.append(credential);
  return sha256_hex(bytes);
}

Result<Device> new_relay_device() {
  Result<std::string> hex = random_hex(kCredentialBytes);
  if (!hex) return fail(CoreError::internal("Couldn't draw random bytes for this PC's relay address."));
  Device device;
  device.credential = std::string(kRelayCredentialPrefix) + *hex;
  device.device_id = relay_device_id(device.credential);
  device.created = relay_time_now();
  return device;
}

std::string relay_device_text(const Device& device) {
  OrderedJson j = OrderedJson::object();
  j["device_id"] = device.device_id;
  j["credential"] = device.credential;
  j["created"] = device.created;
  // Null marks a device that was never rotated; parse_relay_device takes null and a missing member
  // alike.
  j["rotated"] = device.rotated ? OrderedJson(*device.rotated) : OrderedJson(nullptr);
  return json_pretty(j);
}

std::optional<Device> parse_relay_device(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  const auto text_member = [&](const char* key) -> std::optional<std::string> {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Device device;
  auto id = text_member("device_id");
  auto credential = text_member("credential");
  auto created = text_member("created");
  if (!id || !credential || !created) return std::nullopt;
  if (const auto it = j.find("rotated"); it != j.end()) {
    if (it->is_string()) {
      device.rotated = it->get<std::string>();
    } else if (!it->is_null()) {
      // A rotated member of any other type rejects the whole record, not just the field.
      return std::nullopt;
    }
  }
  // Recomputing the id ties the two members together, so a file with one of them altered is not
  // used.
  if (!valid_credential(*credential) || *id != relay_device_id(*credential)) return std::nullopt;
  device.device_id = std::move(*id);
  device.credential = std::move(*credential);
  device.created = std::move(*created);
  return device;
}

Result<std::optional<Device>> load_relay_device(const std::filesystem::path& library) {
  auto bytes = platform::read_file_bytes(relay_device_path(library));
  if (!bytes) {
    // A missing file is an empty result, as is content that does not parse; other read failures
    // stay errors. relay_device relies on this difference to decide whether it may create a
    // record.
    if (bytes.error().not_found) return std::optional<Device>();
    return fail(disk_error(bytes.error().text));
  }
  return parse_relay_device(*bytes);
}

// Folds read errors into "no device", for callers that need not tell them apart.
std::optional<Device> read_relay_device(const std::filesystem::path& library) {
  Result<std::optional<Device>> loaded = load_relay_device(library);
  return loaded ? *loaded : std::nullopt;
}

Status write_relay_device(const std::filesystem::path& library, const Device& device) {
  if (Status made = ensure_state_dir(library); !made) return made;
  // The credential proves this PC owns its public address: only the owner may read the file.
  return atomic_write(relay_device_path(library), relay_device_text(device), FileAccess::owner_only);
}

Result<Device> relay_device(const std::filesystem::path& library) {
  Result<std::optional<Device>> stored = load_relay_device(library);
  // Stopping here keeps a credential that exists but could not be read just now from being
  // replaced, which would change this PC's device id.
  if (!stored) return fail(stored.error());
  if (*stored) return **stored;
  Result<Device> made = new_relay_device();
  if (!made) return made;
  // A device that was not saved is not returned: the next call would find no record and make a
  // different id.
  if (Status written = write_relay_device(library, *made); !written) return fail(written.error());
  return made;
}

Result<Device> rotate_relay_device(const std::filesystem::path& library) {
  Result<Device> made = new_relay_device();
  if (!made) return made;
  made->rotated = relay_time_now();
  made->created = *made->rotated;
  // The creation time survives rotation when the old record is readable; otherwise both times are
  // the moment of rotation.
  if (const std::optional<Device> old = read_relay_device(library)) made->created = old->created;
  if (Status written = write_relay_device(library, *made); !written) return fail(written.error());
  return made;
}

}  // namespace ulvane
