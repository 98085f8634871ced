/*
 * Validates, repairs, lower-cases and escapes byte strings as text. valid_sequence is the shared
 * decoding step: it checks one UTF-8 sequence at a position against the standard byte ranges and
 * reports how far to skip when the sequence is bad. to_valid_utf8, is_valid_utf8 and to_lower_utf8
 * each walk their input with it. The hex, percent and ASCII case helpers work byte by byte.
 */
#include "core/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace orvane {
namespace {

// The UTF-8 bytes of U+FFFD, which to_valid_utf8 writes once for each invalid part.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The value of one hex digit in either case, or -1 for any other character, which makes
// percent_decode keep the '%'.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when none starts there; `consumed` is then
// the length of the maximal invalid subpart to replace.
size_t valid_sequence(std::string_view s, size_t i, size_t& consumed) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = byte(i);
  consumed = 1;
  if (lead < 0x80) return 1;
  size_t need;
  // lo and hi bound only the first continuation byte. E0 and F0 raise lo to refuse overlong forms,
  // ED lowers hi to refuse surrogates, and F4 lowers hi so nothing above U+10FFFF is accepted.
  uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5 to FF and a stray continuation byte (80 to BF) start no sequence, and consumed
    // stays 1.
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the input returns 0, with consumed covering the bytes that
    // matched. For example, E2 82 at the very end is replaced once, and both bytes are consumed.
    if (i + k >= s.size()) return 0;
    const uint8_t b = byte(i + k);
    const uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    // consumed grows only with bytes that fit, so a bad byte inside a sequence is not swallowed
    // but starts the next step. For example, E2 41 gives one replacement followed by 'A'.
    consumed = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t consumed = 0;
    if (size_t n = valid_sequence(bytes, i, consumed)) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += consumed;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {  // ASCII, most text: a byte of its own
      ++i;
      continue;
    }
    size_t consumed = 0;
    const size_t n = valid_sequence(bytes, i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Each byte gives the digit of its high nibble, then its low nibble: byte 0xA5 gives "a5". A
  // size of 0 gives an empty string.
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

std::string to_lower_utf8(std::string_view text) {
  // The C.UTF-8 locale's case table, made once and never freed; towlower_l does not touch the
  // process's own locale.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t consumed = 0;
    const size_t n = valid_sequence(text, i, consumed);
    // An invalid part is copied unchanged rather than replaced, so input that is not UTF-8 keeps
    // its bytes.
    if (n == 0) {
      out.append(text.substr(i, consumed));
      i += consumed;
      continue;
    }
    const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(text[k])); };
    // Decodes the code point from the sequence's payload bits. For example, C3 A9 gives (0x03 <<
    // 6) | 0x29 = 0xE9.
    uint32_t cp = n == 1   ? byte(i)
                  : n == 2 ? ((byte(i) & 0x1F) << 6) | (byte(i + 1) & 0x3F)
                  : n == 3 ? ((byte(i) & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F)
                           : ((byte(i) & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) |
                                 ((byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
    i += n;
    // ASCII letters are lowered directly and never depend on the locale. If newlocale failed,
    // every other character keeps its case.
    if (cp >= 'A' && cp <= 'Z') {
      cp += 32;
    } else if (cp >= 0x80 && utf8 != static_cast<locale_t>(0)) {
      cp = static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    }
    // Re-encoded from the lowered code point itself, so the output length can differ from the
    // input's. For example, 0xE9 is written back as C3 A9.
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
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded; every other byte, UTF-8 included, must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The i + 2 < size test makes sure both digits exist. "%41" decodes to 'A', while "%4" at the
    // end or "%zz" stays as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The byte is unsigned so that bytes above 0x7F index the digit table by nibble. A space gives
    // "%20", and each byte of a multi-byte UTF-8 character is escaped separately.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 15]);
    }
  }
  return out;
}

}  // namespace orvane
