/*
 * Parses the settings text into a RemoteConfig, or gives the reader's error text. Two static
 * tables map each JSON member to a function that fills one field, and read_record walks the object
 * with them; the tokens entry leads through read_tokens to read_token for each element. All parts
 * advance the same Reader, so position and error are shared, and a false result is passed up to
 * run.
 */
#include "bridge/remote_config_reader.hpp"

#include <array>

#include "core/base/strict_json_reader.hpp"

namespace ulvane {

namespace {

class Reader : public StrictJsonReader {
 public:
  using StrictJsonReader::StrictJsonReader;

  std::expected<RemoteConfig, std::string> run() {
    RemoteConfig config;
    // The end is checked only after the object was read, so the first error is kept. Text after
    // the closing brace refuses the file, and a partly filled config is dropped.
    if (!read_config(config) || !expect_end()) return std::unexpected(error());
    return config;
  }

 private:
  bool read_token(TokenRecord& t) {
    using F = StrictField<Reader, TokenRecord>;
    // Built once and shared by all readers: the lambdas capture nothing and get the reader and
    // record as arguments. A new member needs an entry here, a larger array size and a line in the
    // writer. The flag is true for id through created; it must stay false for can_create and via,
    // which the writer leaves out when unset.
    static const std::array<F, 12> fields{{
        F{"id", true, [](Reader& r, TokenRecord& x) { return r.read_string(x.id); }},
        F{"name", true, [](Reader& r, TokenRecord& x) { return r.read_string(x.name); }},
        F{"scope", true, [](Reader& r, TokenRecord& x) { return r.read_string(x.scope); }},
        F{"idrels", true, [](Reader& r, TokenRecord& x) { return r.read_string_list(x.idrels); }},
        F{"salt", true, [](Reader& r, TokenRecord& x) { return r.read_string(x.salt); }},
        F{"hash", true, [](Reader& r, TokenRecord& x) { return r.read_string(x.hash); }},
        F{"created", true, [](Reader& r, TokenRecord& x) { return r.read_string(x.created); }},
        F{"rotated", false, [](Reader& r, TokenRecord& x) { return r.read_optional_string(x.rotated); }},
        F{"last_used", false, [](Reader& r, TokenRecord& x) { return r.read_optional_string(x.last_used); }},
        F{"revoked", false, [](Reader& r, TokenRecord& x) { return r.read_bool(x.revoked); }},
        F{"can_create", false, [](Reader& r, TokenRecord& x) { return r.read_optional_bool(x.can_create); }},
        F{"via", false, [](Reader& r, TokenRecord& x) { return r.read_optional_string(x.via); }},
    }};
    return read_record(*this, t, fields, "TokenRecord");
  }

  bool read_tokens(std::vector<TokenRecord>& out) {
    skip_ws();
    // Checked here so that another kind of value is reported as a wrong type that names what was
    // expected.
    if (peek() != '[') return wrong_type("a sequence");
    out.clear();
    return array([&](std::size_t) {
      // Each element starts from a fresh record and is appended only when fully read, so no value
      // carries over from the token before and no half-read token reaches the list.
      TokenRecord t;
      if (!read_token(t)) return false;
      out.push_back(std::move(t));
      return true;
    });
  }

  bool read_config(RemoteConfig& c) {
    using F = StrictField<Reader, RemoteConfig>;
    // No setting is demanded: each flag is false, and an absent member keeps its initial value
    // from RemoteConfig, such as 47800 for the port. Numbers are read straight into the field's
    // own type, so a port can be at most 65535.
    static const std::array<F, 9> fields{{
        F{"enabled", false, [](Reader& r, RemoteConfig& x) { return r.read_bool(x.enabled); }},
        F{"paused", false, [](Reader& r, RemoteConfig& x) { return r.read_bool(x.paused); }},
        F{"port", false, [](Reader& r, RemoteConfig& x) { return r.read_unsigned(x.port, "u16"); }},
        F{"allowed_origins", false,
          [](Reader& r, RemoteConfig& x) { return r.read_string_list(x.allowed_origins); }},
        F{"allowed_hosts", false, [](Reader& r, RemoteConfig& x) { return r.read_string_list(x.allowed_hosts); }},
        F{"rate_per_minute", false,
          [](Reader& r, RemoteConfig& x) { return r.read_unsigned(x.rate_per_minute, "u32"); }},
        F{"max_body_bytes", false,
          [](Reader& r, RemoteConfig& x) { return r.read_unsigned(x.max_body_bytes, "u64"); }},
        F{"tokens", false, [](Reader& r, RemoteConfig& x) { return r.read_tokens(x.tokens); }},
        F{"relay_base", false, [](Reader& r, RemoteConfig& x) { return r.read_optional_string(x.relay_base); }},
    }};
    return read_record(*this, c, fields, "RemoteConfig");
  }
};

}  // namespace

// The result owns its strings, so `text` needs to live only until this call returns.
std::expected<RemoteConfig, std::string> read_remote_config(std::string_view text) { return Reader(text).run(); }

}  // namespace ulvane
