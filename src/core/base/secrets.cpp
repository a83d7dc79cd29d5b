#include "core/base/secrets.hpp"

#include "core/base/text.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>

namespace ulvane {

namespace {

// Invalid UTF-8 is matched as a barrier instead of failing the whole search, so a stray byte can
// neither hide a secret elsewhere in the text nor make the check error out; it also spares the
// full-subject UTF check that would otherwise run again on every call of a match loop.
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;

// A backstop only: every pattern below does work linear in the text per attempt, and its attempts
// add up to linear work too (see the notes at the table). The match limit counts the backtracking of
// one attempt, so it grows with the text: no attempt can go beyond linear work, and no real attempt,
// which backtracks at most over its own run, ever reaches it. A search that hits a limit counts as a
// match (fail closed).
constexpr std::uint64_t kMatchLimitBase = 10'000'000;
constexpr std::uint64_t kMatchLimitPerByte = 4;
constexpr std::uint32_t kDepthLimit = 100'000;
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

// A pattern and a literal that every match of it contains ("" when there is none): a text without
// the literal is passed over with one memchr-speed scan instead of a regex search.
struct PatternSpec {
  std::string_view text;
  std::string_view required;
};

struct RuleSpec {
  std::string_view kind;
  std::string_view label;
  PatternSpec pattern;
};

// The rules in the order that decides a finding. Where a plain backtracking search would retry every
// start inside one long run (quadratic on text such as "-eyJ-eyJ..." or "a.a.a...://"), the run is
// taken possessively and (*SKIP) moves the next attempt past it: every start inside the run reaches
// the same run end and the same continuation, so the matches found are exactly those of the plain
// form. Rule 13 tests for its keyword with a lookahead and then takes the whole name at once, which
// is the same language as "name part, keyword, name part" before the separator. Repeats that cannot
// give back anything useful (white space before a character that is never white space) are
// possessive, which changes no match but spares the backtracking over long runs of blanks.
//
// A text is scrubbed again each time it is recorded, so one of our own tags that stands as the whole
// value of an assignment (up to white space, a quote, "<", ">" or the end) is not taken as that value
// again. Any other value is found as the rule has it, by its first run of value characters; the match
// then runs on over the tags inside the value too, so that a scrub takes what a tag in front would
// hide ("[redacted: key]SuperSecret123") and leaves no half tag behind.
#define ULVANE_TAG R"((?-i:\[redacted: (?:private-key|key|token|password|email|phone)\]))"
#define ULVANE_VALUE(min) \
  "(?!" ULVANE_TAG R"((?![^\s"'<>])))" R"((?=[^\s"'<>]{)" #min "}" ")(?:" ULVANE_TAG R"(|[^\s"'<>])++)"
constexpr std::array<RuleSpec, 14> kRules{{
    {"private-key", "a private key block",
     {R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----[\s\S]*?(?:-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----|\z))",
      "-----BEGIN "}},
    {"key", "an Anthropic API key", {R"(\bsk-ant-[A-Za-z0-9_\-]{16,})", "sk-ant-"}},
    {"key", "an OpenAI API key", {R"(\bsk-(?:proj-|svcacct-|admin-)?[A-Za-z0-9_\-]{20,})", "sk-"}},
    {"key", "an xAI API key", {R"(\bxai-[A-Za-z0-9_\-]{20,})", "xai-"}},
    {"token", "a GitHub token", {R"(\b(?:gh[pousr]_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{30,}))", "_"}},
    {"key", "an AWS access key", {R"(\b(?:AKIA|ASIA)[0-9A-Z]{16}\b)", "IA"}},
    {"token", "a Slack token", {R"(\bxox[abposr]-[A-Za-z0-9\-]{10,})", "xox"}},
    {"key", "a Stripe key", {R"(\b(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{16,})", "k_"}},
    {"key", "a Google API key", {R"(\bAIza[0-9A-Za-z_\-]{30,})", "AIza"}},
    {"token", "a JSON Web Token",
     {R"(\beyJ[A-Za-z0-9_\-]{8,}+(*SKIP)\.[A-Za-z0-9_\-]{8,}+\.[A-Za-z0-9_\-]{8,}+)", "eyJ"}},
    {"token", "a bearer token", {R"((?i)\bbearer\s++[A-Za-z0-9\-._~+/]{20,}=*)", ""}},
    {"password", "a password in a URL", {R"(\b[a-zA-Z][a-zA-Z0-9+.\-]*+(*SKIP)://[^\s:/@]++:[^\s@/]++@)", "://"}},
    {"key", "a secret assignment (KEY=value)",
     {R"((?im)^[ \t]*+(?:export[ \t]+|set[ \t]+)?)"
      R"((?=[A-Z0-9_]*?(?:API_KEY|APIKEY|SECRET|TOKEN|PASSWORD|PASSWD|PRIVATE_KEY|ACCESS_KEY)))"
      R"([A-Z0-9_]*+[ \t]*+[:=][ \t]*+["']?)" ULVANE_VALUE(8),
      ""}},
    {"password", "a password",
     {R"((?i)\b(?:password|passwd|pwd)\s*+[:=]\s*+["']?)" ULVANE_VALUE(6), ""}},
}};
#undef ULVANE_VALUE
#undef ULVANE_TAG
constexpr std::size_t kAssignmentRule = 12;
constexpr std::size_t kPasswordRule = 13;

constexpr PatternSpec kLongRunPattern{R"([A-Za-z0-9+/_\-]{32,}={0,2})", ""};
constexpr PatternSpec kEmailPattern{R"(\b[A-Za-z0-9._%+\-]++(*SKIP)@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b)", "@"};
// The leading lookahead only names the possible first characters ("+", "(" or a digit, which is ASCII
// or beyond U+007F): PCRE2 builds no start-of-match filter from a Unicode \d, and without one it tries
// every position of the text.
constexpr PatternSpec kPhonePattern{
    R"((?=[+(0-9\x{80}-\x{10FFFF}])(?:\+\d{1,3}[\s.\-]?)?(?:\(\d{3}\)|\b\d{3})[\s.\-]\d{3}[\s.\-]\d{4}\b)", ""};

constexpr std::string_view kHighEntropyLabel = "a high-entropy string";

[[noreturn]] void die_bad_pattern(std::string_view pattern, int code, PCRE2_SIZE offset) {
  PCRE2_UCHAR message[256];
  pcre2_get_error_message(code, message, sizeof message);
  std::fprintf(stderr, "ulvane: valid secrets regex (%s at offset %zu in %.*s)\n",
               reinterpret_cast<const char*>(message), static_cast<std::size_t>(offset),
               static_cast<int>(pattern.size()), pattern.data());
  std::abort();
}

struct CodeFree {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct CompileContextFree {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct JitStackFree {
  void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};

template <class T>
T* checked_alloc(T* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Match scratch space may not be shared between threads: one set per thread, made on first use.
struct Scratch {
  std::unique_ptr<pcre2_match_data, MatchDataFree> data{checked_alloc(pcre2_match_data_create(1, nullptr))};
  std::unique_ptr<pcre2_match_context, MatchContextFree> context{
      checked_alloc(pcre2_match_context_create(nullptr))};
  std::unique_ptr<pcre2_jit_stack, JitStackFree> stack{
      checked_alloc(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr))};

  Scratch() {
    pcre2_set_depth_limit(context.get(), kDepthLimit);
    pcre2_set_heap_limit(context.get(), kHeapLimitKiB);
    pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
  }
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

enum class Outcome { found, none, failed };

struct Hit {
  Outcome outcome = Outcome::none;
  std::size_t begin = 0;
  std::size_t end = 0;
};

class Pattern {
 public:
  explicit Pattern(const PatternSpec& spec) : required_(spec.required) {
    const std::string_view text = spec.text;
    std::unique_ptr<pcre2_compile_context, CompileContextFree> cc{
        checked_alloc(pcre2_compile_context_create(nullptr))};
    // Lines end at "\n" only, as everywhere else in the system.
    pcre2_set_newline(cc.get(), PCRE2_NEWLINE_LF);
    int code = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), kCompileOptions, &code,
                              &offset, cc.get()));
    if (!code_) die_bad_pattern(text, code, offset);
    // Without JIT (a platform that refuses executable memory) the interpreter gives the same answers.
    pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE);
  }

  // False only when the text lacks the literal that every match contains.
  bool may_match(std::string_view text) const {
    return required_.empty() || text.find(required_) != std::string_view::npos;
  }

  Hit search(std::string_view text, std::size_t from) const {
    Scratch& s = scratch();
    const std::uint64_t limit = kMatchLimitBase + kMatchLimitPerByte * std::uint64_t{text.size()};
    pcre2_set_match_limit(s.context.get(),
                          static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, UINT32_MAX)));
    const char* subject = text.empty() ? "" : text.data();
    const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject), text.size(), from, 0,
                               s.data.get(), s.context.get());
    if (rc >= 0) {
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.data.get());
      return {Outcome::found, ov[0], ov[1]};
    }
    return {rc == PCRE2_ERROR_NOMATCH ? Outcome::none : Outcome::failed, from, text.size()};
  }

 private:
  std::string_view required_;
  std::unique_ptr<pcre2_code, CodeFree> code_;
};

struct Patterns {
  std::vector<Pattern> rules;
  Pattern long_run{kLongRunPattern};
  Pattern email{kEmailPattern};
  Pattern phone{kPhonePattern};

  Patterns() {
    rules.reserve(kRules.size());
    for (const RuleSpec& r : kRules) rules.emplace_back(r.pattern);
  }
};

// Compiled once per process under the thread-safe static initialisation, read-only afterwards.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Calls visit(hit) for the non-overlapping matches, left to right, until it returns false. A search
// that fails (a limit was hit) is passed on as a hit over the rest of the text and ends the walk, so
// nothing unchecked is let through.
template <class Visit>
void for_each_match(const Pattern& p, std::string_view text, Visit visit) {
  if (!p.may_match(text)) return;
  std::size_t at = 0;
  while (at <= text.size()) {
    const Hit h = p.search(text, at);
    if (h.outcome == Outcome::none || !visit(h) || h.outcome == Outcome::failed) return;
    // No pattern matches the empty text; the guard only keeps a future one from looping.
    at = h.end > h.begin ? h.end : h.end + 1;
  }
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// The spans of the matches that `accept` keeps (a failed search is always kept).
template <class Accept>
Spans collect_matches(const Pattern& p, std::string_view text, Accept accept) {
  Spans spans;
  for_each_match(p, text, [&](const Hit& h) {
    if (h.outcome == Outcome::failed || accept(text.substr(h.begin, h.end - h.begin))) {
      spans.emplace_back(h.begin, h.end);
    }
    return true;
  });
  return spans;
}

bool accept_all(std::string_view) { return true; }

// The scrubbed text as the passes leave it. It stays a view of the input until a pass replaces
// something, and then alternates between two buffers, so a scrub holds at most two copies however
// many passes change the text.
class Redactor {
 public:
  explicit Redactor(std::string_view text) : view_(text) {}

  std::string_view text() const { return view_; }

  // Replaces the spans by "[redacted: <kind>]"; an empty list leaves the text untouched.
  std::uint64_t replace(const Spans& spans, std::string_view kind) {
    if (spans.empty()) return 0;
    std::string tag = "[redacted: ";
    tag += kind;
    tag += ']';
    spare_.clear();
    spare_.reserve(view_.size() + spans.size() * tag.size());
    std::size_t prev = 0;
    for (const auto& [b, e] : spans) {
      spare_.append(view_, prev, b - prev);
      spare_ += tag;
      prev = e;
    }
    spare_.append(view_.substr(prev));
    out_.swap(spare_);
    view_ = out_;
    changed_ = true;
    return spans.size();
  }

  bool changed() const { return changed_; }

  std::string take() && { return changed_ ? std::move(out_) : std::string(view_); }

 private:
  std::string_view view_;
  std::string out_;
  std::string spare_;
  bool changed_ = false;
};

}  // namespace

bool is_high_entropy(std::string_view run) {
  bool upper = false, lower = false, digit = false, all_hex = true;
  // Runs found by the long-run pattern are ASCII; other characters are rare and go to the map.
  std::array<std::uint64_t, 128> ascii{};
  std::map<char32_t, std::uint64_t> other;
  std::uint64_t n = 0;
  for_each_char(run, [&](char32_t cp, std::size_t, std::size_t) {
    ++n;
    if (cp >= 128) {
      all_hex = false;
      ++other[cp];
      return;
    }
    ++ascii[cp];
    upper = upper || (cp >= 'A' && cp <= 'Z');
    lower = lower || (cp >= 'a' && cp <= 'z');
    digit = digit || (cp >= '0' && cp <= '9');
    all_hex = all_hex && ((cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'f') || (cp >= 'A' && cp <= 'F'));
  });
  if (!(upper && lower && digit) || all_hex) return false;
  const double total = static_cast<double>(n);
  double h = 0.0;
  auto add = [&](std::uint64_t c) {
    if (c == 0) return;
    const double p = static_cast<double>(c) / total;
    h -= p * std::log2(p);
  };
  for (std::uint64_t c : ascii) add(c);
  for (const auto& [cp, c] : other) add(c);
  return h >= 4.3;
}

std::optional<SecretFinding> find_secret(std::string_view text) {
  const Patterns& p = patterns();
  for (std::size_t i = 0; i < kRules.size(); ++i) {
    // A failed search (limit hit) cannot clear the text, so it counts as the rule's finding.
    if (p.rules[i].may_match(text) && p.rules[i].search(text, 0).outcome != Outcome::none) return SecretFinding{kRules[i].kind, kRules[i].label};
  }
  bool random_run = false;
  for_each_match(p.long_run, text, [&](const Hit& h) {
    random_run = h.outcome == Outcome::failed || is_high_entropy(text.substr(h.begin, h.end - h.begin));
    return !random_run;
  });
  if (random_run) return SecretFinding{"key", kHighEntropyLabel};
  return std::nullopt;
}

std::string secret_refusal(const SecretFinding& finding) {
  std::string_view phrase = "an API key";
  if (finding.kind == "token") {
    phrase = "an access token";
  } else if (finding.kind == "password") {
    phrase = "a password";
  } else if (finding.kind == "private-key") {
    phrase = "a private key";
  }
  std::string out = "Looks like ";
  out += phrase;
  out += " (";
  out += finding.label;
  out += "). Ulvane doesn't store secrets; remove it and retry.";
  return out;
}

void add_redaction(std::vector<Redaction>& report, std::string_view kind, std::string_view label,
                   std::uint64_t count) {
  if (count == 0) return;
  for (Redaction& r : report) {
    if (r.kind == kind && r.label == label) {
      r.count += count;
      return;
    }
  }
  report.push_back({std::string(kind), std::string(label), count});
}

ScrubResult scrub_secrets(std::string_view text, bool redact_personal) {
  const Patterns& p = patterns();
  Redactor out(text);
  std::vector<Redaction> report;
  for (std::size_t i = 0; i < kRules.size(); ++i) {
    const std::uint64_t n = out.replace(collect_matches(p.rules[i], out.text(), accept_all), kRules[i].kind);
    add_redaction(report, kRules[i].kind, kRules[i].label, n);
  }
  add_redaction(report, "key", kHighEntropyLabel,
                out.replace(collect_matches(p.long_run, out.text(), is_high_entropy), "key"));
  if (redact_personal) {
    add_redaction(report, "email", "an email address",
                  out.replace(collect_matches(p.email, out.text(), accept_all), "email"));
    add_redaction(report, "phone", "a phone number",
                  out.replace(collect_matches(p.phone, out.text(), accept_all), "phone"));
  }
  // A tag written after the assignment rules ran can open a value without being all of it
  // ("pwd=[redacted: phone]-"); those rules then match the next scrub. They run again here until
  // they find nothing, so a scrubbed text stays as it is. Each round takes away at least one
  // keyword and writes none, so the rounds end.
  if (out.changed()) {
    for (std::uint64_t n = 1; n != 0;) {
      n = 0;
      for (std::size_t i : {kAssignmentRule, kPasswordRule}) {
        const std::uint64_t k = out.replace(collect_matches(p.rules[i], out.text(), accept_all), kRules[i].kind);
        add_redaction(report, kRules[i].kind, kRules[i].label, k);
        n += k;
      }
    }
  }
  return {std::move(out).take(), std::move(report)};
}

namespace {
const Pattern& pattern_at(std::size_t i) {
  const Patterns& p = patterns();
  if (i < p.rules.size()) return p.rules[i];
  if (i == p.rules.size()) return p.long_run;
  if (i == p.rules.size() + 1) return p.email;
  return p.phone;
}
}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> secret_pattern_matches(std::size_t pattern, std::string_view text) {
  return collect_matches(pattern_at(pattern), text, accept_all);
}

}  // namespace ulvane
