#pragma once
#include <stdexcept>
#include <string>

namespace orvane {

// A user-facing failure of a command. Its text reaches the page unchanged, so it is written for
// the user (Turkish, naming the step that failed), never a code.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace orvane
