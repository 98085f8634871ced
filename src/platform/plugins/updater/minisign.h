#pragma once
// Verification of minisign signatures (Ed25519): the legacy form "Ed", signed over the file
// itself, and the pre-hashed form "ED", signed over the file's BLAKE2b-512 digest. Both carry a
// trusted comment whose own (global) signature is checked as well.
#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane::updater {

// Why a key, a signature or a file was refused; the text says which check failed.
class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using KeyId = std::array<uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the file
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};  // over signature || trusted comment
};

// The public-key text that `minisign -G` writes (its comment line is optional).
MinisignPublicKey parse_public_key(std::string_view text);
// The same text, base64-encoded as a whole (the form the build settings hold).
MinisignPublicKey parse_encoded_public_key(std::string_view base64_text);
// The text of a ".minisig" file.
MinisignSignature parse_signature(std::string_view text);

// The legacy form is verified over the whole file held in memory, so it is accepted only for
// files up to this size; packages are signed in the pre-hashed form, which is read as a stream.
inline constexpr uint64_t kMaxLegacySignedBytes = 1024 * 1024;

// Checks that `file` was signed with `key`: matching key ids, the signature over the file and the
// global signature over the trusted comment. Throws SignatureError otherwise.
void verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                 const std::filesystem::path& file);
// The same over the whole of the open file `fd`, read from its start (the file offset is left
// alone), so what is verified is exactly what the caller goes on to use.
void verify_descriptor(const MinisignPublicKey& key, const MinisignSignature& signature, int fd);

// A key id as minisign prints it, e.g. "9C5C8559AFAADA94".
std::string key_id_text(const KeyId& id);

}  // namespace orvane::updater
