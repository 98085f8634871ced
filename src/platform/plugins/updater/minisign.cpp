/*
 * Parses minisign public keys and .minisig texts into fixed-size fields and verifies a file
 * against them with libsodium. The parsers split the text into non-empty lines, base64-decode the
 * line that matters and check its two-byte algorithm tag and length before copying the 8-byte key
 * id and the key or signature. verify_descriptor checks three things in order: that the key ids
 * match, that the file signature holds over the streamed BLAKE2b-512 digest or over the whole file
 * in memory, and that the global signature holds over the signature followed by the trusted
 * comment.
 */
#include "platform/plugins/updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace orvane::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void ensure_sodium() {
  if (sodium_init() < 0) throw SignatureError("İmza kitaplığı başlatılamadı");
}

std::vector<uint8_t> decode_base64(std::string_view text, std::string_view what) {
  std::vector<uint8_t> bytes(text.size());
  size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \t\r\n", &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw SignatureError(std::string(what) + " base64 biçiminde değil");
  }
  bytes.resize(length);
  return bytes;
}

// Splits on '\n', drops one trailing '\r' and skips empty lines, so "a\r\n\nb" gives {"a", "b"};
// the views point into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
  // of throwing.
  return text.substr(0, prefix.size()) == prefix;
}

// Reads all of `fd` from its start in blocks, handing each to `consume`.
template <class Consume>
void read_blocks(int fd, Consume consume) {
  std::vector<uint8_t> block(1 << 16);
  for (off_t offset = 0;;) {
    // pread with an explicit offset leaves the descriptor's own file offset unmoved; an EINTR
    // retries the same offset, and a zero-length read ends the loop.
    const ssize_t n = ::pread(fd, block.data(), block.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SignatureError(std::string("Paket okunamadı: ") + std::strerror(errno));
    if (n == 0) return;
    consume(block.data(), static_cast<size_t>(n));
    offset += n;
  }
}

// BLAKE2b-512 of the file, read in blocks.
std::array<uint8_t, 64> blake2b_of(int fd) {
  crypto_generichash_state state;
  // With no key and a 64-byte output, this gives the unkeyed BLAKE2b-512 digest that the "ED" form
  // signs.
  crypto_generichash_init(&state, nullptr, 0, 64);
  read_blocks(
      fd, [&](const uint8_t* data, size_t size) { crypto_generichash_update(&state, data, size); });
  std::array<uint8_t, 64> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

std::vector<uint8_t> contents_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    throw SignatureError(std::string("Paket okunamadı: ") + std::strerror(errno));
  // The legacy form signs the bytes themselves, so checking it needs the whole file in memory.
  if (static_cast<uint64_t>(info.st_size) > kMaxLegacySignedBytes) {
    throw SignatureError("Eski biçimli (Ed) imza yalnızca " +
                         std::to_string(kMaxLegacySignedBytes) +
                         " bayta kadar dosyalar için kabul edilir; paketi ön özetli (ED) imzala");
  }
  std::vector<uint8_t> contents;
  read_blocks(fd, [&](const uint8_t* data, size_t size) {
    // The size is checked again during the read because the file can grow after fstat.
    if (contents.size() + size > kMaxLegacySignedBytes)
      throw SignatureError("Paket okunurken büyüdü");
    contents.insert(contents.end(), data, data + size);
  });
  return contents;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  // minisign prints the id as a little-endian 64-bit number.
  std::string text;
  char hex[3];
  // Walking the bytes from last to first prints the stored little-endian id with its most
  // significant byte first; hex holds two digits and the terminating NUL.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(hex, sizeof hex, "%02X", *it);
    text += hex;
  }
  return text;
}

MinisignPublicKey parse_public_key(std::string_view text) {
  std::string_view encoded;
  // The first line that is not an untrusted comment is taken as the key; a text with no such line
  // leaves `encoded` empty and is refused below.
  for (std::string_view line : lines_of(text)) {
    if (!starts_with(line, kUntrustedPrefix)) {
      encoded = line;
      break;
    }
  }
  const std::vector<uint8_t> bytes = decode_base64(encoded, "Ortak anahtar");
  // The layout is a 2-byte "Ed" tag, an 8-byte key id and a 32-byte Ed25519 key, at the offsets
  // the copies below read.
  if (bytes.size() != 2 + 8 + 32 || bytes[0] != 'E' || bytes[1] != 'd') {
    throw SignatureError("Ortak anahtar bir minisign Ed25519 anahtarı değil");
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes.data() + 2, 8);
  std::memcpy(key.key.data(), bytes.data() + 10, 32);
  return key;
}

MinisignPublicKey parse_encoded_public_key(std::string_view base64_text) {
  // The outer base64 wraps the whole key text, comment line included; only that outer layer is
  // removed here, and the inner text is parsed as usual.
  const std::vector<uint8_t> text = decode_base64(base64_text, "Ayarlı ortak anahtar");
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

MinisignSignature parse_signature(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  // untrusted comment, signature, trusted comment, global signature
  size_t at = 0;
  // With a leading untrusted comment, `at` is 1 and exactly four lines are required; without one,
  // exactly three.
  if (at < lines.size() && starts_with(lines[at], kUntrustedPrefix)) ++at;
  if (lines.size() != at + 3 || !starts_with(lines[at + 1], kTrustedPrefix)) {
    throw SignatureError("İmza minisign biçiminde değil");
  }
  const std::vector<uint8_t> bytes = decode_base64(lines[at], "İmza");
  // The layout is a tag, an 8-byte key id and a 64-byte signature; a second tag byte of 'D' marks
  // the pre-hashed form.
  if (bytes.size() != 2 + 8 + 64 || bytes[0] != 'E' || (bytes[1] != 'd' && bytes[1] != 'D')) {
    throw SignatureError("İmza bir minisign Ed25519 imzası değil");
  }
  MinisignSignature signature;
  signature.prehashed = bytes[1] == 'D';
  std::memcpy(signature.key_id.data(), bytes.data() + 2, 8);
  std::memcpy(signature.signature.data(), bytes.data() + 10, 64);
  // The comment is kept without its prefix (the prefix includes the space), and this text is what
  // the global signature is checked over below.
  signature.trusted_comment = std::string(lines[at + 1].substr(kTrustedPrefix.size()));
  const std::vector<uint8_t> global = decode_base64(lines[at + 2], "Güvenilen açıklamanın imzası");
  if (global.size() != 64) throw SignatureError("Güvenilen açıklamanın imzası geçersiz");
  std::memcpy(signature.global_signature.data(), global.data(), 64);
  return signature;
}

void verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                 const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SignatureError("Okunamadı: " + file.string());
  try {
    verify_descriptor(key, signature, fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

void verify_descriptor(const MinisignPublicKey& key, const MinisignSignature& signature, int fd) {
  ensure_sodium();
  // Comparing the ids first refuses a package signed with another key before any of the file is
  // read.
  if (signature.key_id != key.key_id) {
    throw SignatureError("Paket güvenilen anahtarla (" + key_id_text(key.key_id) + ") değil, " +
                         key_id_text(signature.key_id) + " anahtarıyla imzalanmış");
  }
  int verdict;
  if (signature.prehashed) {
    const std::array<uint8_t, 64> digest = blake2b_of(fd);
    verdict = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                          key.key.data());
  } else {
    const std::vector<uint8_t> message = contents_of(fd);
    verdict = crypto_sign_verify_detached(signature.signature.data(), message.data(),
                                          message.size(), key.key.data());
  }
  if (verdict != 0) throw SignatureError("Paketin imzası doğrulanamadı");

  // The global message is the 64 signature bytes followed by the trusted comment, so a change to
  // either one makes this check fail.
  std::vector<uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    throw SignatureError("İmzanın güvenilen açıklaması doğrulanamadı");
  }
}

}  // namespace orvane::updater
