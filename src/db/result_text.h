#pragma once
// The answer of a row statement (`columns`, `rows`, `affected`, `total`), written as the page's
// JSON text while the rows arrive: a million rows are never held as JSON values, only as the text
// that goes to the page.
#include <string>
#include <vector>

#include "core/json.h"

namespace orvane::db {

// How each row object is written: its keys (the column names, a name given twice only once, at
// its first place) and the column whose cell each key takes (a repeated name takes the last one).
struct RowShape {
  explicit RowShape(const std::vector<std::string>& names);

  // The names once each, in order.
  std::vector<std::string> names;
  // `"name":` for the first key, `,"name":` for the others.
  std::vector<std::string> keys;
  std::vector<unsigned> sources;
};

class ResultText {
 public:
  ResultText();

  // The column names of the rows to come, in result order.
  void set_columns(std::vector<std::string> names) { columns_ = std::move(names); }

  // Starts the next element of `rows`; its JSON text is appended through the writer answered.
  JsonWriter& next_row();
  size_t row_count() const { return rows_; }

  // The whole answer. With no row, `columns` and `rows` are both empty.
  JsonText finish(const Json& affected, const Json& total) &&;

 private:
  std::string text_;
  JsonWriter writer_;
  std::vector<std::string> columns_;
  size_t rows_ = 0;
};

}  // namespace orvane::db
