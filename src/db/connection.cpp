#include "db/connection.h"

#include <algorithm>

namespace orvane::db {

std::string server_error(const std::string& text) { return "error returned from database: " + text; }

std::string communication_error(const std::string& text) {
  return "error communicating with database: " + text;
}

std::chrono::milliseconds retry_pause(int attempt, Clock::duration left) {
  using std::chrono::milliseconds;
  const auto fifth = std::chrono::duration_cast<milliseconds>(left) / 5;
  const milliseconds pause(10LL << std::min(attempt, 20));
  return std::max(milliseconds(0), std::min(pause, fifth));
}

}  // namespace orvane::db
