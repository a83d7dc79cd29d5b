#include "core/base/secrets.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>

namespace ulvane {
namespace {

std::string repeat(std::string_view unit, std::size_t size) {
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

// 32 distinct characters: entropy 5.0.
constexpr std::string_view kRandomRun = "aB3dE5gH7jK9mN1pQ2sT4vW6yZ8bC0fG";

std::string refusal_for(std::string_view text) {
  auto f = find_secret(text);
  return f ? secret_refusal(*f) : std::string("none");
}

TEST(Secrets, EachRuleCatchesItsFormAndLetsTheNearMissThrough) {
  struct Case {
    std::string_view kind, label;
    std::string catches, near_miss;
  };
  const Case cases[] = {
      {"private-key", "a private key block",
       "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----",
       "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIB\n-----END CERTIFICATE-----"},
      {"private-key", "a private key block", "-----BEGIN PGP PRIVATE KEY BLOCK-----\nlQOYBF\n",
       "-----BEGIN rsa private key-----\nMIIEowIBAAKCAQEA\n"},
      {"key", "an Anthropic API key", "key sk-ant-api03-AbCdEfGhIjKlMnOpQr", "sk-ant-short123"},
      {"key", "an OpenAI API key", "OPENAI=sk-proj-abcdefghijklmnopqrstuv12", "task-abcdefghijklmnopqrstuvwx"},
      {"key", "an OpenAI API key", "sk-abcdefghij0123456789", "sk-abcdefghij012345678"},
      {"key", "an xAI API key", "xai-abcdefghij0123456789", "xai-abcdefghij"},
      {"token", "a GitHub token", "ghp_abcdefghijklmnopqrstuvwxyz0123456789", "ghx_abcdefghijklmnopqrstuvwxyz0123"},
      {"token", "a GitHub token", "github_pat_11ABCDEFG0abcdefghijklmnopqrstu", "ghp_abcdefghijklmnopqrstuvwxyz012"},
      {"key", "an AWS access key", "aws AKIAIOSFODNN7EXAMPLE here", "AKIAIOSFODNN7EXAMPLEX"},
      {"key", "an AWS access key", "ASIAIOSFODNN7EXAMPLE", "AKIDIOSFODNN7EXAMPLE"},
      {"token", "a Slack token", "xoxb-1234567890-abcdefghij", "xoxz-1234567890-abcdefghij"},
      {"key", "a Stripe key", "sk_live_abcdefghij0123456789", "sk_prod_abcdefghij0123456789"},
      {"key", "a Stripe key", "pk_test_abcdefghij012345", "pk_test_abcdefghij01234"},
      {"key", "a Google API key", "AIzaSyA-abcdefghijklmnopqrstuvwxyz012", "AIzaSyA-abcdefghijklmnopq"},
      {"token", "a JSON Web Token", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3jVmN",
       "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0"},
      {"token", "a bearer token", "Authorization: BeArEr abcdefghijklmnopqrstuvwxyz==", "Bearer short-token-value"},
      {"password", "a password in a URL", "postgres://admin:hunter2@db.example.com/app",
       "https://db.example.com:5432/app?user=a@b"},
      {"key", "a secret assignment (KEY=value)", "export DB_PASSWORD=hunter2hunter2", "DB_PASSWORD=short"},
      {"key", "a secret assignment (KEY=value)", "  set github_token: \"abcdefgh\"", "MY_SETTING=somevalue123"},
      {"password", "a password", "the password: hunter22", "password: 12345"},
      {"password", "a password", "PWD = 'abcdef'", "pwd=abcde"},
      {"key", "a high-entropy string", "blob:" + std::string(kRandomRun) + ".",
       "commit 3f5a9c2b7e1d4f6a8b0c2e4d6f8a1b3c5d7e9f0a"},
      {"key", "a high-entropy string", "x/" + std::string(kRandomRun), "ABCDabcd0123ABCDabcd0123ABCDabcd"},
      {"key", "a high-entropy string", "aB3dE5gH7jK9mN1pQ2sT4vW6yZ8bC0fG==",
       "3F5A9C2B7E1D4F6A8B0C2E4D6F8A1B3C5D7E9F0A3f5a9c2b7e1d4f6a8b0c2e4d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catches);
    EXPECT_EQ(find_secret(c.catches), (SecretFinding{c.kind, c.label}));
    EXPECT_EQ(find_secret(c.near_miss), std::nullopt) << c.near_miss;
  }
  EXPECT_EQ(find_secret(""), std::nullopt);
  EXPECT_EQ(find_secret(std::string(kRandomRun).substr(0, 31)), std::nullopt);
}

TEST(Secrets, TableOrderDecidesNotPosition) {
  // The Anthropic form also fits the OpenAI rule; the earlier rule names it and is counted once.
  const std::string key = "sk-ant-api03-AbCdEfGhIjKlMnOpQrStUvWx";
  EXPECT_EQ(find_secret(key), (SecretFinding{"key", "an Anthropic API key"}));
  ScrubResult s = scrub_secrets("a " + key + " b", true);
  EXPECT_EQ(s.text, "a [redacted: key] b");
  EXPECT_EQ(s.redactions, (std::vector<Redaction>{{"key", "an Anthropic API key", 1}}));

  EXPECT_EQ(find_secret("password: hunter22 then AKIAIOSFODNN7EXAMPLE"),
            (SecretFinding{"key", "an AWS access key"}));
  // An assignment to a name ending in PASSWORD is the assignment rule, not the password rule.
  EXPECT_EQ(refusal_for("export db_password=abcdefgh"),
            "Looks like an API key (a secret assignment (KEY=value)). Ulvane doesn't store secrets; remove it "
            "and retry.");
}

// One of our own tags is excused as the whole value of an assignment, never as the start of one.
TEST(Secrets, TagIsExcusedOnlyAsTheWholeValue) {
  const SecretFinding assignment{"key", "a secret assignment (KEY=value)"};
  const SecretFinding password{"password", "a password"};
  struct Case {
    std::string text;
    std::optional<SecretFinding> finding;
  };
  const Case cases[] = {
      {"DB_PASSWORD=[redacted: key]SuperSecret123", assignment},
      {"password: [redacted: email]hunter2hunter2", assignment},
      {"api_key=[redacted: token]Zq8vN2kLm4Rt7Wx", assignment},
      {"note: pwd=[redacted: phone]hunter2", password},
      {"the password '[redacted: password]x'", std::nullopt},  // no ":" or "=": no assignment at all
      {"x pwd=\"[redacted: key]abcdef\"", password},
      {"x pwd=[redacted: key][redacted: key]", password},
      {"API_KEY=[redacted: key]", std::nullopt},
      {"API_KEY='[redacted: token]' and pwd: [redacted: email]\n", std::nullopt},
      {"x pwd=[redacted: key] hunter2", std::nullopt},
      {"x pwd=\"[redacted: key]\"", std::nullopt},
      {"x pwd=[redacted: key]<b>", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_secret(c.text), c.finding) << c.text;
  }
  EXPECT_EQ(refusal_for("password: [redacted: email]hunter2hunter2"),
            "Looks like an API key (a secret assignment (KEY=value)). Ulvane doesn't store secrets; remove it "
            "and retry.");
}

TEST(Secrets, RefusalSentencePerKind) {
  EXPECT_EQ(refusal_for("ghp_abcdefghijklmnopqrstuvwxyz0123456789"),
            "Looks like an access token (a GitHub token). Ulvane doesn't store secrets; remove it and retry.");
  EXPECT_EQ(refusal_for("password: hunter2"),
            "Looks like a password (a password). Ulvane doesn't store secrets; remove it and retry.");
  EXPECT_EQ(refusal_for("-----BEGIN PRIVATE KEY-----"),
            "Looks like a private key (a private key block). Ulvane doesn't store secrets; remove it and retry.");
  EXPECT_EQ(refusal_for(kRandomRun),
            "Looks like an API key (a high-entropy string). Ulvane doesn't store secrets; remove it and retry.");
}

TEST(Secrets, EntropyThreshold) {
  const std::string distinct = "abcdefghijKLMNOPQRST0123456789uv";  // 32 distinct
  auto twice = [](std::string_view chars) {
    std::string s(chars);
    s += chars;
    return s;
  };
  struct Case {
    std::string run;
    bool high;
  };
  const Case cases[] = {
      {distinct, true},                                  // 5.0 bits
      {twice("abcdefghKLMNOP01"), false},                // 16 used twice: 4.0
      {twice("abcdefghijKLMNOP0123"), true},             // 20 used twice: 4.32
      {twice("abcdefghijKLMNOP012"), false},             // 19 used twice: 4.25
      {"3F5A9C2B7E1D4F6A8b0c2e4d6f8a1b3c5d7e9f0a3f5a9c2b7e1d4f6a8b0c2e4d", false},  // all hex
      {"abcdefghijKLMNOPQRSTuvwxyzABCDEF", false},      // no digit
      {"", false},
      {"abcdefghijKLMNOPQRST0123456789ü\xff", true},  // non-ASCII characters count once each
  };
  for (const Case& c : cases) EXPECT_EQ(is_high_entropy(c.run), c.high) << c.run;
}

TEST(Secrets, ScrubReplacesEveryMatchAndKeepsTheRestByteForByte) {
  const std::string text =
      "Notes f\xc3\xbcr heute \xe2\x80\x94 ok\r\n"
      "key: sk-ant-api03-AbCdEfGhIjKlMnOpQrSt and sk-ant-api03-ZyXwVuTsRqPoNmLkJiHg\r\n"
      "db: postgres://admin:hunter2@db.example.com:5432/app\n"
      "Authorization: Bearer abcdefghijklmnopqrstuvwxyz012345\n"
      "mail ana@example.org or call +1 555-123-4567, (555) 123-4567 by 2026-10-14.\n"
      "blob aB3dE5gH7jK9mN1pQ2sT4vW6yZ8bC0fG end\n"
      "\xff tail";
  const std::string scrubbed =
      "Notes f\xc3\xbcr heute \xe2\x80\x94 ok\r\n"
      "key: [redacted: key] and [redacted: key]\r\n"
      "db: [redacted: password]db.example.com:5432/app\n"
      "Authorization: [redacted: token]\n"
      "mail [redacted: email] or call [redacted: phone], [redacted: phone] by 2026-10-14.\n"
      "blob [redacted: key] end\n"
      "\xff tail";
  ScrubResult s = scrub_secrets(text, true);
  EXPECT_EQ(s.text, scrubbed);
  EXPECT_EQ(s.redactions, (std::vector<Redaction>{{"key", "an Anthropic API key", 2},
                                                  {"token", "a bearer token", 1},
                                                  {"password", "a password in a URL", 1},
                                                  {"key", "a high-entropy string", 1},
                                                  {"email", "an email address", 1},
                                                  {"phone", "a phone number", 2}}));

  // Idempotent: the tags match nothing.
  ScrubResult again = scrub_secrets(s.text, true);
  EXPECT_EQ(again.text, s.text);
  EXPECT_TRUE(again.redactions.empty());

  // Personal data stays unless asked for.
  ScrubResult secrets_only = scrub_secrets(text, false);
  EXPECT_NE(secrets_only.text.find("ana@example.org or call +1 555-123-4567, (555) 123-4567"), std::string::npos);
  EXPECT_EQ(secrets_only.redactions.size(), 4u);

  ScrubResult clean = scrub_secrets("nothing here, 2026-10-14, (555)123-4567\n", true);
  EXPECT_EQ(clean.text, "nothing here, 2026-10-14, (555)123-4567\n");
  EXPECT_TRUE(clean.redactions.empty());
}

TEST(Secrets, ScrubEdgeCases) {
  // A key block without an end line goes to the end of the text.
  EXPECT_EQ(scrub_secrets("before\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNz\nafter", true).text,
            "before\n[redacted: private-key]");
  EXPECT_EQ(scrub_secrets("a -----BEGIN EC PRIVATE KEY-----\nMHc\n-----END EC PRIVATE KEY----- b", true).text,
            "a [redacted: private-key] b");

  ScrubResult two = scrub_secrets(
      "Bearer abcdefghijklmnopqrstuvwxyz and bearer ZYXWVUTSRQPONMLKJIHGFEDCBA, blob " + std::string(kRandomRun),
      true);
  EXPECT_EQ(two.text, "[redacted: token] and [redacted: token], blob [redacted: key]");
  EXPECT_EQ(two.redactions,
            (std::vector<Redaction>{{"token", "a bearer token", 2}, {"key", "a high-entropy string", 1}}));

  // Runs that are not random stay, only the random one goes.
  EXPECT_EQ(scrub_secrets("3f5a9c2b7e1d4f6a8b0c2e4d6f8a1b3c5d7e9f0a x " + std::string(kRandomRun), false).text,
            "3f5a9c2b7e1d4f6a8b0c2e4d6f8a1b3c5d7e9f0a x [redacted: key]");
  EXPECT_EQ(scrub_secrets("555.123.4567 and +44(555) 123 4567", true).text, "[redacted: phone] and [redacted: phone]");
}

// Every text is scrubbed again whenever it is recorded, so a second scrub must change nothing: a tag
// written by one pass may never become (part of) the value that another rule takes.
TEST(Secrets, ScrubbingTwiceChangesNothing) {
  struct Case {
    std::string text, once;
  };
  const Case cases[] = {
      {"pwd: (555) 123-4567", "pwd: [redacted: phone]"},
      {"password = sk-ant-api03-AbCdEfGhIjKlMnOpQr", "password = [redacted: key]"},
      {"DB_TOKEN=a@b.io", "DB_TOKEN=[redacted: email]"},
      {"pwd=a+1 555-123-4567", "[redacted: password]"},
      {"pwd=abcdefgh-----BEGIN PRIVATE KEY-----\nx", "[redacted: password]"},
      {"API_KEY=[redacted: key]\npwd=[redacted: token] TOKEN: '[redacted: password]'",
       "API_KEY=[redacted: key]\npwd=[redacted: token] TOKEN: '[redacted: password]'"},
      {"Bearer [redacted: token] x://u:[redacted: password]@h", "Bearer [redacted: token] x://u:[redacted: password]@h"},
      {"[redacted: key][redacted: email][redacted: phone] pwd:[redacted: key] [redacted: private-key]",
       "[redacted: key][redacted: email][redacted: phone] pwd:[redacted: key] [redacted: private-key]"},
      // A tag written by a later pass that opens a value without being all of it.
      {"pwd=(555) 123-4567-", "[redacted: password]"},
      {"API_KEY=a@b.io-", "[redacted: key]"},
      // A tag as a prefix hides nothing: the value is taken whole, tags and all.
      {"DB_PASSWORD=[redacted: key]SuperSecret123", "[redacted: key]"},
      {"x password: [redacted: email]hunter2hunter2 y", "x [redacted: password] y"},
      {"pwd:[redacted: key][redacted: private-key]", "[redacted: password]"},
      {"pwd: [redacted: password] then sk-ant-api03-AbCdEfGhIjKlMnOpQr, SECRET=[redacted: key]",
       "pwd: [redacted: password] then [redacted: key], SECRET=[redacted: key]"},
      // Text that only looks like a tag is still a value.
      {"pwd=[redacted:x]\nAPI_KEY=[REDACTED: KEY]", "[redacted: password]\n[redacted: key] KEY]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ScrubResult once = scrub_secrets(c.text, true);
    EXPECT_EQ(once.text, c.once);
    const ScrubResult twice = scrub_secrets(once.text, true);
    EXPECT_EQ(twice.text, once.text);
    EXPECT_TRUE(twice.redactions.empty());
  }

  // No pattern finds anything inside a tag.
  for (std::string_view kind : {"private-key", "key", "token", "password", "email", "phone"}) {
    const std::string tag = "[redacted: " + std::string(kind) + "]";
    for (std::size_t i = 0; i < kSecretPatternCount; ++i) {
      EXPECT_TRUE(secret_pattern_matches(i, tag).empty()) << i << " " << tag;
    }
  }

  // Mixes of the rules' own forms, keywords, tags and separators, glued in any order.
  const std::vector<std::string_view> pieces = {
      "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----",
      "sk-ant-api03-AbCdEfGhIjKlMnOpQr",
      "sk-proj-abcdefghijklmnopqrstuv12",
      "xai-abcdefghij0123456789",
      "ghp_abcdefghijklmnopqrstuvwxyz0123456789",
      "AKIAIOSFODNN7EXAMPLE",
      "xoxb-1234567890-abcdefghij",
      "sk_live_abcdefghij0123456789",
      "AIzaSyA-abcdefghijklmnopqrstuvwxyz012",
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dozjgNryP4J3jVmN",
      "Bearer ",
      "abcdefghijklmnopqrstuvwxyz==",
      "postgres://",
      "admin:hunter2@",
      "export ",
      "DB_PASSWORD=",
      "github_token: ",
      "password: ",
      "PWD = '",
      "pwd=",
      "hunter22",
      "abc",
      kRandomRun,
      "ana@example.org",
      "a@b.io",
      "+1 555-123-4567",
      "(555) 123-4567",
      "555.123.4567",
      "[redacted: key]",
      "[redacted: password]",
      "[redacted: phone]",
      "[redacted: email]",
      "[redacted: token]",
      "[redacted: private-key]",
      " ",
      " ",
      "\n",
      "\n",
      "'",
      ": ",
      "=",
  };
  std::mt19937 rng(11);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const std::size_t n = 1 + rng() % 12;
    for (std::size_t i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    const ScrubResult once = scrub_secrets(text, true);
    const ScrubResult twice = scrub_secrets(once.text, true);
    ASSERT_EQ(twice.text, once.text) << text;
    ASSERT_TRUE(twice.redactions.empty()) << text;
  }
}

TEST(Secrets, AddRedactionMergesEqualEntries) {
  std::vector<Redaction> r;
  add_redaction(r, "key", "a", 0);
  EXPECT_TRUE(r.empty());
  add_redaction(r, "key", "a", 2);
  add_redaction(r, "key", "b", 1);
  add_redaction(r, "key", "a", 3);
  EXPECT_EQ(r, (std::vector<Redaction>{{"key", "a", 5}, {"key", "b", 1}}));
}

TEST(Secrets, HostileInputsFinishWithTheRightAnswer) {
  std::mt19937 rng(7);
  const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64(1 << 20, 'A');
  for (char& c : base64) c = alphabet[rng() % 64];

  struct Case {
    std::string text;
    bool secret;
  };
  const Case cases[] = {
      {repeat("a@a.", 100 * 1024), false},
      {repeat("=", 1 << 20), false},
      {repeat("-", 1 << 20), false},
      {repeat("a", 1 << 20), false},
      {repeat("a.", 1 << 20) + "://", false},
      {repeat("a.", 1 << 20) + "@x", false},
      {"x://" + repeat("b.", 1 << 20), false},
      {repeat("TOKEN", 1 << 20), false},
      {repeat("-eyJ", 1 << 20) + "!", false},
      {"-----BEGIN " + repeat("A ", 1 << 20), false},
      {repeat("password ", 1 << 20), false},
      // Runs longer than any fixed backtracking budget must not count as a finding.
      {"x@" + repeat("a.", 24 << 20), false},
      {"pwd" + repeat(" ", 12 << 20) + ":", false},
      {base64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 16));
    EXPECT_EQ(find_secret(c.text).has_value(), c.secret);
    ScrubResult s = scrub_secrets(c.text, true);
    if (c.secret) {
      EXPECT_EQ(s.text, "[redacted: key]");
    } else {
      EXPECT_TRUE(s.text == c.text);
      EXPECT_TRUE(s.redactions.empty());
    }
  }
}

TEST(Secrets, SameAnswersFromManyThreads) {
  const std::string text = "x ghp_abcdefghijklmnopqrstuvwxyz0123456789 ana@example.org " + std::string(kRandomRun);
  const std::string expected = "x [redacted: token] [redacted: email] [redacted: key]";
  std::vector<std::thread> threads;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (scrub_secrets(text, true).text != expected) ++bad[t];
        if (find_secret(text) != SecretFinding{"token", "a GitHub token"}) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

// The patterns that skip over runs, test their keyword ahead or filter their first character must
// find exactly the matches of the plain backtracking form they replace.
TEST(Secrets, LinearPatternsMatchLikeTheirPlainForms) {
  struct Plain {
    std::size_t index;
    const char* pattern;
    std::vector<std::string_view> pieces;
  };
  const std::vector<Plain> plains = {
      {9, R"(\beyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,})",
       {"eyJ", "eyJabcdefgh", "J", "abcd", "abcdefgh", "abcdefgh", "-", "_", ".", ".", ".", " ", "\xc3\xa9"}},
      {11, R"(\b[a-zA-Z][a-zA-Z0-9+.\-]*://[^\s:/@]+:[^\s@/]+@)",
       {"a", "B", "1", "+", ".", "-", ":", "/", "@", " ", "://", "://", "u:p@", "\xc3\xa9", "_", "\n"}},
      {12,
       R"((?im)^[ \t]*(?:export[ \t]+|set[ \t]+)?[A-Z0-9_]*(?:API_KEY|APIKEY|SECRET|TOKEN|PASSWORD|PASSWD|PRIVATE_KEY|ACCESS_KEY)[A-Z0-9_]*[ \t]*[:=][ \t]*["']?(?!\[redacted: key\](?![^\s"'<>]))(?=[^\s"'<>]{8})(?:\[redacted: key\]|[^\s"'<>])+)",
       {"\n", "\r\n", " ", "\t", "export ", "export", "set ", "TOKEN", "token", "SECRET", "A", "_", "=", ":", "\"",
        "'", "abcdefgh", "x", "<", "\xc3\xa9", "\xe2\x84\xaa", "[redacted: key]", "[redacted: ", "["}},
      {15, R"(\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b)",
       {"a", "B", "1", ".", ".", "%", "+", "-", "_", "@", "@", "com", ".co", "x", " ", "\xc3\xa9", "\xff"}},
      {16, R"((?:\+\d{1,3}[\s.\-]?)?(?:\(\d{3}\)|\b\d{3})[\s.\-]\d{3}[\s.\-]\d{4}\b)",
       {"123 ", "123-", "123.", "(123) ", "(123)", "4567", "+1 ", "+44", "\xd9\xa3\xd9\xa3\xd9\xa3 ", "12", "1", "a",
        "\n", "\xff"}},
  };
  std::mt19937 rng(42);
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(pcre2_match_data_create(1, nullptr),
                                                                          pcre2_match_data_free);
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> cc(
      pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
  pcre2_set_newline(cc.get(), PCRE2_NEWLINE_LF);
  for (const Plain& p : plains) {
    int err = 0;
    PCRE2_SIZE off = 0;
    std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.pattern), PCRE2_ZERO_TERMINATED,
                      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &off, cc.get()),
        pcre2_code_free);
    ASSERT_NE(code, nullptr) << p.pattern;
    for (int round = 0; round < 10000; ++round) {
      std::string text;
      const std::size_t pieces = 1 + rng() % 24;
      for (std::size_t i = 0; i < pieces; ++i) text += p.pieces[rng() % p.pieces.size()];
      std::vector<std::pair<std::size_t, std::size_t>> plain;
      for (std::size_t at = 0; at <= text.size();) {
        if (pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at, 0, md.get(),
                        nullptr) < 0) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
        plain.emplace_back(ov[0], ov[1]);
        at = ov[1];
      }
      ASSERT_EQ(secret_pattern_matches(p.index, text), plain) << "pattern " << p.index << ": " << text;
    }
  }
}

}  // namespace
}  // namespace ulvane
