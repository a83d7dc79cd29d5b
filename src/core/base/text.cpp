#include "core/base/text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace ulvane {

// ---- UTF-8 code points -----------------------------------------------------------------------------

Utf8Char decode_utf8(std::string_view s, std::size_t pos) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data()) + pos;
  const auto b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  // ICU steps over the maximal invalid subpart, as the Unicode best practice for U+FFFD asks. A
  // sequence is at most 4 bytes, so a 4-byte window keeps the index within int32_t.
  const auto window = static_cast<std::int32_t>(std::min<std::size_t>(4, s.size() - pos));
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(p, i, window, c);
  if (c < 0) return {0xFFFD, static_cast<std::size_t>(i)};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(i)};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for_each_char(s, [&](char32_t, std::size_t, std::size_t) { ++n; });
  return n;
}

// ---- Character classes --------------------------------------------------------------------------

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0;
}

bool is_letter_or_digit(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

void append_lower(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    return;
  }
  // One code point at a time through the full mapping: lowering a whole string would apply the
  // final-sigma context rule, and the simple mapping (u_tolower) would drop the dot of U+0130.
  UChar src[2];
  std::int32_t src_len = 0;
  UBool unused = false;
  U16_APPEND(src, src_len, 2, static_cast<UChar32>(cp), unused);
  (void)unused;
  UChar dst[8];
  UErrorCode err = U_ZERO_ERROR;
  const std::int32_t n = u_strToLower(dst, 8, src, src_len, "", &err);
  if (U_FAILURE(err) || n > 8) {
    append_utf8(out, cp);
    return;
  }
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U16_NEXT(dst, i, n, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
}

// ---- Words and lines ----------------------------------------------------------------------------

namespace {

// Calls f(word) for each word of `s`; stops early when f returns false.
template <class F>
void each_word(std::string_view s, F&& f) {
  std::size_t start = std::string_view::npos;
  bool go = true;
  for (std::size_t i = 0; go && i < s.size();) {
    const Utf8Char c = decode_utf8(s, i);
    if (is_white_space(c.cp)) {
      if (start != std::string_view::npos) {
        go = f(s.substr(start, i - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += c.size;
  }
  if (go && start != std::string_view::npos) f(s.substr(start));
}

std::string join_words(std::string_view s, std::size_t limit) {
  std::string out;
  if (limit == 0) return out;
  std::size_t taken = 0;
  each_word(s, [&](std::string_view w) {
    if (taken > 0) out.push_back(' ');
    out.append(w);
    return ++taken < limit;
  });
  return out;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  each_word(s, [&](std::string_view w) {
    out.push_back(w);
    return true;
  });
  return out;
}

std::vector<std::string_view> split_parts(std::string_view s, char separator) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    const size_t end = s.find(separator, pos);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
}

std::vector<std::string_view> lines_with_ends(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size(); pos += lines.back().size()) lines.push_back(line_at(text, pos));
  return lines;
}

std::string_view trim_white_space(std::string_view s) {
  // Only the two ends are read, since whole files pass through here.
  std::size_t begin = 0;
  while (begin < s.size()) {
    const Utf8Char c = decode_utf8(s, begin);
    if (!is_white_space(c.cp)) break;
    begin += c.size;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (!is_white_space(last)) break;
      --end;
      continue;
    }
    // An ASCII byte is always a character of its own, so decoding from just after the nearest one
    // (or from `begin`) cuts the non-ASCII run where a scan from the front would.
    std::size_t from = end - 1;
    while (from > begin && static_cast<unsigned char>(s[from - 1]) >= 0x80) --from;
    std::size_t kept = from;
    for (std::size_t at = from; at < end;) {
      const Utf8Char c = decode_utf8(s, at);
      at += c.size;
      if (!is_white_space(c.cp)) kept = at;
    }
    if (kept > from) {
      end = kept;
      break;
    }
    end = from;
  }
  return s.substr(begin, end - begin);
}

std::string one_line(std::string_view s) { return join_words(s, static_cast<std::size_t>(-1)); }

std::string first_words(std::string_view s, std::size_t n) { return join_words(s, n); }

std::size_t word_count(std::string_view s) {
  std::size_t n = 0;
  each_word(s, [&](std::string_view) {
    ++n;
    return true;
  });
  return n;
}

std::string clip_chars(std::string_view s, std::size_t m) {
  // Byte offset where character number m-1 starts, found while counting up to m+1 characters.
  std::size_t count = 0;
  std::size_t keep = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (count + 1 == m) keep = i;
    if (++count > m) break;
    i += decode_utf8(s, i).size;
  }
  if (count <= m) return std::string(s);
  std::string out(s.substr(0, m == 0 ? 0 : keep));
  out += "\u2026";
  return out;
}

// ---- Hashes ---------------------------------------------------------------------------------------

std::string hex_lower(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

const EVP_MD* sha256_method() {
  // Fetched once: EVP_sha256() makes every digest look the algorithm up again, which costs more than
  // hashing a short chunk. Kept for the whole process.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (sha256 == nullptr) sha256_missing();
  return sha256;
}

void sha256_missing() {
  // Every file hash depends on this; carrying on with a wrong hash would corrupt conflict checks.
  std::fputs("ulvane: SHA-256 is not available from the crypto library\n", stderr);
  std::abort();
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, sha256_method(), nullptr) != 1 || len != 32) sha256_missing();
  return hex_lower(md, len);
}

std::string short_hash(std::string_view text) { return sha256_hex(text).substr(0, 16); }

// ---- Similarity ---------------------------------------------------------------------------------

std::string normalize_words(std::string_view s) {
  std::string out;
  bool last_was_separator = true;
  for_each_char(s, [&](char32_t cp, std::size_t, std::size_t) {
    if (is_letter_or_digit(cp)) {
      append_lower(out, cp);
      last_was_separator = false;
    } else if (!last_was_separator) {
      out.push_back(' ');
      last_was_separator = true;
    }
  });
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

namespace {

TrigramSet trigrams_of_normalized(std::string_view n) {
  std::vector<char32_t> padded{U' ', U' '};
  for_each_char(n, [&](char32_t cp, std::size_t, std::size_t) { padded.push_back(cp); });
  padded.push_back(U' ');
  TrigramSet out;
  out.reserve(padded.size());
  for (std::size_t i = 0; i + 3 <= padded.size(); ++i) out.insert({padded[i], padded[i + 1], padded[i + 2]});
  return out;
}

}  // namespace

TrigramSet trigram_set(std::string_view s) { return trigrams_of_normalized(normalize_words(s)); }

SimilarityText similarity_text(std::string_view s) {
  SimilarityText t{normalize_words(s), {}};
  std::vector<char32_t> padded{U' ', U' '};
  for_each_char(t.normalized, [&](char32_t cp, std::size_t, std::size_t) { padded.push_back(cp); });
  padded.push_back(U' ');
  t.trigrams.reserve(padded.size());
  for (std::size_t i = 0; i + 3 <= padded.size(); ++i) {
    // Scalar values take 21 bits, so three fit one word without loss.
    t.trigrams.push_back((std::uint64_t{padded[i]} << 42) | (std::uint64_t{padded[i + 1]} << 21) |
                         std::uint64_t{padded[i + 2]});
  }
  std::sort(t.trigrams.begin(), t.trigrams.end());
  t.trigrams.erase(std::unique(t.trigrams.begin(), t.trigrams.end()), t.trigrams.end());
  return t;
}

double text_similarity(std::string_view a, std::string_view b) {
  return text_similarity(similarity_text(a), similarity_text(b));
}

double text_similarity(const SimilarityText& a, std::string_view b) { return text_similarity(a, similarity_text(b)); }

double text_similarity(const SimilarityText& a, const SimilarityText& b) {
  if (a.normalized == b.normalized) return 1.0;
  if (a.normalized.empty() || b.normalized.empty()) return 0.0;
  std::size_t common = 0;
  for (auto i = a.trigrams.begin(), j = b.trigrams.begin(); i != a.trigrams.end() && j != b.trigrams.end();) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++common;
      ++i;
      ++j;
    }
  }
  const std::size_t all = a.trigrams.size() + b.trigrams.size() - common;
  return static_cast<double>(common) / static_cast<double>(all);
}

bool texts_similar(const SimilarityText& a, const SimilarityText& b, double threshold) {
  if (a.normalized != b.normalized && !a.normalized.empty() && !b.normalized.empty()) {
    const std::size_t small = std::min(a.trigrams.size(), b.trigrams.size());
    const std::size_t large = std::max(a.trigrams.size(), b.trigrams.size());
    // Rounding is monotone, so the bound in doubles never drops below the index in doubles.
    if (static_cast<double>(small) / static_cast<double>(large) < threshold) return false;
  }
  return text_similarity(a, b) >= threshold;
}

namespace {

bool is_decimal_digit(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_ND_MASK) != 0;
}

// The next run of decimal digits of `s` at or after `pos`, as bytes; empty when there is none. `pos`
// moves past it.
std::string_view next_digit_run(std::string_view s, std::size_t& pos) {
  std::size_t start = std::string_view::npos;
  while (pos < s.size()) {
    const Utf8Char c = decode_utf8(s, pos);
    if (is_decimal_digit(c.cp)) {
      if (start == std::string_view::npos) start = pos;
    } else if (start != std::string_view::npos) {
      break;
    }
    pos += c.size;
  }
  return start == std::string_view::npos ? std::string_view() : s.substr(start, pos - start);
}

}  // namespace

bool same_numbers(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    const std::string_view x = next_digit_run(a, i);
    const std::string_view y = next_digit_run(b, j);
    if (x != y) return false;
    if (x.empty()) return true;
  }
}

bool repeats(const SimilarityText& a, const SimilarityText& b) {
  return same_numbers(a.normalized, b.normalized) && texts_similar(a, b, kRepeatSimilarity);
}

bool repeats(const SimilarityText& a, std::string_view b) { return repeats(a, similarity_text(b)); }

// ---- Ids and file names -------------------------------------------------------------------------

namespace {

void trim_trailing_hyphens(std::string& s) {
  while (!s.empty() && s.back() == '-') s.pop_back();
}

}  // namespace

std::string slugify(std::string_view title) {
  std::string slug;
  bool last_was_hyphen = false;
  for_each_char(title, [&](char32_t cp, std::size_t, std::size_t) {
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
      slug.push_back(static_cast<char>(cp));
      last_was_hyphen = false;
    } else if (cp >= 'A' && cp <= 'Z') {
      slug.push_back(static_cast<char>(cp + 32));
      last_was_hyphen = false;
    } else if (!slug.empty() && !last_was_hyphen) {
      slug.push_back('-');
      last_was_hyphen = true;
    }
  });
  trim_trailing_hyphens(slug);
  if (slug.empty()) return "untitled";
  if (slug.size() > kSlugMaxBytes) {
    slug.resize(kSlugMaxBytes);
    trim_trailing_hyphens(slug);
  }
  // A device name is at most 7 bytes, so the suffix cannot carry the slug past the cap.
  if (is_device_name(slug)) slug += "-1";
  return slug;
}

bool is_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, std::min(name.find('.'), name.size()));
  // Only trailing white space goes; a leading blank keeps the name usable.
  const std::string_view trimmed = trim_white_space(stem);
  if (trimmed.empty()) return false;
  stem = stem.substr(0, static_cast<std::size_t>(trimmed.data() - stem.data()) + trimmed.size());
  std::string up(stem);
  for (char& c : up) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL" || up == "CONIN$" || up == "CONOUT$") return true;
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '0' && up[3] <= '9';
}

std::optional<char> stored_text_control(std::string_view s) {
  // Bytes below 0x20 never occur inside a multi-byte UTF-8 sequence, so a byte scan is exact.
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return c;
  }
  return std::nullopt;
}

std::string control_char_name(char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto b = static_cast<unsigned char>(c);
  return std::string("U+00") + kHex[b >> 4] + kHex[b & 0xF];
}

}  // namespace ulvane
