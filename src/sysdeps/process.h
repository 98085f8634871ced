#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::sysdeps {

// Runs a program with an argument vector and returns its exit code. Throws std::runtime_error
// (text for the user) when the program cannot start or does not exit normally.
using CommandRunner = std::function<int(const std::vector<std::string>& argv)>;

// True when `program` (a bare name) is an executable regular file in one of the directories of
// `path_list` (a colon-separated PATH value). Empty entries are skipped rather than meaning the
// working directory, so nothing is ever picked up from wherever the app was started.
bool is_on_path(std::string_view program, std::string_view path_list);

// is_on_path() against this process's PATH.
bool is_on_system_path(std::string_view program);

// Starts argv[0] (looked up on PATH) directly, without a shell, and waits for it to finish.
int run_command(const std::vector<std::string>& argv);

}  // namespace orvane::sysdeps
