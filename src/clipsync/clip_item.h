#pragma once
// One item of the clipboard pool, as the service answers it, the hub announces it and the page
// passes it back to the clipboard commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace orvane::clip {

struct ClipItem {
  int64_t id = 0;
  int64_t device_id = 0;
  std::optional<std::string> device_name;
  std::string kind;  // "text", "image" or "file"
  std::optional<std::string> mime;
  std::optional<std::string> file_name;
  std::optional<int64_t> size;
  std::optional<std::string> hash;
  std::optional<std::string> created_at;
  std::optional<std::string> text;
  std::optional<bool> text_truncated;
  std::optional<std::vector<std::string>> blocks;
  bool operator==(const ClipItem&) const = default;
};

// All twelve keys in their fixed order; an absent value is written as null.
Json to_json(const ClipItem& item);

// Reads an object (unknown keys ignored, null or missing optional keys absent) or an array of
// exactly the twelve values in key order. Answers the item or the reader's text, e.g.
// "missing field `kind`" or "invalid type: string \"7\", expected i64".
std::variant<ClipItem, std::string> read_clip_item(const Json& value);
// The same from a whole answer body; a key given twice fails with "duplicate field `k`".
std::variant<ClipItem, std::string> read_clip_item_text(std::string_view body);

}  // namespace orvane::clip
