/*
 * Turns the served manifest text into a Release for one platform and compares its version with the
 * running one. parse_manifest requires a top-level version that parse_semver accepts, takes the
 * optional notes and date, then requires a url and a signature under platforms.<platform>. The
 * signature is base64-decoded here, so the Release already holds the .minisig text that
 * parse_signature reads.
 */
#include "platform/plugins/updater/manifest.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

#include "core/json.h"

namespace orvane::updater {
namespace {

// An absent key and a non-string value both give nullopt, so a numeric "notes" counts as missing
// rather than as an error.
std::optional<std::string> text_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string decode_signature(const std::string& encoded) {
  // Decoded base64 is never longer than its text, so a buffer of encoded.size() bytes is enough;
  // the result is then cut to `length`.
  std::vector<unsigned char> bytes(encoded.size());
  size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), encoded.data(), encoded.size(), " \r\n",
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("Güncelleme paketinin imzası okunamadı");
  }
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

Release parse_manifest(std::string_view json, std::string_view platform) {
  Json manifest;
  try {
    // A PeerJsonError is dropped rather than propagated, which leaves the decision to the object
    // check below.
    manifest = parse_peer_json(json);
  } catch (const PeerJsonError&) {
  }
  if (!manifest.is_object()) {
    throw std::runtime_error("Güncelleme bilgisi (latest.json) okunamadı");
  }
  Release release;
  auto version = text_field(manifest, "version");
  if (!version || !parse_semver(*version)) {
    throw std::runtime_error("Güncelleme bilgisinde geçerli bir sürüm yok");
  }
  release.version = *version;
  release.notes = text_field(manifest, "notes");
  release.date = text_field(manifest, "pub_date");

  auto platforms = manifest.find("platforms");
  const std::string wanted(platform);
  if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(wanted) ||
      !(*platforms)[wanted].is_object()) {
    throw std::runtime_error("Güncelleme bilgisinde " + wanted + " için paket yok");
  }
  const Json& entry = (*platforms)[wanted];
  auto url = text_field(entry, "url");
  auto signature = text_field(entry, "signature");
  if (!url || url->empty() || !signature || signature->empty()) {
    throw std::runtime_error("Güncelleme bilgisinde " + wanted +
                             " paketinin adresi veya imzası eksik");
  }
  release.url = *url;
  release.signature = decode_signature(*signature);
  return release;
}

bool is_newer(const Release& release, std::string_view current) {
  const auto offered = parse_semver(release.version);
  const auto running = parse_semver(current);
  return offered && running && *offered > *running;
}

}  // namespace orvane::updater
