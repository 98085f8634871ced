/*
 * Implements the RESP2 side of the Redis client: encoding requests, turning parsed Reply trees
 * into JSON or text, finding error replies, and the incremental ReplyParser. Callers feed() bytes
 * and call next() until it returns nothing. next() reads one line at a time from a single buffer
 * and a read position, pushes a Frame for each array, and hands each finished value to complete(),
 * which fills the open arrays until the outermost is whole. count() tracks the bytes of the reply
 * under way; past the bound, kept items are dropped and later bulk bytes skipped, so the stream
 * stays in step.
 */
#include "redisdb/reply.h"

#include <charconv>
#include <cmath>

#include "core/text.h"

namespace orvane::redis {

// Lengths are byte counts, so an argument may hold CR, LF or any byte; {"GET","k"} becomes
// "*2\r\n$3\r\nGET\r\n$1\r\nk\r\n".
void encode_command(const Command& command, std::string& out) {
  out += '*';
  out += std::to_string(command.size());
  out += "\r\n";
  for (const std::string& arg : command) {
    out += '$';
    out += std::to_string(arg.size());
    out += "\r\n";
    out += arg;
    out += "\r\n";
  }
}

// Only `text` is folded, so `lower` must already be lower case: "MULTI" matches "multi", but
// nothing matches "MULTI".
bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::string error_text(std::string_view line) {
  if (line.empty()) return "Sunucu bir hata bildirdi";
  return std::string(line);
}

// For an attribute, the attached reply in `data` is searched before the attribute pairs in
// `items`.
const Reply* find_error(const Reply& reply) {
  if (reply.kind == Reply::Kind::Error) return &reply;
  for (const Reply& item : reply.data) {
    if (const Reply* found = find_error(item)) return found;
  }
  for (const Reply& item : reply.items) {
    if (const Reply* found = find_error(item)) return found;
  }
  return nullptr;
}

void ObjectBuilder::set(std::string name, Json value) {
  auto& members = object_.get_ref<Json::object_t&>();
  // The index records the slot a new member will take; a repeated name finds its old slot, so the
  // value is replaced there and member order is kept.
  auto [found, added] = index_.try_emplace(name, members.size());
  if (added) {
    members.emplace_back(std::move(name), std::move(value));
  } else {
    (members.begin() + static_cast<std::ptrdiff_t>(found->second))->second = std::move(value);
  }
}

Json rv_to_json(const Reply& reply) {
  using K = Reply::Kind;
  switch (reply.kind) {
    case K::Integer: return reply.integer;
    // JSON holds text, so bulk bytes go through to_valid_utf8; changed_as_text tells whether that
    // altered anything.
    case K::Bulk: return to_valid_utf8(reply.text);
    case K::Simple:
    case K::Verbatim:
    case K::BigNumber: return reply.text;
    case K::Okay: return "OK";
    case K::Array:
    case K::Set: {
      Json array = Json::array();
      for (const Reply& item : reply.items) array.push_back(rv_to_json(item));
      return array;
    }
    case K::Map: {
      ObjectBuilder object;
      // Pairs are read two at a time and an odd trailing key is dropped. A key with no text form
      // is named by its JSON dump, so an array key [1,2] becomes the name "[1,2]".
      for (size_t i = 0; i + 1 < reply.items.size(); i += 2) {
        std::optional<std::string> name = rv_str(reply.items[i]);
        if (!name) name = rv_to_json(reply.items[i]).dump();
        object.set(std::move(*name), rv_to_json(reply.items[i + 1]));
      }
      return object.take();
    }
    case K::Double:
      // JSON has no infinities or NaN, so they become null here, while rv_str spells them as
      // "inf", "-inf" and "NaN".
      if (!std::isfinite(reply.number)) return nullptr;
      return reply.number;
    case K::Boolean: return reply.boolean;
    case K::Nil:
    case K::Attribute:
    case K::Push:
    case K::Error: return nullptr;
  }
  return nullptr;
}

bool changed_as_text(const Reply& reply) {
  if (reply.kind == Reply::Kind::Bulk) return to_valid_utf8(reply.text) != reply.text;
  for (const Reply& item : reply.items)
    if (changed_as_text(item)) return true;
  return false;
}

std::optional<std::string> rv_str(const Reply& reply) {
  using K = Reply::Kind;
  switch (reply.kind) {
    case K::Integer: return std::to_string(reply.integer);
    case K::Bulk: return to_valid_utf8(reply.text);
    case K::Simple: return reply.text;
    case K::Okay: return "OK";
    case K::Double: {
      if (std::isnan(reply.number)) return "NaN";
      if (std::isinf(reply.number)) return reply.number > 0 ? "inf" : "-inf";
      char buffer[400];
      // Fixed notation never uses an exponent, so 1e20 is written as 21 digits; the buffer is
      // sized for the longest such form.
      auto result = std::to_chars(buffer, buffer + sizeof buffer, reply.number,
                                  std::chars_format::fixed);
      return std::string(buffer, result.ptr);
    }
    default: return std::nullopt;
  }
}

std::vector<std::string> flat_strings(const Reply& reply) {
  std::vector<std::string> texts;
  if (reply.kind != Reply::Kind::Array && reply.kind != Reply::Kind::Set) return texts;
  texts.reserve(reply.items.size());
  // Items with no text form, such as nil or a nested array, become empty strings, so each item
  // keeps its place.
  for (const Reply& item : reply.items) texts.push_back(rv_str(item).value_or(std::string{}));
  return texts;
}

namespace {

[[noreturn]] void protocol_error(std::string_view what) {
  throw RedisError("Protocol error: " + std::string(what));
}

int64_t read_integer(std::string_view text) {
  int64_t value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto result = std::from_chars(begin, end, value);
  // Refuses an empty text, trailing bytes ("12a") and values outside int64.
  if (text.empty() || result.ec != std::errc{} || result.ptr != end) {
    protocol_error("invalid integer '" + to_valid_utf8(text) + "'");
  }
  return value;
}

}  // namespace

std::optional<std::string_view> ReplyParser::line() {
  // Without a CRLF nothing is consumed, so the same line is read again once more bytes arrive. The
  // view points into buffer_ and is only good until the next feed or compact.
  const size_t end = buffer_.find("\r\n", pos_);
  if (end == std::string::npos) return std::nullopt;
  std::string_view text(buffer_.data() + pos_, end - pos_);
  pos_ = end + 2;
  return text;
}

void ReplyParser::count(size_t bytes) {
  reply_bytes_ += bytes;
  if (oversized_ || reply_bytes_ <= max_reply_bytes_) return;
  oversized_ = true;
  // Swapping with an empty vector frees the memory, not just the elements.
  for (Frame& frame : stack_) std::vector<Reply>().swap(frame.list.items);
}

std::optional<Reply> ReplyParser::complete(Reply value) {
  // Each value fills one slot of the innermost open array; when its count reaches zero that array
  // becomes the value for the next one out. For "*2\r\n:1\r\n*1\r\n:2\r\n": 1 fills a slot of the
  // outer array (1 left), 2 completes the inner one, and that completes the outer.
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    if (!oversized_) top.list.items.push_back(std::move(value));
    if (--top.remaining > 0) return std::nullopt;
    value = std::move(top.list);
    stack_.pop_back();
  }
  // Whatever its shape, an oversized reply comes out as one error reply, so run() raises it
  // through find_error.
  if (oversized_) {
    value = Reply::of(Reply::Kind::Error,
                      "Redis yanıtı çok büyük: " + std::to_string(max_reply_bytes_) +
                          " bayttan uzun; parça parça okunabilir (SCAN, LRANGE, SSCAN, HSCAN, ZRANGE)");
  }
  oversized_ = false;
  reply_bytes_ = 0;
  // Compacting only when over 64 KiB is consumed and that is more than half the buffer keeps erase
  // costs from repeating for every small reply.
  if (pos_ > 65536 && pos_ * 2 > buffer_.size()) compact();
  return value;
}

void ReplyParser::compact() {
  buffer_.erase(0, pos_);
  pos_ = 0;
}

std::optional<Reply> ReplyParser::next() {
  using K = Reply::Kind;
  for (;;) {
    if (skip_ > 0) {
      // The string may be longer than what is buffered; the rest is passed over on later calls,
      // then the skipped string stands as a nil in its array.
      const size_t passed = static_cast<size_t>(std::min<uint64_t>(skip_, buffer_.size() - pos_));
      pos_ += passed;
      skip_ -= passed;
      if (skip_ > 0) break;
      if (std::optional<Reply> reply = complete(Reply::nil())) return reply;
      continue;
    }
    const size_t start = pos_;
    std::optional<std::string_view> text = line();
    if (!text) break;
    if (text->empty()) protocol_error("empty line");
    const char type = text->front();
    const std::string_view payload = text->substr(1);
    Reply value;
    switch (type) {
      case '+':
        value = Reply::of(payload == "OK" ? K::Okay : K::Simple, std::string(payload));
        break;
      case '-': value = Reply::of(K::Error, std::string(payload)); break;
      case ':': value = Reply::of_integer(read_integer(payload)); break;
      case '$': {
        const int64_t length = read_integer(payload);
        if (length < 0) break;  // nil
        if (length > (int64_t{1} << 32)) protocol_error("bulk string too long");
        // The header is counted first, so a string that alone passes the bound is skipped, never
        // buffered.
        count(pos_ - start);
        if (oversized_ || reply_bytes_ + static_cast<size_t>(length) + 2 > max_reply_bytes_) {
          count(static_cast<size_t>(length) + 2);
          skip_ = static_cast<uint64_t>(length) + 2;
          continue;
        }
        // The header count is undone and the position rewound, so the header is parsed again whole
        // when the rest arrives; oversized_ cannot have been set here.
        if (buffer_.size() - pos_ < static_cast<size_t>(length) + 2) {
          reply_bytes_ -= pos_ - start;
          pos_ = start;  // wait for the whole string
          return std::nullopt;
        }
        if (buffer_.compare(pos_ + length, 2, "\r\n") != 0) protocol_error("bulk string unterminated");
        value = Reply::of(K::Bulk, buffer_.substr(pos_, length));
        pos_ += length + 2;
        count(static_cast<size_t>(length) + 2);
        if (std::optional<Reply> reply = complete(std::move(value))) return reply;
        continue;
      }
      case '*': {
        const int64_t count_of_items = read_integer(payload);
        if (count_of_items < 0) break;  // nil
        // No frame is pushed: complete() decrements before testing, and a count of zero would
        // wrap.
        if (count_of_items == 0) {
          value.kind = K::Array;
          break;
        }
        if (stack_.size() >= kMaxDepth) protocol_error("reply nested too deeply");
        count(pos_ - start);
        Frame frame{Reply::of_list(K::Array, {}), static_cast<size_t>(count_of_items)};
        // Reservation is capped at 65536 so a huge announced count allocates nothing before its
        // items arrive.
        if (!oversized_) frame.list.items.reserve(std::min<size_t>(frame.remaining, 1 << 16));
        stack_.push_back(std::move(frame));
        continue;
      }
      default: protocol_error("unexpected reply type '" + to_valid_utf8(std::string(1, type)) + "'");
    }
    count(pos_ - start);
    if (std::optional<Reply> reply = complete(std::move(value))) return reply;
  }
  if (pos_ > 0 && pos_ * 2 > buffer_.size()) compact();
  return std::nullopt;
}

}  // namespace orvane::redis
