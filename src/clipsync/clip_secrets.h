#pragma once
// Secrets that this program put on the clipboard, remembered by their hash so the watcher never
// sends them, in this run or after a restart while the clipboard (or a clipboard manager) may
// still hold them. They live in "clipboard.json" beside the sync configuration:
//   {"secrets": [{"hash": "<sha-256 hex>", "until": <Unix time in milliseconds>}, ...]}
// Readers skip keys and entries they do not know, so later versions can add to it.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "clipsync/clip_state.h"
#include "core/app.h"

namespace orvane::clip {

using SecretMarks = std::map<std::string, std::chrono::system_clock::time_point>;

// How long a secret stays marked: about as long as a clipboard manager's history plausibly
// offers it again. At most kMaxSecrets are kept, the ones that lapse last.
inline constexpr std::chrono::hours kSecretKeep{24};
inline constexpr std::size_t kMaxSecrets = 64;

// The state file, or an empty path when the program has no data folder.
std::filesystem::path state_file(const App& app);

// The marks of a state file's text that have not lapsed at `now`; whatever is unreadable is
// skipped, a text that is no JSON object gives none.
SecretMarks read_secrets(std::string_view text, std::chrono::system_clock::time_point now);
std::string secrets_text(const SecretMarks& marks);

// Reads the state file into the state, once per process. Blocking (a small file).
void load_secrets(const App& app, ClipShared& clip);

// Marks the text's hash as a secret from now for kSecretKeep and writes the state file. A file
// that cannot be written keeps the mark for this run. Blocking.
void mark_secret(const App& app, ClipShared& clip, const std::string& hash);

// Whether the hash is marked and its mark has not lapsed. Call with the state's mutex held.
bool is_secret(const ClipInner& inner, const std::string& hash,
               std::chrono::system_clock::time_point now);

}  // namespace orvane::clip
