/*
 * Checks how raw update errors become sentences for the user and which update addresses are
 * accepted. One function turns an error into a phase and a sentence, another picks a sentence from
 * the error and the step it came from, and a third sorts an address into none, accepted or
 * refused. The last test joins two of them, passing a refusal's reason through the error text. The
 * expected sentences are written out here, so a change of wording has to be made in both places.
 */
#include "appkit/update_texts.hpp"

#include <gtest/gtest.h>

namespace ulvane {
namespace {

constexpr const char* kUnavailable =
    "Update checks aren't available yet: no Ulvane update has been published. Nothing is wrong with your "
    "install, and Ulvane keeps working as it is. Check again any time.";
constexpr const char* kOffline =
    "Ulvane couldn't reach the update server just now (this PC may be offline). Nothing is wrong with your "
    "install; it keeps working as it is.";
constexpr const char* kInsecure =
    "The update address isn't a secure (https) address, so Ulvane didn't use it. Your install is unchanged.";

// Builds the full sentence around a reason, so the tables only name the part that varies.
std::string check(const char* reason) {
  return std::string("Couldn't check for updates: ") + reason + ". Ulvane keeps working as it is; try again later.";
}

TEST(UpdateErrorText, FirstMatchingRowDecides) {
  struct Case {
    const char* error;
    const char* phase;
    std::string sentence;
  };
  // Matching ignores case, and the order of the rules matters: "request failed: https required"
  // mentions https too, yet counts as offline because that rule comes before the insecure one. An
  // empty error and one with no known words, here with a non-ASCII letter, both end in the general
  // sentence.
  const Case cases[] = {
      {"Could Not FETCH release JSON", "unavailable", kUnavailable},
      {"HTTP 404", "unavailable", kUnavailable},
      {"release not found", "unavailable", kUnavailable},
      {"request failed: https required", "offline", kOffline},
      {"DNS lookup failed", "offline", kOffline},
      {"operation Timed Out", "offline", kOffline},
      {"URL scheme is not allowed: must use https", "error", kInsecure},
      {"insecure transport", "error", kInsecure},
      {"unsupported Protocol", "error", kInsecure},
      {"server answered status 500", "error", check("no update has been published there yet")},
      {"failed to deserialize the manifest", "error", check("the update information couldn't be read")},
      {"no entry for this Platform", "error", check("the update information couldn't be read")},
      {"", "error", check("something went wrong while checking")},
      {"ÉCHEC inattendu", "error", check("something went wrong while checking")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_error_text(c.error), (UpdateErrorText{c.phase, c.sentence})) << c.error;
  }
}

TEST(ClassifyUpdateError, CheckReasonsAndPackageSentences) {
  constexpr const char* kSignature = "The download didn't pass Ulvane's signature check, so nothing was installed.";
  constexpr const char* kDownload = "The update couldn't be downloaded, so nothing was installed. Try again later.";
  struct Case {
    const char* error;
    const char* context;
    std::string sentence;
  };
  // The context is compared exactly. Under "check" the error selects one of several reasons; under
  // any other context shown there are two outcomes, the signature sentence when the error speaks
  // of signing or verifying, and the download sentence for the rest, even when an installer
  // failed.
  const Case cases[] = {
      {"connect refused", "check", check("the update server can't be reached right now")},
      {"bad request", "check", check("the update server can't be reached right now")},
      {"could not fetch", "check", check("the update server didn't answer with update information")},
      {"not found", "check", check("no update has been published there yet")},
      {"parse error", "check", check("the update information couldn't be read")},
      {"weird", "check", check("something went wrong while checking")},
      {"Signature mismatch", "download", kSignature},
      {"could not VERIFY", "install", kSignature},
      {"invalid Base64 in .sig", "download", kSignature},
      {"package was signed for version 0.3", "install", kSignature},
      {"connection reset", "download", kDownload},
      {"installer exited with 1603", "install", kDownload},
      {"Signature", "Check", kSignature},  // only "check" itself is told apart
  };
  for (const auto& c : cases) EXPECT_EQ(classify_update_error(c.error, c.context), c.sentence) << c.error;
}

TEST(CheckUpdateUrl, Table) {
  // Shared by the rows that use plain http with a host other than this PC.
  const std::string plain_http = "Plain http is only allowed to this PC (127.0.0.1); use https.";
  struct Case {
    std::optional<std::string> value;
    UpdateUrlCheck want;
  };
  const Case cases[] = {
      {std::nullopt, NoUpdateUrl{}},
      {"", NoUpdateUrl{}},
      {"  \t ", NoUpdateUrl{}},
      {" https://updates.example.com/latest.json ", UpdateUrl{"https://updates.example.com/latest.json"}},
      {"HTTP://LOCALHOST:8080/x", UpdateUrl{"HTTP://LOCALHOST:8080/x"}},
      {"http://127.0.0.1/m.json", UpdateUrl{"http://127.0.0.1/m.json"}},
      {"http://[::1]:9000/m.json", UpdateUrl{"http://[::1]:9000/m.json"}},
      {"http://[::1", UpdateUrl{"http://[::1"}},
      {"http://127.0.0.2/m.json", UpdateUrlRefused{plain_http}},
      {"http://localhost.evil.example/m.json", UpdateUrlRefused{plain_http}},
      {"http://[::2]:9000/", UpdateUrlRefused{plain_http}},
      {"updates.example.com", UpdateUrlRefused{"'updates.example.com' is not a URL."}},
      {"https://", UpdateUrlRefused{"'https://' has no host."}},
      {"ftp://", UpdateUrlRefused{"'ftp://' has no host."}},
      {"https://:443/x", UpdateUrlRefused{"'https://:443/x' has no host."}},
      {"https://user:pw@example.com/", UpdateUrlRefused{"The update URL can't carry a user name or password."}},
      {"https://example.com/a@b?c=@", UpdateUrl{"https://example.com/a@b?c=@"}},
      {"FTP://example.com/", UpdateUrlRefused{"'ftp' isn't an update URL scheme; use https."}},
  };
  for (const auto& c : cases) EXPECT_EQ(check_update_url(c.value), c.want) << c.value.value_or("(unset)");
}

TEST(CheckUpdateUrl, ARefusalShownThroughTheCheckTextIsTheInsecureSentence) {
  for (const char* url : {"http://example.com/", "gopher://example.com/"}) {
    // If the address were not refused, std::get would throw and the test would fail here.
    auto refused = std::get<UpdateUrlRefused>(check_update_url(std::string(url)));
    // This ties the wording of the refusals to the matching rules: each reason has to contain
    // words that select the insecure row and none that an earlier row would take first.
    EXPECT_EQ(update_error_text(refused.reason), (UpdateErrorText{"error", kInsecure})) << url;
  }
}

}  // namespace
}  // namespace ulvane
