#include "clipsync/clip_secrets.h"

#include <fcntl.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/json.h"
#include "core/safe_files.h"

namespace orvane::clip {

namespace {

using Clock = std::chrono::system_clock;

// A state file holds at most kMaxSecrets short entries; anything much longer is not ours.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

int64_t to_ms(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

Clock::time_point from_ms(int64_t ms) {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms)));
}

bool is_hash(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Drops lapsed marks, then all but the kMaxSecrets that lapse last.
void trim(SecretMarks& marks, Clock::time_point now) {
  std::erase_if(marks, [&](const auto& mark) { return mark.second <= now; });
  if (marks.size() <= kMaxSecrets) return;
  std::vector<SecretMarks::iterator> order;
  for (auto it = marks.begin(); it != marks.end(); ++it) order.push_back(it);
  std::sort(order.begin(), order.end(), [](auto a, auto b) { return a->second > b->second; });
  for (std::size_t i = kMaxSecrets; i < order.size(); ++i) marks.erase(order[i]);
}

void merge(SecretMarks& into, const SecretMarks& from) {
  for (const auto& [hash, until] : from) {
    auto& kept = into[hash];
    kept = std::max(kept, until);
  }
}

std::string read_state_file(const std::filesystem::path& path) {
  try {
    safe_files::UniqueFd fd = safe_files::open_file(path, O_RDONLY);
    std::string text = safe_files::read_all(fd.get());
    return text.size() > kMaxFileBytes ? std::string() : text;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::filesystem::path state_file(const App& app) {
  std::filesystem::path base;
  try {
    base = app.data_dir();
  } catch (...) {
  }
  return base.empty() ? base : base / "sync" / "clipboard.json";
}

SecretMarks read_secrets(std::string_view text, Clock::time_point now) {
  SecretMarks marks;
  Json root;
  try {
    root = parse_peer_json(text);
  } catch (const std::exception&) {
    return marks;
  }
  if (!root.is_object()) return marks;
  auto list = root.find("secrets");
  if (list == root.end() || !list->is_array()) return marks;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    auto hash = entry.find("hash");
    auto until = entry.find("until");
    if (hash == entry.end() || !hash->is_string() || until == entry.end() ||
        !until->is_number_integer())
      continue;
    const std::string value = hash->get<std::string>();
    if (!is_hash(value)) continue;
    merge(marks, {{value, from_ms(until->get<int64_t>())}});
  }
  trim(marks, now);
  return marks;
}

std::string secrets_text(const SecretMarks& marks) {
  Json list = Json::array();
  for (const auto& [hash, until] : marks)
    list.push_back(Json{{"hash", hash}, {"until", to_ms(until)}});
  return Json{{"secrets", std::move(list)}}.dump() + "\n";
}

void load_secrets(const App& app, ClipShared& clip) {
  {
    std::lock_guard lock(clip.mutex);
    if (clip.inner.secrets_loaded) return;
  }
  const std::filesystem::path path = state_file(app);
  const SecretMarks stored =
      path.empty() ? SecretMarks{} : read_secrets(read_state_file(path), clip.now());
  std::lock_guard lock(clip.mutex);
  if (clip.inner.secrets_loaded) return;
  merge(clip.inner.secrets, stored);
  clip.inner.secrets_loaded = true;
}

void mark_secret(const App& app, ClipShared& clip, const std::string& hash) {
  load_secrets(app, clip);
  std::lock_guard writer(clip.file_writer);
  std::string text;
  {
    std::lock_guard lock(clip.mutex);
    const Clock::time_point now = clip.now();
    auto& until = clip.inner.secrets[hash];
    until = std::max(until, now + kSecretKeep);
    trim(clip.inner.secrets, now);
    text = secrets_text(clip.inner.secrets);
  }
  const std::filesystem::path path = state_file(app);
  if (path.empty()) return;
  try {
    safe_files::make_folder(path.parent_path(), true, 0700);
    safe_files::replace_file(path, text, 0600);
  } catch (const std::exception&) {
    // The mark holds for this run.
  }
}

bool is_secret(const ClipInner& inner, const std::string& hash, Clock::time_point now) {
  auto it = inner.secrets.find(hash);
  return it != inner.secrets.end() && it->second > now;
}

}  // namespace orvane::clip
