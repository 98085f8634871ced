/*
 * Reads and writes the sync configuration as JSON. Text is parsed with repeated keys noted, then
 * each record is read field by field through ObjectReader; guarded turns any RecordError into the
 * error text of a Decoded result. Writing produces every key, with null for absent optionals, so
 * saved text reads back through the same path. load_cfg falls back to a default configuration on
 * any failure. save_cfg replaces config.json by writing a private temporary file, syncing it and
 * renaming it over the old one.
 */
#include "sync/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sync/record_reader.h"

namespace orvane::sync {

namespace {

// An absent value becomes JSON null, so the key is still written and the reader sees it present.
Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Runs a reader and turns a RecordError thrown anywhere inside it, such as from a nested list
// element, into its message text; other exceptions pass through unchanged.
template <class T, class F>
Decoded<T> guarded(F f) {
  try {
    return f();
  } catch (const RecordError& e) {
    return std::string(e.what());
  }
}

RootCfg read_root(const Json& v) {
  ObjectReader r(v, "struct RootCfg");
  RootCfg root;
  root.local_path = as_string(r.required("localPath"));
  root.rel_path = as_string(r.required("relPath"));
  root.kind = as_string(r.required("kind"));
  root.mode = as_string(r.required("mode"));
  root.enabled = as_bool(r.required("enabled"));
  return root;
}

MirrorCfg read_mirror(const Json& v) {
  ObjectReader r(v, "struct MirrorCfg");
  MirrorCfg m;
  m.source_device_id = as_i64(r.required("sourceDeviceId"));
  m.source_path = as_string(r.required("sourcePath"));
  m.enabled = as_bool(r.required("enabled"));
  return m;
}

ShareMirrorCfg read_share(const Json& v) {
  ObjectReader r(v, "struct ShareMirrorCfg");
  ShareMirrorCfg s;
  s.share_id = as_i64(r.required("shareId"));
  s.owner_username = as_string(r.required("ownerUsername"));
  s.device_id = as_i64(r.required("deviceId"));
  s.device_slug = as_string(r.required("deviceSlug"));
  s.path = as_string(r.required("path"));
  s.kind = as_string(r.required("kind"));
  s.mode = as_string(r.required("mode"));
  s.enabled = as_bool(r.required("enabled"));
  return s;
}

// Elements are read in order, and the first one that fails ends the whole read with its error; a
// value that is not an array fails as a type error naming "a sequence".
template <class T>
std::vector<T> read_list(const Json& v, T (*read)(const Json&)) {
  if (!v.is_array()) type_error(v, "a sequence");
  std::vector<T> out;
  for (const auto& e : v) out.push_back(read(e));
  return out;
}

SyncConfig read_config(const Json& v) {
  ObjectReader r(v, "struct SyncConfig");
  SyncConfig c;
  c.device_id = r.opt("deviceId", as_i64);
  c.device_key = r.opt("deviceKey", as_string);
  c.slug = r.opt("slug", as_string);
  c.name = r.opt("name", as_string);
  c.roots = read_list(r.required("roots"), read_root);
  c.mirrors = read_list(r.required("mirrors"), read_mirror);
  c.mirror_root = r.opt("mirrorRoot", as_string);
  // Unlike the optional fields above, a missing lastSeq or paused makes the whole configuration
  // fail to read.
  c.last_seq = as_i64(r.required("lastSeq"));
  c.paused = as_bool(r.required("paused"));
  // Null is a wrong type for these three: they are optional but not nullable.
  auto non_null = [&](const char* key) -> const Json* {
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
  };
  // An absent key leaves the field at the SyncConfig default, while a present key goes through the
  // plain readers, so a null value fails as a wrong type.
  if (const Json* x = non_null("clipAutoSend")) c.clip_auto_send = as_bool(*x);
  if (const Json* x = non_null("clipAutoReceive")) c.clip_auto_receive = as_bool(*x);
  if (const Json* x = non_null("shareMirrors")) c.share_mirrors = read_list(*x, read_share);
  return c;
}

}  // namespace

Json to_json(const RootCfg& root) {
  return Json{{"localPath", root.local_path},
              {"relPath", root.rel_path},
              {"kind", root.kind},
              {"mode", root.mode},
              {"enabled", root.enabled}};
}

Json to_json(const MirrorCfg& m) {
  return Json{{"sourceDeviceId", m.source_device_id},
              {"sourcePath", m.source_path},
              {"enabled", m.enabled}};
}

Json to_json(const ShareMirrorCfg& s) {
  return Json{{"shareId", s.share_id},   {"ownerUsername", s.owner_username},
              {"deviceId", s.device_id}, {"deviceSlug", s.device_slug},
              {"path", s.path},          {"kind", s.kind},
              {"mode", s.mode},          {"enabled", s.enabled}};
}

// Every key is always written, and the three optional-but-not-nullable fields are written as
// values, never null, so the output passes read_config again.
Json to_json(const SyncConfig& c) {
  Json roots = Json::array(), mirrors = Json::array(), shares = Json::array();
  for (const auto& r : c.roots) roots.push_back(to_json(r));
  for (const auto& m : c.mirrors) mirrors.push_back(to_json(m));
  for (const auto& s : c.share_mirrors) shares.push_back(to_json(s));
  Json out = Json::object();
  out["deviceId"] = c.device_id ? Json(*c.device_id) : Json(nullptr);
  out["deviceKey"] = opt_json(c.device_key);
  out["slug"] = opt_json(c.slug);
  out["name"] = opt_json(c.name);
  out["roots"] = std::move(roots);
  out["mirrors"] = std::move(mirrors);
  out["mirrorRoot"] = opt_json(c.mirror_root);
  out["lastSeq"] = c.last_seq;
  out["paused"] = c.paused;
  out["clipAutoSend"] = c.clip_auto_send;
  out["clipAutoReceive"] = c.clip_auto_receive;
  out["shareMirrors"] = std::move(shares);
  return out;
}

Decoded<RootCfg> root_from_json(const Json& v) {
  return guarded<RootCfg>([&] { return read_root(v); });
}
Decoded<MirrorCfg> mirror_from_json(const Json& v) {
  return guarded<MirrorCfg>([&] { return read_mirror(v); });
}
Decoded<ShareMirrorCfg> share_mirror_from_json(const Json& v) {
  return guarded<ShareMirrorCfg>([&] { return read_share(v); });
}
Decoded<SyncConfig> config_from_json(const Json& v) {
  return guarded<SyncConfig>([&] { return read_config(v); });
}

// The checks run in order: text that is not JSON gives "expected value", then a key repeated
// anywhere gives a duplicate-field error, and only then are the fields checked.
Decoded<SyncConfig> config_from_text(std::string_view text) {
  ParsedJson parsed = parse_json_noting_repeats(text);
  if (!parsed.valid) return std::string("expected value");
  if (!parsed.repeated_key.empty()) return "duplicate field `" + parsed.repeated_key + "`";
  return config_from_json(parsed.value);
}

std::string config_text(const SyncConfig& cfg) {
  // nlohmann writes an empty array as "[]" and no trailing newline, as the file format wants.
  return to_json(cfg).dump(2);
}

// The configuration is taken by value, so the caller's copy keeps its key; an absent key stays
// absent rather than showing "***".
SyncConfig masked(SyncConfig cfg) {
  if (cfg.device_key) cfg.device_key = "***";
  return cfg;
}

// A missing file, a failed read or text that does not decode all give a default configuration, and
// the caller is not told which one happened.
SyncConfig load_cfg(const std::filesystem::path& dir) {
  std::ifstream in(dir / "config.json", std::ios::binary);
  if (!in) return {};
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!in && !in.eof()) return {};
  auto decoded = config_from_text(buffer.str());
  if (auto* cfg = std::get_if<SyncConfig>(&decoded)) return *cfg;
  return {};
}

std::optional<std::string> save_cfg(const std::filesystem::path& dir, const SyncConfig& cfg) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The folder holds the device key: nobody else may list or enter it.
  ::chmod(dir.c_str(), 0700);
  const std::string text = config_text(cfg);
  const std::filesystem::path target = dir / "config.json";
  // The process id in the temporary name keeps two processes saving at once from writing into the
  // same temporary file.
  std::filesystem::path tmp = dir / ("config.json.tmp-" + std::to_string(::getpid()));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::string("config.json yazılamadı: ") + std::strerror(errno);
  ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string err = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return "config.json yazılamadı: " + err;
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so the new name never points at a file whose contents
  // have not reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return "config.json yazılamadı: " + err;
  }
  // rename replaces config.json in one step, so a reader sees either the old file or the new one
  // in full, never a partly written file.
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return "config.json yazılamadı: " + err;
  }
  // Syncing the folder makes the rename itself durable; a failure here does not fail the save.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return std::nullopt;
}

}  // namespace orvane::sync
