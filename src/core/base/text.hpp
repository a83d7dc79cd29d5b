// Text helpers shared by the whole core: hashing, one-line squeezing, clipping, words, slugs, device
// names and a trigram similarity. All are pure functions of UTF-8 text; none fails.
//
// A character is one Unicode scalar value: counts and cuts never go by bytes. White space is the
// Unicode White_Space property (NBSP and U+3000 included). A word is a maximal run of characters that
// are not white space. Ill-formed UTF-8 reads as U+FFFD, one per maximal invalid subpart, so it is
// neither white space nor a letter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct evp_md_st;  // the crypto library's digest method (EVP_MD)

namespace ulvane {

// ---- UTF-8 code points -----------------------------------------------------------------------------

struct Utf8Char {
  char32_t cp;       // the scalar value, U+FFFD for an ill-formed sequence
  std::size_t size;  // bytes it takes in the text (at least 1)
};

// The character that starts at byte `pos` (pos < s.size()).
Utf8Char decode_utf8(std::string_view s, std::size_t pos);
// Appends `cp` encoded as UTF-8; a surrogate or a value above U+10FFFF appends U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// Calls f(cp, byte_offset, byte_size) for every character of `s` in order.
template <class F>
void for_each_char(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8(s, i);
    f(c.cp, i, c.size);
    i += c.size;
  }
}

std::size_t char_count(std::string_view s);

// ---- Character classes --------------------------------------------------------------------------

bool is_white_space(char32_t cp);
// Alphabetic, or general category Nd, Nl or No.
bool is_letter_or_digit(char32_t cp);
// Appends the full lower-case mapping of `cp` taken on its own (no context, no locale):
// U+0130 gives "i" + U+0307, capital sigma always gives U+03C3.
void append_lower(std::string& out, char32_t cp);

// ---- Words and lines ----------------------------------------------------------------------------

// The words of `s` in order, as views into `s`.
std::vector<std::string_view> split_words(std::string_view s);
// The pieces of `s` between the separators, empty ones included ("a//b/" gives "a", "", "b", "").
std::vector<std::string_view> split_parts(std::string_view s, char separator);
// The line of `text` that starts at `pos`, its "\n" included; the last line may have none.
inline std::string_view line_at(std::string_view text, std::size_t pos) {
  const std::size_t nl = text.find('\n', pos);
  return text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl + 1 - pos);
}
// Every line of `text`, each with its own line end; no lines when empty.
std::vector<std::string_view> lines_with_ends(std::string_view text);
// `s` without leading and trailing white space.
std::string_view trim_white_space(std::string_view s);

// The words joined by single spaces: line breaks and runs of blanks vanish.
std::string one_line(std::string_view s);
// The first n words joined by single spaces.
std::string first_words(std::string_view s, std::size_t n);
std::size_t word_count(std::string_view s);
// At most m characters: the text unchanged when it fits, else its first m-1 characters and "…".
std::string clip_chars(std::string_view s, std::size_t m);

// The first control character below U+0020 other than tab, line feed and carriage return (NUL,
// escape, ...), which no text stored in a Library file may hold. U+007F is not one of them.
std::optional<char> stored_text_control(std::string_view s);
// How messages name such a character: "U+0000".
std::string control_char_name(char c);

// ---- Hashes ---------------------------------------------------------------------------------------

// Each byte as two lower-case hex digits, high nibble first.
std::string hex_lower(const unsigned char* bytes, std::size_t size);
// SHA-256 as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);
// The crypto library's SHA-256, fetched once for the process; a library without it ends the program
// with one line on standard error (every file hash depends on it).
const ::evp_md_st* sha256_method();
[[noreturn]] void sha256_missing();
// The first 16 hex digits of sha256_hex of the bytes, unchanged (CRLF and LF hash apart).
std::string short_hash(std::string_view text);

// ---- Similarity ---------------------------------------------------------------------------------

// Lower-cased letters and digits; every other run becomes one space; no space at either end.
std::string normalize_words(std::string_view s);

using Trigram = std::array<char32_t, 3>;
struct TrigramHash {
  std::size_t operator()(const Trigram& t) const noexcept {
    // Scalar values take 21 bits, so three fit one 64-bit word without loss.
    const std::uint64_t k = (std::uint64_t{t[0]} << 42) | (std::uint64_t{t[1]} << 21) | std::uint64_t{t[2]};
    return std::hash<std::uint64_t>{}(k);
  }
};
using TrigramSet = std::unordered_set<Trigram, TrigramHash>;

// Trigrams of "  " + normalize_words(s) + " ".
TrigramSet trigram_set(std::string_view s);
// 1.0 for equal normalised texts (both empty included), 0.0 when one is empty, else the Jaccard index
// of the two trigram sets.
double text_similarity(std::string_view a, std::string_view b);
// A text prepared for many comparisons: normalised, and its trigrams taken once, each packed in one
// word, sorted.
struct SimilarityText {
  std::string normalized;
  std::vector<std::uint64_t> trigrams;
};
SimilarityText similarity_text(std::string_view s);
double text_similarity(const SimilarityText& a, std::string_view b);
double text_similarity(const SimilarityText& a, const SimilarityText& b);
// text_similarity(a, b) >= threshold, without counting shared trigrams when the set sizes alone rule
// it out (a Jaccard index is at most the smaller size over the larger).
bool texts_similar(const SimilarityText& a, const SimilarityText& b, double threshold);

// The similarity at or above which a new line counts as already there.
inline constexpr double kRepeatSimilarity = 0.9;
// Whether `b` repeats `a`, so that filing it would add nothing: a similarity of kRepeatSimilarity or
// more and the same runs of decimal digits in the same order. Changed wording or case stays a repeat;
// a changed number never is, however alike the rest: "timeout at 90 seconds" after "timeout at 30
// seconds" is a new fact, and trigrams alone would score it a repeat.
bool repeats(const SimilarityText& a, const SimilarityText& b);
bool repeats(const SimilarityText& a, std::string_view b);
// Whether the two texts hold the same runs of decimal digits in the same order.
bool same_numbers(std::string_view a, std::string_view b);

// ---- Ids and file names -------------------------------------------------------------------------

inline constexpr std::size_t kSlugMaxBytes = 60;

// Folder-safe id: ASCII letters lower-cased and digits kept, every other run one "-", no "-" at either
// end, at most kSlugMaxBytes bytes, "untitled" when nothing is left, "-1" after a Windows device name.
std::string slugify(std::string_view title);
// Windows reserved device names (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9), judged on the
// part before the first "." with trailing white space removed, ignoring ASCII case.
bool is_device_name(std::string_view name);

}  // namespace ulvane
