#include "clipsync/clip_item.h"

#include "sync/record_reader.h"

namespace orvane::clip {

using namespace sync;

namespace {

constexpr const char* kKeys[] = {"id",        "deviceId",  "deviceName", "kind",
                                 "mime",      "fileName",  "size",       "hash",
                                 "createdAt", "text",      "textTruncated", "blocks"};
constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

const Json* present(const Json& value) { return value.is_null() ? nullptr : &value; }

template <class F>
auto opt(const Json* value, F convert) -> std::optional<decltype(convert(*value))> {
  if (value == nullptr) return std::nullopt;
  return convert(*value);
}

// `at(i)` gives the value of the i-th key, or null when it is absent.
template <class At>
ClipItem read_fields(At at) {
  auto required = [&](size_t i) -> const Json& {
    const Json* value = at(i);
    if (value == nullptr) throw RecordError(std::string("missing field `") + kKeys[i] + "`");
    return *value;
  };
  auto optional = [&](size_t i) -> const Json* {
    const Json* value = at(i);
    return value == nullptr ? nullptr : present(*value);
  };
  ClipItem item;
  item.id = as_i64(required(0));
  item.device_id = as_i64(required(1));
  item.device_name = opt(optional(2), as_string);
  item.kind = as_string(required(3));
  item.mime = opt(optional(4), as_string);
  item.file_name = opt(optional(5), as_string);
  item.size = opt(optional(6), as_i64);
  item.hash = opt(optional(7), as_string);
  item.created_at = opt(optional(8), as_string);
  item.text = opt(optional(9), as_string);
  item.text_truncated = opt(optional(10), as_bool);
  item.blocks = opt(optional(11), as_strings);
  return item;
}

}  // namespace

Json to_json(const ClipItem& item) {
  Json out = Json::object();
  out["id"] = item.id;
  out["deviceId"] = item.device_id;
  out["deviceName"] = or_null(item.device_name);
  out["kind"] = item.kind;
  out["mime"] = or_null(item.mime);
  out["fileName"] = or_null(item.file_name);
  out["size"] = or_null(item.size);
  out["hash"] = or_null(item.hash);
  out["createdAt"] = or_null(item.created_at);
  out["text"] = or_null(item.text);
  out["textTruncated"] = or_null(item.text_truncated);
  out["blocks"] = item.blocks ? Json(*item.blocks) : Json(nullptr);
  return out;
}

std::variant<ClipItem, std::string> read_clip_item(const Json& value) {
  try {
    if (value.is_array()) {
      if (value.size() != kKeyCount)
        return "invalid length " + std::to_string(value.size()) +
               ", expected struct ClipItem with 12 elements";
      return read_fields([&](size_t i) -> const Json* { return &value[i]; });
    }
    if (!value.is_object()) type_error(value, "struct ClipItem");
    return read_fields([&](size_t i) -> const Json* {
      auto it = value.find(kKeys[i]);
      return it == value.end() ? nullptr : &*it;
    });
  } catch (const RecordError& e) {
    return std::string(e.what());
  }
}

std::variant<ClipItem, std::string> read_clip_item_text(std::string_view body) {
  ParsedJson parsed = parse_json_noting_repeats(body);
  if (!parsed.valid) return std::string("expected value");
  if (!parsed.repeated_key.empty()) return "duplicate field `" + parsed.repeated_key + "`";
  return read_clip_item(parsed.value);
}

}  // namespace orvane::clip
