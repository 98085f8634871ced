#pragma once
// The argument of upload_send: where to send a staged upload and how to frame it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace orvane {

using TextPairs = std::vector<std::pair<std::string, std::string>>;

struct SendArgs {
  std::string id;
  std::string url;
  std::string method = "POST";  // "PUT" in any letter case sends PUT, anything else POST
  std::string field = "file";   // form-field name of the file part
  std::string file_name;
  std::optional<std::string> mime;  // content type of the file part; none when absent
  TextPairs fields;                 // text parts, sent before the file part, in this order
  TextPairs headers;                // request headers, in this order

  bool is_put() const;
};

// Decodes the `args` key of `call_args`: an object with the keys id, url, method, field,
// fileName, mime, fields and headers (others ignored), or an array of those values in that
// order that may end after fileName. Failures throw CommandError with the dispatcher's texts:
// "command {command} missing required key args", or "invalid args `args` for command
// `{command}`: {what}", where {what} names the offending key.
SendArgs decode_send_args(std::string_view command, const Json& call_args);

}  // namespace orvane
