#pragma once
// What a shell command writes to its standard output, for tests that drive outside programs.
#include <cstdio>
#include <string>

namespace orvane::testing {

// `status`, when given, learns how the command ended as pclose tells it (0 for success, -1 when
// it could not be run).
inline std::string shell_output(const std::string& command, int* status = nullptr) {
  std::string out;
  if (status) *status = -1;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int ended = ::pclose(pipe);
  if (status) *status = ended;
  return out;
}

}  // namespace orvane::testing
