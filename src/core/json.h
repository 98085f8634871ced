#pragma once
// Key order matters on the wire (records are serialised in a fixed key order), so every JSON
// value in the back end is an ordered_json.
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>

namespace orvane {

using Json = nlohmann::ordered_json;

// Serialises for the page. Invalid UTF-8 inside strings is replaced instead of throwing, so a
// stray byte from a remote server can never turn an answer into a failure.
std::string to_wire(const Json& value);

// A value already written as JSON text for the page; it goes out as it is. A command whose answer
// is large (a query's million rows) writes it piece by piece with JsonWriter and answers this,
// instead of building the whole answer as a Json value first.
struct JsonText {
  std::string text;
};

// Appends JSON text to a string piece by piece, writing strings and values exactly as to_wire
// does (values through the same writer; strings of valid UTF-8 escaped the same way directly).
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out);

  // A string value or object key, quoted and escaped.
  void string(std::string_view text);
  // Any value, compact.
  void value(const Json& value);
  // Text that is already JSON.
  void raw(std::string_view text) { out_.append(text); }

  std::string& out() { return out_; }

 private:
  std::string& out_;
  Json scratch_ = Json::string_t();
  nlohmann::detail::serializer<Json> writer_;
};

}  // namespace orvane

namespace orvane {

// Arrays and objects nested deeper than this are refused: copying, comparing or printing a value
// recurses once per level, so a deep enough value would overflow the stack of whichever thread
// touches it first.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The reason given when a value nests deeper than kMaxJsonDepth.
std::string too_deep_text();

// A JSON text read with its repeated keys noticed. `value` keeps the last of repeated keys.
struct ParsedJson {
  bool valid = false;
  // The text nests deeper than kMaxJsonDepth (then `valid` is false), and the top-level key the
  // deep part lies under (empty when the top level itself is not an object).
  bool too_deep = false;
  std::string too_deep_under;
  Json value;
  // The first key given twice within one object, and the top-level key it lies under (the key
  // itself when it repeats at the top level). Empty when every key is unique.
  std::string repeated_key;
  std::string repeated_under;
};

ParsedJson parse_json_noting_repeats(std::string_view text);

// The most JSON text read from outside the program at once, unless a caller sets a smaller cap.
inline constexpr std::size_t kMaxPeerJsonBytes = std::size_t(64) << 20;

// Why a peer's JSON text was refused: not JSON, too large or nested too deep.
class PeerJsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads JSON that arrived from outside the program (a server's answer, a peer's message) under
// the same depth limit as the page's arguments and at most `max_bytes` of text, so that whatever
// a peer sends can be copied, compared and printed safely. Throws PeerJsonError otherwise.
Json parse_peer_json(std::string_view text, std::size_t max_bytes = kMaxPeerJsonBytes);

}  // namespace orvane
