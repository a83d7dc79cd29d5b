// The chat and item fingerprints against values computed outside this code (Python's json.dumps with
// ensure_ascii=False and separators=(",", ":"), then SHA-256), and the tolerant record reader.
#include "core/rollup/ingest_record.hpp"

#include <gtest/gtest.h>

namespace ulvane {
namespace {

// The expected digests are literals made elsewhere, so a change in how the summary is serialised
// fails here even if writer and reader still agree with each other. Such a change would also stop
// hashes already kept in ingest records from matching the same chat.
TEST(IngestRecord, ChatHashMatchesAnOutsideComputation) {
  CleanSummary s;
  // Covers the bytes JSON writers treat differently: \x01 must be escaped, while the slash, \x7f
  // and the UTF-8 letters stay as they are. The literal is split after \xB1 because a hex escape
  // would otherwise take in the "a" of "and".
  s.state = "Ship \x01 it / now\x7f \xE2\x80\x94 \xC3\xB1" "and\xC3\xBA";
  s.decisions = {{"Use SQLite", "Use SQLite", "simple"}};
  s.tasks = {{"write docs", std::nullopt, " P1 "}};
  s.workflows = {{"release", {"build", "test"}}};
  s.log = {"did a/b"};
  s.questions = {"why?"};
  s.transcript = "hello\n";
  s.title = "not counted";
  s.source = "nor this";
  EXPECT_EQ(chat_hash(s), "38771d9ff46527dff74239be");

  CleanSummary other_title = s;
  other_title.title = "Release plan";
  other_title.source = "Cursor";
  EXPECT_EQ(chat_hash(other_title), chat_hash(s));
  // An absent transcript has to count as a different chat from one with text, even when every
  // other field is equal.
  CleanSummary no_transcript = s;
  no_transcript.transcript.reset();
  EXPECT_NE(chat_hash(no_transcript), chat_hash(s));

  EXPECT_EQ(chat_hash(CleanSummary{}), "d7e074ce944fb400a9bd6dc6");
}

TEST(IngestRecord, ItemFingerprints) {
  struct Case {
    std::string kind, text, fingerprint;
  };
  // The first three rows share one fingerprint: case, outer and repeated white space and closing
  // punctuation are levelled, so "  USE\tsqlite!! " counts as "use sqlite".
  const Case cases[] = {
      {"d", "Use SQLite.", "59f58a8663faba69"},
      {"d", "use sqlite", "59f58a8663faba69"},
      {"d", "  USE\tsqlite!! ", "59f58a8663faba69"},
      {"t", "write docs", "2925a4f56688f62f"},
      {"l", "Fixed the build", "ed07e9564133ab88"},
      {"q", "why?", "6a29cfbec7b6f714"},
  };
  for (const Case& c : cases) EXPECT_EQ(item_fingerprint(c.kind, c.text), c.fingerprint) << c.text;
  // The kind is hashed with the text, so a task and a decision with the same words don't hide each
  // other.
  EXPECT_NE(item_fingerprint("t", "use sqlite"), item_fingerprint("d", "use sqlite"));
}

TEST(IngestRecord, ReaderForms) {
  const ChatRecord a{"aaaaaaaaaaaaaaaaaaaaaaaa", "2026-01-05 10:00", "Plan", "Claude Code"};
  const Fingerprints one{{a}, {"1111111111111111", "2222222222222222"}};
  // The object and array forms below carry the same four values, so both must parse to the record
  // in a; the array form relies on position alone.
  const std::string chat_object =
      R"({"hash":"aaaaaaaaaaaaaaaaaaaaaaaa","at":"2026-01-05 10:00","title":"Plan","bot":"Claude Code"})";
  const std::string chat_array = R"(["aaaaaaaaaaaaaaaaaaaaaaaa","2026-01-05 10:00","Plan","Claude Code"])";
  const std::string items = R"(["1111111111111111","2222222222222222"])";
  struct Case {
    std::string name, text;
    // None means the whole text is refused; no partly read record comes back.
    std::optional<Fingerprints> want;
  };
  // Missing and unknown top-level members are tolerated, but a repeated one is refused. Cutting
  // the last character of chat_object removes its closing brace, so another member can be
  // appended. The 200 nested arrays sit under an unknown member, which shows that the depth limit
  // holds for skipped values too.
  const Case cases[] = {
      {"object", "{\"chats\":[" + chat_object + "],\"items\":" + items + "}", one},
      {"object, members swapped, white space", " \n\t{\"items\":" + items + ",\"chats\":[" + chat_object + "]}\r\n ",
       one},
      {"array form", "[[" + chat_array + "]," + items + "]", one},
      {"array of one", "[[" + chat_array + "]]", Fingerprints{{a}, {}}},
      {"empty array", "[]", Fingerprints{}},
      {"missing members", "{}", Fingerprints{}},
      {"extra members skipped",
       "{\"v\":{\"deep\":[1,2,{\"x\":null}]},\"chats\":[" + chat_object.substr(0, chat_object.size() - 1) +
           ",\"extra\":7}],\"items\":" + items + "}",
       one},
      {"a member twice", "{\"chats\":[],\"chats\":[" + chat_object + "],\"items\":" + items + "}", std::nullopt},
      {"a chat member twice", "{\"chats\":[" + chat_object.substr(0, chat_object.size() - 1) + ",\"at\":\"x\"}]}",
       std::nullopt},
      {"text after the value", "{\"chats\":[]} x", std::nullopt},
      {"second value", "{}{}", std::nullopt},
      {"third array element", "[[],[],[]]", std::nullopt},
      {"chat as an array of four", "[[" + chat_array + "]]", Fingerprints{{a}, {}}},
      {"chat as an array of three", R"([[["a","b","c"]]])", std::nullopt},
      {"chat as an array of five", R"([[["a","b","c","d","e"]]])", std::nullopt},
      {"chat missing bot", R"({"chats":[{"hash":"a","at":"b","title":"c"}]})", std::nullopt},
      {"item not a text", R"({"items":[1]})", std::nullopt},
      {"not json", "not json", std::nullopt},
      {"empty", "", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"a number", "12", std::nullopt},
      {"too deep", "{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_record(c.text), c.want) << c.name;
}

}  // namespace
}  // namespace ulvane
