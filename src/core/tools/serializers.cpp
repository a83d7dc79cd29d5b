/*
 * Builds JSON values from core records, and the ingest record's text, by copying fields without
 * changing the input. The item arrays identify fields by position alone, so their element order is
 * part of the format. The ingest record uses the ordered JSON type to fix its key order.
 * sum_counts goes the other way and reads numbers out of JSON values.
 */
#include "core/tools/serializers.hpp"

#include <cmath>

namespace ulvane {

namespace {

// Absent becomes null, while a present but empty string stays "", so the two remain distinct.
Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

Json search_hits_json(std::span<const SearchHit> hits) {
  Json out = Json::array();
  for (const SearchHit& h : hits) {
    out.push_back(Json{{"idrel", h.idrel},
                       {"path", h.path},
                       {"section", h.section},
                       {"location", h.location},
                       {"kind", h.kind},
                       {"snippet", h.snippet},
                       {"score", std::isfinite(h.score) ? Json(h.score) : Json(nullptr)}});
  }
  return out;
}

std::string ingest_record_json(const Fingerprints& record) {
  OrderedJson chats = OrderedJson::array();
  for (const ChatRecord& c : record.chats) {
    chats.push_back(OrderedJson{{"hash", c.hash}, {"at", c.at}, {"title", c.title}, {"bot", c.bot}});
  }
  OrderedJson doc = OrderedJson::object();
  // Insertion order is output order in this type, so "chats" must be assigned before "items".
  doc["chats"] = std::move(chats);
  doc["items"] = record.items;
  return json_pretty(doc);
}

Json ingest_decisions_json(std::span<const IngestDecision> decisions) {
  Json out = Json::array();
  for (const IngestDecision& d : decisions) out.push_back(Json::array({d.title, d.decision, d.why}));
  return out;
}

Json ingest_tasks_json(std::span<const IngestTask> tasks) {
  Json out = Json::array();
  for (const IngestTask& t : tasks) {
    // Null holds the place of an absent field: a task with only a priority gives [title, null,
    // priority]. Leaving it out would shift the priority into the detail's position and alter what
    // the fingerprint is computed from.
    out.push_back(Json::array({t.title, optional_text(t.detail), optional_text(t.priority)}));
  }
  return out;
}

Json ingest_workflows_json(std::span<const IngestWorkflow> workflows) {
  Json out = Json::array();
  for (const IngestWorkflow& w : workflows) {
    // Starts as an array so that a workflow without steps gives [] and not null.
    Json steps = Json::array();
    for (const std::string& s : w.steps) steps.push_back(s);
    out.push_back(Json::array({w.name, std::move(steps)}));
  }
  return out;
}

Json ingest_receipt_json(const ReceiptCounts& counts) {
  return Json{{"added", counts.added}, {"already_there", counts.already_there}};
}

Json compress_settings_json(const CompressSettings& settings) {
  return Json{{"auto", settings.auto_},
              {"budget_tokens", settings.budget_tokens},
              {"older_than_days", settings.older_than_days}};
}

std::uint64_t sum_counts(std::span<const Json> values) {
  std::uint64_t total = 0;
  for (const Json& v : values) {
    if (!v.is_object()) continue;
    const auto c = v.find("count");
    if (c == v.end()) continue;
    // Both storage kinds count, as a value built in code may hold a positive number as signed.
    // Counts of 3, -2 and 2.5 total 3.
    if (c->is_number_unsigned()) {
      total += c->get<std::uint64_t>();
    } else if (c->is_number_integer() && c->get<std::int64_t>() > 0) {
      total += static_cast<std::uint64_t>(c->get<std::int64_t>());
    }
  }
  return total;
}

}  // namespace ulvane
