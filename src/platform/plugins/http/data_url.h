#pragma once
// `data:` URLs carry their answer in the address itself; a fetch of one never goes on the network.
#include <optional>
#include <string>
#include <string_view>

namespace orvane::http {

struct DataUrl {
  std::string mime_type;  // "text/plain;charset=US-ASCII" when the URL names none
  std::string body;       // bytes
};

// Decodes "data:[<media type>][;base64],<data>"; the data is percent-decoded, then base64-decoded
// when marked so (white space inside is ignored, padding is optional). Empty when the URL has no
// comma or its base64 is broken.
std::optional<DataUrl> decode_data_url(std::string_view url);

}  // namespace orvane::http
