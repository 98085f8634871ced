/*
 * Parses a URL with libcurl's URL API into a TargetUrl that keeps the handle plus a lowercased
 * scheme and host and a numeric port. UploadTargetPolicy parses the service address once when it
 * is built and compares each upload URL's origin with it; an address that fails to parse leaves no
 * origin, so every check throws.
 */
#include "upload/upload_target.h"

#include <cctype>
#include <cstdlib>

#include "core/command_error.h"

namespace orvane {
namespace {

std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string url_part(CURLU* handle, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::string Origin::text() const { return scheme + "://" + host + ":" + std::to_string(port); }

TargetUrl TargetUrl::parse(std::string_view url) {
  TargetUrl target;
  target.handle_.reset(curl_url());
  if (!target.handle_) throw CommandError(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  const std::string text(url);
  if (const CURLUcode code = curl_url_set(target.handle(), CURLUPART_URL, text.c_str(), 0)) {
    throw CommandError(std::string(curl_url_strerror(code)) + ": " + text);
  }
  target.origin_ = Origin{
      .scheme = lower_ascii(url_part(target.handle(), CURLUPART_SCHEME)),
      .host = lower_ascii(url_part(target.handle(), CURLUPART_HOST)),
      .port = std::strtol(url_part(target.handle(), CURLUPART_PORT).c_str(), nullptr, 10),
  };
  if (target.origin_.scheme != "http" && target.origin_.scheme != "https") {
    throw CommandError("Desteklenmeyen adres şeması: " + target.origin_.scheme);
  }
  return target;
}

UploadTargetPolicy::UploadTargetPolicy(std::string_view service_address) {
  try {
    allowed_ = TargetUrl::parse(service_address).origin();
  } catch (const CommandError&) {
    allowed_.reset();
  }
}

void UploadTargetPolicy::check(const TargetUrl& url) const {
  if (!allowed_ || url.origin() != *allowed_) {
    throw CommandError("Yükleme adresine izin verilmiyor: " + url.origin().text());
  }
}

}  // namespace orvane
