/*
 * Pins the exact JSON text for a relay status and a token view, so key order, spelling and the use
 * of null for absent values can't change unnoticed.
 */
#include "appkit/remote_json.hpp"

#include <gtest/gtest.h>

namespace ulvane {
namespace {

TEST(RemoteJson, RelayStatusAndTokenKeysSorted) {
  // Fields left unset must still appear: absent optionals as null, empty texts as "".
  RelayStatus off;
  off.detail = "Remote is off.";
  off.base = "https://relay.example";
  EXPECT_EQ(json_compact(relay_status_to_json(off)),
            R"({"attempts":0,"base":"https://relay.example","detail":"Remote is off.","device_id":"",)"
            R"("last_connected":null,"public_url":"","retry_in_ms":null,"state":"off"})");
  // Filled by position: swapping two text fields in the struct would still compile but put values
  // under the wrong keys here.
  RelayStatus up{RelayState::reconnecting, "Lost", 3, 1500, "2026-12-16 09:05", "d1", "https://r", "https://r/u/d1/mcp"};
  EXPECT_EQ(json_compact(relay_status_to_json(up)),
            R"({"attempts":3,"base":"https://r","detail":"Lost","device_id":"d1","last_connected":"2026-12-16 09:05",)"
            R"("public_url":"https://r/u/d1/mcp","retry_in_ms":1500,"state":"reconnecting"})");

  // The empty optional is the "rotated" time, which must come out as null beside the set
  // "last_used".
  TokenView t{"tok-0123abcd", "Grok", "read-only", false, {"*"}, "2026-12-01 10:00", std::nullopt, "2026-12-02 11:00", true};
  EXPECT_EQ(json_compact(token_view_to_json(t)),
            R"({"can_create":false,"created":"2026-12-01 10:00","id":"tok-0123abcd","idrels":["*"],)"
            R"("last_used":"2026-12-02 11:00","name":"Grok","revoked":true,"rotated":null,"scope":"read-only"})");
}

}  // namespace
}  // namespace ulvane
