#pragma once
// Which sign-in the user's sessions belong to. Signing out moves it on and closes what is open; a
// command that opens a session notes it when it starts, and a session that comes up after the
// sign-out closes itself instead of joining whoever signs in next.
#include <atomic>
#include <cstdint>

#include "core/command_error.h"

namespace orvane {

// What the page is told when the session it asked for was ended while it was opening.
inline constexpr const char* kSessionEndedText = "Oturum kapandı";

class SessionGeneration {
 public:
  using Mark = uint64_t;

  Mark mark() const { return value_.load(); }
  void advance() { value_.fetch_add(1); }
  bool ended(Mark started) const { return value_.load() != started; }

 private:
  std::atomic<Mark> value_{0};
};

[[noreturn]] inline void throw_session_ended() { throw CommandError(kSessionEndedText); }

}  // namespace orvane
