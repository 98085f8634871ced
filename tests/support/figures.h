#pragma once
// Times that tests measure and print as figures, for the report rather than as bounds.
#include <chrono>
#include <cstdio>
#include <string>

namespace orvane::testing {

inline std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

inline void figure(const std::string& what, std::chrono::milliseconds took) {
  std::printf("[ figure   ] %s: %lld ms\n", what.c_str(), static_cast<long long>(took.count()));
}

}  // namespace orvane::testing
