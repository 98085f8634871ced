#pragma once
// The JSON value of one MySQL cell, by its column's protocol type and flags, written as JSON text.
#include <mysql.h>

#include <optional>
#include <string_view>

#include "core/json.h"

namespace orvane::db {

// `cell` is the server's text of the value, nullopt for SQL NULL.
void my_cell(JsonWriter& out, std::optional<std::string_view> cell, const MYSQL_FIELD& field);

}  // namespace orvane::db
