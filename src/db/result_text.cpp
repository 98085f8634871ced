#include "db/result_text.h"

namespace orvane::db {

ResultText::ResultText() : writer_(text_) {}

JsonWriter& ResultText::next_row() {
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
