#pragma once
// Redis replies: the value type, the RESP2 wire format (requests out, replies in) and the three
// conversions every Redis command of the page shares.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"

namespace orvane::redis {

// A failure of the Redis client: a broken exchange or an error reply. Its text reaches the page
// unchanged.
class RedisError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Reply {
  enum class Kind {
    Nil, Integer, Bulk, Simple, Okay, Array, Map, Set, Double, Boolean, Verbatim, BigNumber,
    Attribute, Push, Error,
  };
  Kind kind = Kind::Nil;
  int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  // Bulk bytes, simple text, verbatim text, big number digits (with "-" when negative), the
  // whole error line ("CODE message").
  std::string text;
  // The verbatim format marker or the push kind.
  std::string format;
  // Array, set and push elements; map and attribute pairs flattened as key, value, key, value.
  std::vector<Reply> items;
  // Attribute: the reply the attributes were attached to (one element).
  std::vector<Reply> data;

  static Reply nil() { return Reply{}; }
  static Reply of_integer(int64_t v) { Reply r; r.kind = Kind::Integer; r.integer = v; return r; }
  static Reply of(Kind kind, std::string text = {}) {
    Reply r; r.kind = kind; r.text = std::move(text); return r;
  }
  static Reply of_list(Kind kind, std::vector<Reply> items) {
    Reply r; r.kind = kind; r.items = std::move(items); return r;
  }
  static Reply of_double(double v) { Reply r; r.kind = Kind::Double; r.number = v; return r; }
};

using Command = std::vector<std::string>;

// Appends a request in the RESP2 multi-bulk form: every argument a bulk string of its bytes.
void encode_command(const Command& command, std::string& out);

// Whether `text` is `lower` in any case: how a command's name is compared (ASCII only, as the
// server does).
bool equals_lower(std::string_view text, std::string_view lower);

// The text of an error reply, as the page reads it: the server's own line, code first
// ("ERR unknown command 'FOO'"), as every Redis tool shows it.
std::string error_text(std::string_view line);

// The first error reply in `reply`, searched depth first in the order received, or null.
const Reply* find_error(const Reply& reply);

Json rv_to_json(const Reply& reply);

// Builds a JSON object in linear time (ordered_json finds a member by a linear search). A name
// that comes again keeps its first position and takes the later value.
class ObjectBuilder {
 public:
  void set(std::string name, Json value);
  Json take() { return std::move(object_); }

 private:
  Json object_ = Json::object();
  std::unordered_map<std::string, size_t> index_;
};

std::optional<std::string> rv_str(const Reply& reply);

// True when a bulk string somewhere in the reply is not valid UTF-8, so its text form differs.
bool changed_as_text(const Reply& reply);
std::vector<std::string> flat_strings(const Reply& reply);

// Reads RESP2 replies from a byte stream fed in pieces of any size. A reply split across pieces
// is resumed where it stopped, so a large reply costs one pass over its bytes. A reply longer than
// `max_reply_bytes` is read to its end without being kept and comes out as an error reply saying
// so; the stream stays in step for the replies after it.
class ReplyParser {
 public:
  // Nesting deeper than this is refused as a protocol error: the conversions recurse.
  static constexpr size_t kMaxDepth = 512;
  static constexpr size_t kMaxReplyBytes = size_t{128} << 20;

  explicit ReplyParser(size_t max_reply_bytes = kMaxReplyBytes) : max_reply_bytes_(max_reply_bytes) {}

  void feed(const char* data, size_t size) { buffer_.append(data, size); }
  // The next complete reply, or nothing when more bytes are needed. Throws RedisError on bytes
  // that are not RESP2.
  std::optional<Reply> next();

 private:
  struct Frame {
    Reply list;
    size_t remaining;
  };
  std::optional<std::string_view> line();
  // Counts bytes of the reply under way; past the bound, what was kept of it is let go.
  void count(size_t bytes);
  // Hands a value to the arrays it completes; the whole reply once the outermost one is done.
  std::optional<Reply> complete(Reply value);
  void compact();

  std::string buffer_;
  size_t pos_ = 0;
  std::vector<Frame> stack_;
  size_t max_reply_bytes_;
  size_t reply_bytes_ = 0;
  bool oversized_ = false;
  // Bytes of an oversized bulk string (and its line end) still to pass over.
  uint64_t skip_ = 0;
};

}  // namespace orvane::redis
