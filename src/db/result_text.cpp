#include "db/result_text.h"

#include <algorithm>

namespace orvane::db {
namespace {

// Once the text is this large, it grows in large steps instead of doubling.
constexpr size_t kLargeText = size_t(1) << 20;
// The room kept free for the next row; a longer row grows the text by itself.
constexpr size_t kRowRoom = size_t(64) << 10;
// The largest step.
constexpr size_t kMaxStep = size_t(1) << 30;

}  // namespace

RowShape::RowShape(const std::vector<std::string>& all) {
  for (unsigned i = 0; i < all.size(); ++i) {
    const auto known = std::find(names.begin(), names.end(), all[i]);
    if (known != names.end()) {
      sources[static_cast<size_t>(known - names.begin())] = i;
      continue;
    }
    std::string key = names.empty() ? "" : ",";
    JsonWriter(key).string(all[i]);
    key.push_back(':');
    names.push_back(all[i]);
    keys.push_back(std::move(key));
    sources.push_back(i);
  }
}

ResultText::ResultText() : writer_(text_) {}

JsonWriter& ResultText::next_row() {
  // A large answer grows to 16 times what is written, at most 1 GiB more: it is copied a few
  // times instead of at every doubling, and each page is faulted in about once. The capacity not
  // yet written to is address space only, so the memory held stays that of the text.
  if (text_.size() >= kLargeText && text_.capacity() - text_.size() < kRowRoom)
    text_.reserve(text_.size() + std::min(text_.size() * 15, kMaxStep));
  if (rows_++ > 0) {
    text_.push_back(',');
    return writer_;
  }
  text_ = "{\"columns\":[";
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) text_.push_back(',');
    writer_.string(columns_[i]);
  }
  text_ += "],\"rows\":[";
  return writer_;
}

JsonText ResultText::finish(const Json& affected, const Json& total) && {
  text_ += rows_ == 0 ? "{\"columns\":[],\"rows\":[]" : "]";
  text_ += ",\"affected\":";
  writer_.value(affected);
  text_ += ",\"total\":";
  writer_.value(total);
  text_.push_back('}');
  return JsonText{std::move(text_)};
}

}  // namespace orvane::db
