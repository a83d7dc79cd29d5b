/*
 * Fingerprints a cleaned chat and its items, and turns the stored record text into Fingerprints
 * and back into a staged write. parse_record feeds the JSON parser into UniqueMemberBuilder, then
 * takes the finished value in its object or array form through read_chats and read_texts; one
 * wrong element rejects the whole text. read_record and stage_record share one path and one
 * overlay. Stored hashes are compared with new ones, so a change in how either hash is built stops
 * earlier records from matching.
 */
#include "core/rollup/ingest_record.hpp"

#include <utility>

#include "core/base/json_text.hpp"
#include "core/base/text.hpp"
#include "core/formats/library_layout.hpp"
#include "core/library/pending_writes.hpp"

namespace ulvane {

namespace {

// Builds the value from the parser's events, refusing a member name given twice in one object: the
// DOM parser would keep the last one silently, and a record that says two things is not read.
class UniqueMemberBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  // Returning false stops the parse. The name waits in key_ until place() uses it for the value
  // that follows, before a nested object can overwrite it.
  bool key(string_t& name) {
    if (stack_.back()->contains(name)) return false;
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Json& result() { return root_; }

 private:
  // Puts a value at the root, at the end of the open array or under key_, and returns its address.
  // Growing an array can move its closed elements, but never a container on stack_: a parent gains
  // nothing while its child is open.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json container) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return false;
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json root_;
  // The open containers, outermost first, as pointers into root_; the builder must stay where it
  // is while parsing.
  std::vector<Json*> stack_;
  std::string key_;
};

bool read_texts(const Json& list, std::vector<std::string>& out) {
  if (!list.is_array()) return false;
  for (const Json& e : list) {
    if (!e.is_string()) return false;
    out.push_back(e.get<std::string>());
  }
  return true;
}

bool read_chat(const Json& v, ChatRecord& chat) {
  // This order is also the order of the four texts in the array form and of names[] below; change
  // them together.
  std::string* fields[] = {&chat.hash, &chat.at, &chat.title, &chat.bot};
  if (v.is_array()) {
    if (v.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
      if (!v[i].is_string()) return false;
      *fields[i] = v[i].get<std::string>();
    }
    return true;
  }
  if (!v.is_object()) return false;
  const char* names[] = {"hash", "at", "title", "bot"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto it = v.find(names[i]);
    if (it == v.end() || !it->is_string()) return false;
    *fields[i] = it->get<std::string>();
  }
  return true;
}

bool read_chats(const Json& list, std::vector<ChatRecord>& out) {
  if (!list.is_array()) return false;
  for (const Json& e : list) {
    ChatRecord chat;
    if (!read_chat(e, chat)) return false;
    out.push_back(std::move(chat));
  }
  return true;
}

}  // namespace

// Members are added in alphabetical order, so the hashed text is the same whether Json sorts its
// keys or keeps insertion order. A missing state or transcript becomes null, which hashes
// differently from an empty text.
std::string chat_hash(const CleanSummary& s) {
  Json doc = Json::object();
  doc["decisions"] = ingest_decisions_json(s.decisions);
  doc["log"] = s.log;
  doc["questions"] = s.questions;
  doc["state"] = s.state ? Json(*s.state) : Json(nullptr);
  doc["tasks"] = ingest_tasks_json(s.tasks);
  doc["transcript"] = s.transcript ? Json(sha256_hex(*s.transcript)) : Json(nullptr);
  doc["workflows"] = ingest_workflows_json(s.workflows);
  return sha256_hex(json_compact(doc)).substr(0, 24);
}

// The kind goes into the hash, so one text filed as a task ("t:...") and as a question ("q:...")
// gets two fingerprints.
std::string item_fingerprint(std::string_view kind, std::string_view text) {
  std::string keyed(kind);
  keyed.push_back(':');
  keyed += normalize_words(text);
  return sha256_hex(keyed).substr(0, 16);
}

std::optional<Fingerprints> parse_record(std::string_view text) {
  // The parser would step over a byte-order mark; the record's form allows only white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  UniqueMemberBuilder builder;
  bool parsed = false;
  try {
    // The last argument makes the parser refuse anything but white space after the value. Syntax
    // errors, an empty text included, come back as false.
    parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed) return std::nullopt;
  const Json& v = builder.result();
  Fingerprints record;
  if (v.is_object()) {
    // A missing member leaves its list empty, so {} is a valid empty record; a member of the wrong
    // shape is not.
    if (auto it = v.find("chats"); it != v.end() && !read_chats(*it, record.chats)) return std::nullopt;
    if (auto it = v.find("items"); it != v.end() && !read_texts(*it, record.items)) return std::nullopt;
    return record;
  }
  if (!v.is_array() || v.size() > 2) return std::nullopt;
  if (v.size() > 0 && !read_chats(v[0], record.chats)) return std::nullopt;
  if (v.size() > 1 && !read_texts(v[1], record.items)) return std::nullopt;
  return record;
}

Result<Fingerprints> read_record(Engine& engine, const PendingWrites& pending, std::string_view idrel_id) {
  auto text = read_pending_checked(pending, engine, ingest_record_path(idrel_id));
  if (!text) return fail(text.error());
  if (!*text) return Fingerprints{};
  // A record that does not parse counts as empty; its old text stays in the journal and the history.
  return parse_record(**text).value_or(Fingerprints{});
}

// The record is written whole, so the caller adds to what read_record returned; entries left out
// are lost from the file.
void stage_record(PendingWrites& pending, std::string_view idrel_id, const Fingerprints& record) {
  stage_text(pending, ingest_record_path(idrel_id), ingest_record_json(record));
}

}  // namespace ulvane
