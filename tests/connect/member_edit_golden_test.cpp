// Real-looking configuration files and generated ones, through connect (set the entry) and remove.
// Goldens: tests/fixtures/connect/<name>.json with <name>.after-connect and <name>.after-remove (the
// connected text with the entry removed again), and refuse-<name>.json with the refusal in
// refuse-<name>.error. ULVANE_UPDATE_GOLDEN=1 rewrites them from the code, for review.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connect/connect_plan.hpp"
#include "connect/member_edit.hpp"
#include "connect/strict_json_equal.hpp"
#include "support/fs_temp_dir.hpp"

namespace ulvane::connect {
namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::path(ULVANE_FIXTURES) / "connect";

// The paths are fixed text, not taken from the machine, so the goldens come out the same
// everywhere.
OrderedJson the_entry() {
  return expected_entry(ToolId::claude_code,
                        {"/home/ada/.local/share/ulvane/bin/ulvane-mcp", "/home/ada/Documents/Ulvane"});
}

// ASSERT_TRUE can't be used in a function that returns a value, so a refusal is recorded as a
// failure and an empty text is returned.
std::string connect_text(const std::string& text) {
  auto r = set_member(text, kServersKey, kEntryKey, the_entry());
  EXPECT_TRUE(r);
  return r ? *r : std::string();
}

// An empty result means either that there was no entry or that the edit was refused; only the
// refusal fails the test.
std::optional<std::string> remove_text(const std::string& text) {
  auto r = remove_member(text, kServersKey, kEntryKey);
  EXPECT_TRUE(r);
  return r ? *r : std::nullopt;
}

bool updating() { return std::getenv("ULVANE_UPDATE_GOLDEN") != nullptr; }

// When updating, the function returns before any comparison, so such a run proves nothing about
// the text it writes.
void check_golden(const fs::path& file, const std::string& got) {
  if (updating()) {
    std::ofstream(file, std::ios::binary) << got;
    return;
  }
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(got, testing::read_file_bytes(file)) << file;
}

// Picks the inputs by the last extension, which leaves out the goldens lying in the same
// directory, and keeps either the refuse- files or the others. Directory order is unspecified, so
// the list is sorted.
std::vector<fs::path> fixtures(bool refusals) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(kDir)) {
    if (e.path().extension() != ".json") continue;
    if (e.path().filename().string().starts_with("refuse-") == refusals) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

fs::path beside(const fs::path& p, const char* ext) {
  // replace_extension changes the path in place, so it works on a copy.
  fs::path q = p;
  return q.replace_extension(ext);
}

TEST(MemberEditGolden, ConnectAndRemove) {
  const auto files = fixtures(false);
  // Without a minimum, a wrong or empty directory would pass with no file checked.
  ASSERT_GE(files.size(), 12u);
  for (const fs::path& f : files) {
    const std::string text = testing::read_file_bytes(f);
    const std::string connected = connect_text(text);
    check_golden(beside(f, ".after-connect"), connected);
    // The removal starts from the connected text, not from the fixture. The marker keeps a missing
    // result apart from an empty document.
    check_golden(beside(f, ".after-remove"), remove_text(connected).value_or("<nothing removed>"));
  }
}

TEST(MemberEditGolden, Refusals) {
  const auto files = fixtures(true);
  ASSERT_GE(files.size(), 15u);
  for (const fs::path& f : files) {
    const std::string bytes = testing::read_file_bytes(f);
    std::string got;
    // Bytes that don't parse are reported by the reader. A text that parses can still be refused
    // by the edit, for example when the servers member isn't an object, and then the error names
    // what is not an object.
    if (auto parsed = parse_jsonc_bytes(bytes); !parsed) {
      got = parsed.error().display();
    } else if (auto r = set_member(bytes, kServersKey, kEntryKey, the_entry()); !r) {
      got = r.error().is_parse() ? r.error().parse().display() : r.error().not_object();
    } else {
      got = "<accepted>";
    }
    check_golden(beside(f, ".error"), got + "\n");
  }
}

// ---- properties over the fixtures and generated documents ----------------------------------------

class DocGen {
 public:
  // The same seed gives the same sequence of numbers, so a failing document comes up again on the
  // next run.
  explicit DocGen(unsigned seed) : rng_(seed) {}

  std::string document() {
    // The newline and indent are chosen first because every later piece uses them, which keeps the
    // style uniform within one document.
    nl_ = pick(2) ? "\n" : "\r\n";
    unit_ = pick(3) == 0 ? "\t" : pick(2) ? "  " : "    ";
    std::string out = pick(6) == 0 ? "\xEF\xBB\xBF" : "";
    out += blank("");
    if (pick(8) == 0) return out;  // comments and blanks only
    out += object(0, "", true);
    return out + blank("");
  }

 private:
  std::mt19937 rng_;
  std::string nl_, unit_;

  unsigned pick(unsigned n) { return rng_() % n; }

  // A line comment is followed by a newline in each case that writes one; otherwise it would
  // swallow the text placed after it. One case imitates a commented-out entry, which an edit must
  // not take for a real member.
  std::string blank(const std::string& indent) {
    switch (pick(10)) {
      case 0: return " ";
      case 1: return nl_ + indent;
      case 2: return " // note" + nl_ + indent;
      case 3: return " /* b */ ";
      case 4: return nl_ + indent + "// \"old\": {\"command\": \"x\"}," + nl_ + indent;
      case 5: return " /* two" + nl_ + "lines */ ";
      case 6: return "\t";
      default: return "";
    }
  }

  std::string scalar() {
    static const char* kScalars[] = {"1", "-2.5", "1e5", "true", "null", "\"s\"", "\"a // b /* c\"", "\"\\u00e9\""};
    // The bound must equal the number of scalars above. One of them has comment marks inside a
    // string, where they are plain text.
    return kScalars[pick(8)];
  }

  std::string value(int depth, const std::string& indent, bool servers) {
    // A servers value is always an object. Other nesting stops at depth 3: the top object passes
    // 0, and each nested object is one deeper.
    if (servers || (depth < 3 && pick(4) == 0)) return object(depth + 1, indent, false, servers);
    if (depth < 3 && pick(6) == 0) return "[" + scalar() + ", " + scalar() + (pick(2) ? "," : "") + "]";
    return scalar();
  }

  std::string object(int depth, const std::string& indent, bool top, bool servers = false) {
    // The doubled names make mcpServers and ulvane likely and let one object hold the same key
    // twice, which tests that the last one counts.
    static const char* kTopKeys[] = {"theme", "mcpServers", "projects", "mcpServers"};
    static const char* kServerKeys[] = {"ulvane", "github", "files", "ulvane"};
    const bool multi = top || pick(3) != 0;
    const std::string inner = indent + unit_;
    const unsigned n = pick(4);
    std::string out = "{";
    if (n == 0 && pick(2)) out += multi ? nl_ + inner + "// none yet" + nl_ + indent : " ";
    for (unsigned i = 0; i < n; ++i) {
      out += multi ? nl_ + inner : (i ? " " : "");
      const char* key = top ? kTopKeys[pick(4)] : servers ? kServerKeys[pick(4)] : "k";
      out += std::string("\"") + key + "\"" + (pick(5) == 0 ? " /* k */" : "") + ": ";
      // One in five mcpServers values is left to chance, so some are not objects. The flag is set
      // only from the top level, so an inner "k" object never gets server names.
      out += value(depth, inner, top && std::string(key) == "mcpServers" && pick(5) != 0);
      if (i + 1 < n || pick(3) == 0) out += ",";
      // Only a multi-line object gets extra blanks or comments after its members.
      if (multi && pick(3) == 0) out += blank(inner);
    }
    out += multi && n ? nl_ + indent + "}" : "}";
    return out;
  }
};

// Tells whether small can be made from big by deleting characters alone. Taking the earliest match
// each time is enough: "ac" is found in "abc", "ca" is not.
bool is_subsequence(const std::string& small, const std::string& big) {
  std::size_t i = 0;
  for (char c : big) {
    if (i < small.size() && small[i] == c) ++i;
  }
  return i == small.size();
}

void check_properties(const std::string& text) {
  SCOPED_TRACE(text);
  auto doc = parse_jsonc(text);
  ASSERT_TRUE(doc) << doc.error().display();
  // A top level or a servers value that isn't an object can't take the entry, so such documents
  // have no edit to check.
  if (doc->root && !doc->root->is_object()) return;
  const JsoncMember* servers = doc->root ? last_member(*doc->root, kServersKey) : nullptr;
  if (servers && !servers->value.is_object()) return;

  const std::string connected = connect_text(text);
  auto after = parse_jsonc(connected);
  ASSERT_TRUE(after) << connected;
  Json want = doc->root ? node_to_value(*doc->root) : Json::object();
  const bool had_entry = servers && last_member(servers->value, kEntryKey);
  // The expected value is built on the data alone. Assigning the entry replaces an old one or
  // creates the servers object if there was none.
  want[std::string(kServersKey)][std::string(kEntryKey)] = ordered_to_value(the_entry());
  EXPECT_TRUE(strict_json_equal(node_to_value(*after->root), want)) << connected;
  // A second connect must change no byte.
  EXPECT_EQ(connect_text(connected), connected);

  const std::optional<std::string> removed = remove_text(connected);
  ASSERT_TRUE(removed);
  Json without = want;
  // The servers object stays, even when empty. Since a leftover duplicate would show as the value,
  // a repeated ulvane key has to be removed completely.
  without[std::string(kServersKey)].erase(std::string(kEntryKey));
  auto removed_doc = parse_jsonc(*removed);
  ASSERT_TRUE(removed_doc && removed_doc->root) << *removed;
  EXPECT_TRUE(strict_json_equal(node_to_value(*removed_doc->root), without)) << *removed;

  // Replacing an old entry drops its bytes, so the comparisons with the original text below would
  // not hold.
  if (had_entry) return;
  const std::string_view body = doc->bom ? std::string_view(text).substr(3) : std::string_view(text);
  const bool made_document = !doc->root;
  const bool made_servers = !servers;
  const bool filled_empty = servers && servers->value.members.empty();
  const bool reused_comma = servers && !servers->value.members.empty() && servers->value.members.back().comma;
  const bool blank_document = made_document && body.find_first_not_of(" \t\r\n") == std::string_view::npos;
  // The interior leaves out both braces: for "{ }" from 10 to 13 it starts at 11 and is 1 byte
  // long.
  const std::string_view interior = filled_empty ? std::string_view(text).substr(
                                                       servers->value.start + 1, servers->value.end - servers->value.start - 2)
                                                 : std::string_view();
  const bool blank_interior = filled_empty && interior.find_first_not_of(" \t\r\n") == std::string_view::npos;
  // The edit should only insert, so the original survives as a subsequence. Where there was
  // nothing but whitespace, that whitespace may be replaced.
  if (!blank_document && !blank_interior) {
    EXPECT_TRUE(is_subsequence(text, connected)) << connected;
  }
  // A full round trip is expected only when the entry joined existing members and had to bring its
  // own comma. In the other cases the connect created or filled a structure that the removal
  // leaves in place, or used a comma that was already there.
  if (!made_document && !made_servers && !filled_empty && !reused_comma) {
    EXPECT_EQ(*removed, text);
  }
}

TEST(MemberEditProperties, FixturesAndGeneratedDocuments) {
  for (const fs::path& f : fixtures(false)) check_properties(testing::read_file_bytes(f));
  // One generator serves the whole loop, so each document continues the sequence instead of
  // repeating the first.
  DocGen gen(20261215);
  for (int i = 0; i < 600; ++i) check_properties(gen.document());
}

TEST(MemberEditProperties, DepthLimit) {
  // The outer object is itself a level, so nest(256) has 255 arrays inside it. levels must be at
  // least 1, as a negative count would turn into a huge length.
  const auto nest = [](int levels) {
    return "{\"a\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(set_member(nest(256), kServersKey, kEntryKey, the_entry()));
  auto refused = set_member(nest(257), kServersKey, kEntryKey, the_entry());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().parse().display(), "line 1: nested too deeply");
}

}  // namespace
}  // namespace ulvane::connect
