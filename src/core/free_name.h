#pragma once
// Files a download or an extraction places in a folder the user keeps files in never replace
// what is there: they take the first free name among "report.pdf", "report (1).pdf", … The
// page numbers its own downloads by the same rule (web/shared/downloads/downloadRules.ts).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr unsigned kLastNameNumber = 999;
// The longest file name, in bytes, that Linux file systems take.
inline constexpr size_t kLongestFileName = 255;

// The n-th name tried for `name`: the name itself for 0, else "base (n).ext", where the extension
// starts at the last dot and a leading dot starts none ("a.tar.gz" → "a.tar (1).gz",
// ".bashrc" → ".bashrc (1)"). A numbered name that would pass kLongestFileName is shortened at
// the end of its base, never inside a UTF-8 character, and keeps its extension; an extension too
// long to keep beside any base is cut at its end instead.
std::string numbered_name(std::string_view name, unsigned n);

// Offers `name`, then its numbered forms in turn, to `take`, which answers false when that name
// is taken and true once it has claimed it (best with one atomic step, such as an exclusive
// create or a rename that replaces nothing). Answers the name claimed; when every name up to
// kLastNameNumber is taken, fails with std::system_error EEXIST.
std::string claim_free_name(std::string_view name,
                            const std::function<bool(const std::string&)>& take);

// Renames `from` to `to` (paths relative to the open folders `from_dir` and `to_dir`, or
// AT_FDCWD) unless something exists at `to`: answers false then and changes nothing. Other
// failures throw std::system_error with the errno. On a file system that has neither the
// no-replace rename nor hard links it copies, as copy_without_replacing.
bool rename_without_replacing(int from_dir, const std::string& from, int to_dir,
                              const std::string& to);

// The same outcome for a file system with no exclusive way to rename: creates `to` only if
// nothing is there (answers false otherwise, changing nothing), copies `from`'s bytes and mode
// into it, then removes `from`. A failed copy removes the half-written `to` and throws.
bool copy_without_replacing(int from_dir, const std::string& from, int to_dir,
                            const std::string& to);

}  // namespace orvane
