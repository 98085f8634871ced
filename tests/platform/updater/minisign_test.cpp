/*
 * Checks minisign handling against keys and signatures made by the real minisign tool. It parses
 * public keys, given as text or as base64 of that text, and signature files, and runs verify_file
 * over a package of about 200 KB. Valid prehashed and legacy signatures must verify. A signature
 * from another key, a forged key id, an edited trusted comment and a changed file must each raise
 * SignatureError, and malformed keys and signatures must already fail while parsing.
 */
#include "platform/plugins/updater/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "test_tools.h"

namespace orvane::updater {
namespace {

using testing::MinisignKey;
using testing::TempDir;
using testing::write_file;

// Encodes as standard padded base64. sodium_base64_ENCODED_LEN counts the NUL that
// sodium_bin2base64 writes, and the resize drops it: 3 bytes take 5 slots, of which 4 characters
// are kept.
std::string base64(const std::string& text) {
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Expects verification to be refused with a text containing `reason`.
void expect_refused(const MinisignPublicKey& key, const std::string& signature,
                    const std::filesystem::path& file, const std::string& reason) {
  // verify_file must throw SignatureError with reason somewhere in its text. Reaching the next
  // line means the signature was accepted, and any other exception type escapes and fails the
  // test.
  try {
    verify_file(key, parse_signature(signature), file);
    ADD_FAILURE() << "accepted; expected a refusal with \"" << reason << "\"";
  } catch (const SignatureError& e) {
    EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
  }
}

// dir is declared first so that the folder exists before trusted writes its key files into it and
// before package is named inside it.
class MinisignTest : public ::testing::Test {
 protected:
  TempDir dir;
  MinisignKey trusted{dir.path(), "trusted"};
  std::filesystem::path package = dir / "package.tar.gz";

  // The package is 200000 'x' followed by a short tail, which the tamper test later edits without
  // changing the size.
  void SetUp() override { write_file(package, std::string(200000, 'x') + "package body"); }
};

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignaturesOfTheTool) {
  // The base64 form of the key text must give the same key id as the plain text.
  const MinisignPublicKey key = parse_encoded_public_key(base64(trusted.public_text()));
  EXPECT_EQ(key.key_id, parse_public_key(trusted.public_text()).key_id);

  const MinisignSignature prehashed = parse_signature(trusted.sign(package));
  EXPECT_TRUE(prehashed.prehashed);
  EXPECT_EQ(prehashed.trusted_comment, "timestamp:1700000000");
  EXPECT_NO_THROW(verify_file(key, prehashed, package));

  const MinisignSignature legacy = parse_signature(trusted.sign(package, /*legacy=*/true));
  EXPECT_FALSE(legacy.prehashed);
  EXPECT_NO_THROW(verify_file(key, legacy, package));
}

TEST_F(MinisignTest, RefusesTamperedFilesOtherKeysAndForgedComments) {
  const MinisignPublicKey key = parse_public_key(trusted.public_text());
  const std::string good = trusted.sign(package);
  const std::string good_legacy = trusted.sign(package, /*legacy=*/true);

  MinisignKey other(dir.path(), "other");
  // A signature from another key fails on its key id.
  expect_refused(key, other.sign(package), package, "anahtarıyla imzalanmış");

  // The same key id over another key's signature: the id check passes, the signature does not.
  MinisignSignature forged = parse_signature(other.sign(package));
  forged.key_id = key.key_id;
  EXPECT_THROW(verify_file(key, forged, package), SignatureError);

  // The trusted comment is covered by the global signature.
  std::string relabelled = good;
  // Swaps the 20-character trusted comment for another of the same length and leaves every
  // signature line intact, so only the global signature can catch the edit.
  relabelled.replace(relabelled.find("timestamp:1700000000"), 20, "timestamp:1900000000");
  expect_refused(key, relabelled, package, "güvenilen açıklaması doğrulanamadı");

  // One letter of the tail changes while the size stays the same, so the prehashed and the legacy
  // signature must both fail on the content.
  write_file(package, std::string(200000, 'x') + "package bodY");
  expect_refused(key, good, package, "imzası doğrulanamadı");
  expect_refused(key, good_legacy, package, "imzası doğrulanamadı");
}

TEST(MinisignParsing, RefusesMalformedKeysAndSignatures) {
  EXPECT_THROW(parse_public_key("untrusted comment: x\nnot base64!\n"), SignatureError);
  // A signature (74 bytes) where a key (42 bytes) belongs.
  EXPECT_THROW(parse_public_key("RUQ" + std::string(96, 'A')), SignatureError);
  // A signature file whose lines are far too short to hold a signature.
  EXPECT_THROW(parse_signature("untrusted comment: x\nRUQAAAA\n"), SignatureError);
  EXPECT_THROW(parse_encoded_public_key("%%%"), SignatureError);
}

}  // namespace
}  // namespace orvane::updater
