// The art style of each Idrel's artwork and its seed, kept in .ulvane/styles.json: `default` (the
// style of every Idrel without one of its own), `idrels` (id to style) and `seeds` (id to a
// non-negative integer); other members are kept as they are. Administration commands `styles` and
// `set_style`, run in admin jobs on the writer thread.
#pragma once

#include <array>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_text.hpp"

namespace ulvane {

struct Engine;

// The card styles the app offers, in the order it shows them.
inline constexpr std::array<std::string_view, 10> kStyleNames = {"classic", "unique",    "retro-crt", "engraved",
                                                                 "glass",   "wireframe", "gold",      "dither",
                                                                 "obsidian", "constellation"};

// The stored object, the empty object when there is none or it is unusable. Never fails.
Json idrel_styles(const Engine& engine);

// Arguments `style` (required text), `idrel` (optional: a text that is not blank names one Idrel)
// and `seed` (with an Idrel only; a non-negative integer, anything else ignored). The style is
// trimmed and lower-cased; "default" with an Idrel takes that Idrel's own style away. Reply
// {"ok": true, "styles": <the whole object as written>}; nothing is written on any failure.
Result<Json> set_idrel_style(Engine& engine, const Json& args);

}  // namespace ulvane
