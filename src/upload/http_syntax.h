#pragma once
// The pieces of HTTP syntax the relay writes from text the page supplies. Anything the page
// sends ends up inside a request line, a header or a part header, so every such text is checked
// here first: a stray CR or LF would otherwise let it add headers of its own.
#include <string>
#include <string_view>

namespace orvane {

// RFC 9110 token: one or more of the visible ASCII characters allowed in header names.
bool is_http_token(std::string_view text);

// A header value: any bytes except control characters, with horizontal tab allowed.
bool is_header_value(std::string_view text);

// A media type such as "image/png" or "text/plain; charset=utf-8": type "/" subtype, then any
// number of "; name=value" parameters whose value is a token or a quoted string.
bool is_media_type(std::string_view text);

// A name or file name inside a part's Content-Disposition, the way browsers write form data:
// the UTF-8 text as it is, with '"', CR and LF percent-encoded.
std::string disposition_quote(std::string_view text);

}  // namespace orvane
