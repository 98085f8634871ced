/*
 * Writes JSON for the page and reads JSON from two kinds of input. to_wire and JsonWriter emit
 * compact text in which bytes that are not UTF-8 are replaced, and JsonWriter appends strings and
 * values to one string owned by the caller. parse_json_noting_repeats builds a value without
 * throwing and records the first repeated key and any nesting past kMaxJsonDepth, each with the
 * top-level key it lies under. parse_peer_json throws PeerJsonError for text that is too large or
 * too deep, and rethrows library parse errors as PeerJsonError.
 */
#include "core/json.h"

#include <set>
#include <vector>

#include "core/text.h"

namespace orvane {

std::string to_wire(const Json& value) {
  // No indentation; non-ASCII stays UTF-8 rather than being escaped; invalid bytes are replaced
  // instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// out_ and the library's writer append to the same string, so the output of string and value lands
// in the order of the calls.
JsonWriter::JsonWriter(std::string& out)
    : out_(out),
      writer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
              Json::error_handler_t::replace) {}

void JsonWriter::string(std::string_view text) {
  if (!is_valid_utf8(text)) {
    // The library's writer replaces what is not UTF-8. Written through a string value kept for
    // the purpose, so no value is made per string.
    scratch_.get_ref<Json::string_t&>().assign(text);
    value(scratch_);
    return;
  }
  // Valid text is escaped here, as the library's writer escapes it: the quote, the backslash and
  // the control characters only, those without a short form as \u00xx.
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  // plain is where the current run of bytes needing no escape starts; each run is copied with one
  // append.
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass through, so the valid UTF-8 of other characters is copied unchanged.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out_.append("\\\""); break;
      case '\\': out_.append("\\\\"); break;
      case '\b': out_.append("\\b"); break;
      case '\t': out_.append("\\t"); break;
      case '\n': out_.append("\\n"); break;
      case '\f': out_.append("\\f"); break;
      case '\r': out_.append("\\r"); break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0f]};
        out_.append(escaped, sizeof escaped);
      }
    }
  }
  out_.append(text.data() + plain, text.size() - plain);
  out_.push_back('"');
}

void JsonWriter::value(const Json& value) { writer_.dump(value, false, false, 0); }

}  // namespace orvane

namespace orvane {
namespace {

// Builds the value through the library's own DOM builder and watches the keys on the way.
class RepeatNotingSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  RepeatNotingSax(Json& out, ParsedJson& notes) : dom_(out, false), notes_(notes) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    if (!enter()) return false;
    scopes_.push_back({true, {}});
    return dom_.start_object(n);
  }
  bool key(string_t& k) {
    // Keys arrive only inside objects, so a single open scope means the top-level object; its
    // latest key labels anything noted deeper down.
    if (scopes_.size() == 1) top_key_ = k;
    // Repeats are found per object, so the same key in two sibling objects is not a repeat; only
    // the first repeat found is recorded.
    if (!scopes_.back().keys.insert(k).second && notes_.repeated_key.empty()) {
      notes_.repeated_key = k;
      notes_.repeated_under = top_key_;
    }
    return dom_.key(k);
  }
  bool end_object() {
    scopes_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (!enter()) return false;
    scopes_.push_back({false, {}});
    return dom_.start_array(n);
  }
  bool end_array() {
    scopes_.pop_back();
    return dom_.end_array();
  }
  // Answering false stops the parse, and sax_parse then answers false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // One more level; false (ending the parse) past the limit.
  bool enter() {
    // scopes_ holds the levels already open, so up to kMaxJsonDepth levels are allowed and the
    // next one stops the parse.
    if (scopes_.size() < kMaxJsonDepth) return true;
    notes_.too_deep = true;
    notes_.too_deep_under = top_key_;
    return false;
  }

  struct Scope {
    bool object;
    std::set<std::string> keys;
  };
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  ParsedJson& notes_;
  std::vector<Scope> scopes_;
  std::string top_key_;
};

}  // namespace

std::string too_deep_text() {
  return "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

ParsedJson parse_json_noting_repeats(std::string_view text) {
  ParsedJson parsed;
  RepeatNotingSax sax(parsed.value, parsed);
  // Strict parsing makes text after the value a failure too; comments are not accepted.
  parsed.valid = Json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true, false);
  // A failed parse leaves no partly built value behind.
  if (!parsed.valid) parsed.value = nullptr;
  return parsed;
}

}  // namespace orvane

namespace orvane {
namespace {

// The library's own DOM builder, refusing to open a level past kMaxJsonDepth.
class DepthLimitedSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit DepthLimitedSax(Json& out) : json_sax_dom_parser(out, true) {}

  bool start_object(std::size_t n) {
    enter();
    return json_sax_dom_parser::start_object(n);
  }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool start_array(std::size_t n) {
    enter();
    return json_sax_dom_parser::start_array(n);
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }

 private:
  void enter() {
    // The depth is counted after the increment, so the level that would make kMaxJsonDepth plus
    // one throws.
    if (++depth_ > kMaxJsonDepth) throw PeerJsonError("JSON " + too_deep_text());
  }

  std::size_t depth_ = 0;
};

}  // namespace

Json parse_peer_json(std::string_view text, std::size_t max_bytes) {
  // The size is checked before any parsing starts, so rejecting an oversized text costs nothing.
  if (text.size() > max_bytes) {
    throw PeerJsonError("JSON text of " + std::to_string(text.size()) +
                        " bytes is larger than the limit of " + std::to_string(max_bytes));
  }
  Json value;
  DepthLimitedSax sax(value);
  try {
    Json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true, false);
  } catch (const Json::exception& e) {
    // Library errors are rethrown as PeerJsonError carrying the library's full text.
    throw PeerJsonError(e.what());
  }
  return value;
}

}  // namespace orvane
