/*
 * Decodes upload_send's `args` value into SendArgs, either from a keyed object or from a
 * positional array ordered as kKeys. Both forms pass each value through ValueReader::assign, which
 * type-checks it and stores it. Every failure goes through ValueReader::fail, so the message names
 * the command. Keys left out keep SendArgs's defaults: POST, the "file" field, and no mime.
 */
#include "upload/send_args.h"

#include <array>

#include "core/args.h"
#include "core/command_error.h"

namespace orvane {
namespace {

// The keys in the order of the array form.
constexpr std::array<std::string_view, 8> kKeys = {"id",       "url",  "method", "field",
                                                   "fileName", "mime", "fields", "headers"};
constexpr size_t kRequiredInArray = 5;  // the array may end after fileName

// Reads the values one key at a time; `fail` turns a description into the dispatcher's text.
class ValueReader {
 public:
  explicit ValueReader(std::string_view command) : command_(command) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw CommandError("invalid args `args` for command `" + std::string(command_) + "`: " + what);
  }

  std::string text(std::string_view key, const Json& value) const {
    if (!value.is_string()) fail(wrong_type(key, "string", value));
    return value.get<std::string>();
  }

  TextPairs pairs(std::string_view key, const Json& value) const {
    if (!value.is_array()) fail(wrong_type(key, "array", value));
    TextPairs out;
    for (const Json& pair : value) {
      // A single malformed entry fails the whole list, and the message quotes that entry's JSON.
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        fail("`" + std::string(key) + "` must hold [name, value] pairs of strings, found " +
             pair.dump());
      }
      out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return out;
  }

  // Stores `value` under the field of `key`.
  void assign(SendArgs& args, std::string_view key, const Json& value) const {
    // mime alone accepts null, which stores no content type; every other key needs its exact type.
    if (key == "id") args.id = text(key, value);
    else if (key == "url") args.url = text(key, value);
    else if (key == "method") args.method = text(key, value);
    else if (key == "field") args.field = text(key, value);
    else if (key == "fileName") args.file_name = text(key, value);
    else if (key == "mime") args.mime = value.is_null() ? std::nullopt : std::optional(text(key, value));
    else if (key == "fields") args.fields = pairs(key, value);
    else if (key == "headers") args.headers = pairs(key, value);
  }

 private:
  static std::string wrong_type(std::string_view key, const char* expected, const Json& value) {
    return "`" + std::string(key) + "` must be of type " + expected + ", but is " + value.type_name();
  }

  std::string_view command_;
};

// Only these three may be absent; method, field, mime, fields and headers fall back to SendArgs's
// defaults.
bool is_required(std::string_view key) { return key == "id" || key == "url" || key == "fileName"; }

}  // namespace

bool SendArgs::is_put() const {
  // `| 0x20` folds an ASCII capital to lower case: 'P' (0x50) becomes 'p' (0x70). So "PUT", "put"
  // and "Put" all match. The size check guards the indexing.
  return method.size() == 3 && (method[0] | 0x20) == 'p' && (method[1] | 0x20) == 'u' &&
         (method[2] | 0x20) == 't';
}

SendArgs decode_send_args(std::string_view command, const Json& call_args) {
  // A missing `args` key throws from Args with the dispatcher's own text.
  const Json value = Args(command, call_args).required<Json>("args");
  const ValueReader reader(command);
  SendArgs args;
  if (value.is_object()) {
    for (std::string_view key : kKeys) {
      // Lookups go by kKeys only, so extra keys in the object are never read.
      auto it = value.find(key);
      if (it == value.end()) {
        if (is_required(key)) reader.fail("missing field `" + std::string(key) + "`");
        continue;
      }
      reader.assign(args, key, *it);
    }
  } else if (value.is_array()) {
    if (value.size() > kKeys.size()) {
      reader.fail("invalid length " + std::to_string(value.size()) + ", expected at most " +
                  std::to_string(kKeys.size()) + " elements");
    }
    // Example: a 4-element array checks only index 4, which is fileName and required, so it fails
    // there. An empty array fails at "id" first.
    for (size_t i = value.size(); i < kRequiredInArray; ++i) {
      if (is_required(kKeys[i])) reader.fail("missing field `" + std::string(kKeys[i]) + "`");
    }
    // Position decides the key, so a null at index 5 clears mime, while a null anywhere else fails
    // its type check.
    for (size_t i = 0; i < value.size(); ++i) reader.assign(args, kKeys[i], value[i]);
  } else {
    reader.fail(std::string("must be of type object or array, but is ") + value.type_name());
  }
  return args;
}

}  // namespace orvane
