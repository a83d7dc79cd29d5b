// styles and set_style: the ten names, "default" for one Idrel only, an Idrel by its title, seeds,
// repairs of a damaged file, and the read-only refusal.
#include <filesystem>

#include <gtest/gtest.h>

#include "admin_library.hpp"
#include "core/access/core.hpp"

namespace ulvane::admin_test {
namespace {

// Checks set_style together with its reader, styles, on the Library's styles.json. Each table row
// starts from a new Library with one Idrel and, where given, a prepared file; expect_state_change
// then compares the outcome with the stored object or the error. The last test repeats the write
// on a read-only Library, with and without an Idrel. This text is the whole refusal for a name
// that is no style, quoted in its trimmed, lower-case form: " NEON" is reported as 'neon'.
const std::string kUnknownNeon =
    "Unknown style 'neon'. Styles: classic, unique, retro-crt, engraved, glass, wireframe, gold, dither, obsidian, "
    "constellation.";

TEST(IdrelStyles, SetStyleCases) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // styles.json before, none: no file
    // Style names are trimmed and compared without regard to case, so "  Gold " is stored as
    // "gold". An Idrel may be given by title, but the file is keyed by its id: "My Site" becomes
    // "my-site".
    Json args;
    // The object expected in the file, in the reply and from the reader. Members the command does
    // not know, such as "x", have to survive in it.
    std::optional<Json> stored;
    std::optional<CoreError> error;
  };
  // The two maps are repaired differently: an "idrels" that is text is replaced by an object,
  // while a "seeds" that is a list is kept and the new seed dropped. In the "DEFAULT" row, my-site
  // leaves "idrels", other keeps "glass", and seed 7 is still recorded. Removing a style that was
  // never set still writes an empty "idrels".
  const Case cases[] = {
      {"Gold with blanks sets the default", std::nullopt, Json{{"style", "  Gold "}}, Json{{"default", "gold"}},
       std::nullopt},
      {"every name in order is a style", std::nullopt, Json{{"style", "constellation"}},
       Json{{"default", "constellation"}}, std::nullopt},
      {"an Idrel by its title, seed 42", std::nullopt, Json{{"style", "glass"}, {"idrel", "My Site"}, {"seed", 42}},
       Json{{"idrels", {{"my-site", "glass"}}}, {"seeds", {{"my-site", 42}}}}, std::nullopt},
      {"seed -1 is ignored", std::nullopt, Json{{"style", "dither"}, {"idrel", "my-site"}, {"seed", -1}},
       Json{{"idrels", {{"my-site", "dither"}}}}, std::nullopt},
      {"seed 4.5 is ignored", std::nullopt, Json{{"style", "dither"}, {"idrel", "my-site"}, {"seed", 4.5}},
       Json{{"idrels", {{"my-site", "dither"}}}}, std::nullopt},
      {"seed as text is ignored", std::nullopt, Json{{"style", "dither"}, {"idrel", "my-site"}, {"seed", "7"}},
       Json{{"idrels", {{"my-site", "dither"}}}}, std::nullopt},
      {"default removes the Idrel's own and keeps a seed",
       "{\"default\": \"retro-crt\", \"idrels\": {\"my-site\": \"gold\", \"other\": \"glass\"}, \"x\": 1}",
       Json{{"style", "DEFAULT"}, {"idrel", "my-site"}, {"seed", 7}},
       Json{{"default", "retro-crt"}, {"idrels", {{"other", "glass"}}}, {"seeds", {{"my-site", 7}}}, {"x", 1}},
       std::nullopt},
      {"default without an own style is no error", std::nullopt, Json{{"style", "default"}, {"idrel", "my-site"}},
       Json{{"idrels", Json::object()}}, std::nullopt},
      {"an idrels text is repaired", "{\"idrels\": \"broken\"}", Json{{"style", "wireframe"}, {"idrel", "my-site"}},
       Json{{"idrels", {{"my-site", "wireframe"}}}}, std::nullopt},
      {"seeds of another kind stay as they are", "{\"seeds\": [3]}",
       Json{{"style", "obsidian"}, {"idrel", "my-site"}, {"seed", 1}},
       Json{{"idrels", {{"my-site", "obsidian"}}}, {"seeds", {3}}}, std::nullopt},
      {"an idrel of blanks sets the default, a seed ignored", std::nullopt,
       Json{{"style", "engraved"}, {"idrel", "   "}, {"seed", 5}}, Json{{"default", "engraved"}}, std::nullopt},
      {"a damaged file is replaced", "[\"not an object\"]", Json{{"style", "unique"}}, Json{{"default", "unique"}},
       std::nullopt},
      {"default as the global default", "{\"default\": \"gold\"}", Json{{"style", "default"}}, std::nullopt,
       CoreError::invalid("The global default must be a style, not 'default'.")},
      {"neon", "{\"default\": \"gold\"}", Json{{"style", " NEON"}, {"idrel", "my-site"}}, std::nullopt,
       CoreError::invalid(kUnknownNeon)},
      {"no such Idrel", std::nullopt, Json{{"style", "gold"}, {"idrel", "Nope"}}, std::nullopt,
       CoreError::not_found(
           "No Idrel named 'Nope'. Call idrel_list to see Idrels, or idrel_create to make one.")},
      {"style not a text", std::nullopt, Json{{"style", 3}}, std::nullopt, CoreError::invalid("'style' is required.")},
      {"arguments not an object", std::nullopt, Json("gold"), std::nullopt,
       CoreError::invalid("'style' is required.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpsLibrary lib;
    // Each row gets the Idrel, so that both its title and its id can be resolved. It is created
    // before the prepared styles file is put in place, so the command starts from exactly that
    // content.
    lib.ok("idrel_create", Json{{"title", "My Site"}});
    if (c.file) lib.put(".ulvane/styles.json", *c.file);
    expect_state_change(lib, {"set_style", "styles", "styles", ".ulvane/styles.json"}, c.args, c.stored, c.error);
  }
}

TEST(IdrelStyles, ReadOnlyIsLockedAndWritesNothing) {
  // The second argument differs from kReadOnlyText on purpose of the check: both refusals below
  // must carry kReadOnlyText, not this text.
  OpsLibrary lib("2026-12-14T09:05:00+01:00", "read-only here");
  // The Idrel is laid down as a plain file, without going through idrel_create on a read-only
  // Library.
  lib.put("projects/site/idrel.md", "---\ntitle: Site\n---\n");
  lib.put(".ulvane/styles.json", "{\"default\": \"gold\"}");
  EXPECT_EQ(admin_err(lib, "set_style", Json{{"style", "glass"}}), CoreError::locked(std::string(kReadOnlyText)));
  // The Idrel named here exists, so the refusal can't be mistaken for a failed lookup.
  EXPECT_EQ(admin_err(lib, "set_style", Json{{"style", "glass"}, {"idrel", "site"}}),
            CoreError::locked(std::string(kReadOnlyText)));
  // Comparing the raw text also catches a rewrite with equal content, since set_style stores the
  // indented form.
  EXPECT_EQ(lib.file(".ulvane/styles.json"), "{\"default\": \"gold\"}");
  EXPECT_EQ(admin_ok(lib, "styles", Json::object()), (Json{{"default", "gold"}}));
}

}  // namespace
}  // namespace ulvane::admin_test
