// idrel_ingest_chat: a bot's summary of a whole chat (state, decisions, tasks, workflows, log lines,
// questions) and, when asked, its transcript, filed into one Idrel in one guarded write, so the whole
// chat is one undo step. In order: the limits refuse with nothing staged; every text is scrubbed of
// secrets and personal data (each finding reported, nothing refused); a chat already filed (same
// chat_hash in the ingest record) answers at once; each item goes to its own file through the
// Idrel's own writers, unless its fingerprint or a similar line is already there; the transcript is
// zipped into archive/chats/; the ingest is logged, the record and the bot's record staged; one write.
// The clock is read once for every date the call writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"
#include "core/tools/serializers.hpp"

namespace ulvane {

struct Engine;
struct Caller;
struct IngestIn;

inline constexpr std::size_t kTranscriptMaxBytes = 2097152;
inline constexpr std::size_t kIngestItemMaxBytes = 8192;

// The text scrubbed of secrets, e-mail addresses and phone numbers; one redaction entry {count, field:
// label, kind, what} per finding is appended to `redactions`.
std::string scrub_item(std::string_view text, std::string_view label, Json& redactions);

// None when both counts are 0; else "<added> <word>" and " (<n> already there)" when some were. The
// singular word only for exactly one added.
std::optional<std::string> receipt_part(const ReceiptCounts& counts, std::string_view singular,
                                        std::string_view plural);

Result<Json> handle_idrel_ingest_chat(Engine& engine, const Caller& caller, const IngestIn& in);

}  // namespace ulvane
