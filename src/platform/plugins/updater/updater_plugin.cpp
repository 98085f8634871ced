#include "platform/plugins/updater/updater_plugin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "core/args.h"
#include "core/command_error.h"
#include "platform/plugins/updater/http_download.h"
#include "platform/plugins/updater/minisign.h"
#include "platform/plugins/updater/package_installer.h"

namespace orvane::updater {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(50);
constexpr std::string_view kInstallRunningText =
    "Bir güncelleme zaten indiriliyor veya kuruluyor; bitmesini bekle";

[[noreturn]] void fail_with_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The download folder, made private to this user: created with mode 0700 when missing, refused
// when it is a link or belongs to someone else, and stripped of group and other access.
void prepare_private_folder(const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::create_directories(dir.parent_path(), ignored);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    fail_with_errno("Güncelleme klasörü oluşturulamadı (" + dir.string() + ")");
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0)
    fail_with_errno("Güncelleme klasörü okunamadı (" + dir.string() + ")");
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    throw std::runtime_error("Güncelleme klasörü bu kullanıcının kendi klasörü değil: " +
                             dir.string());
  }
  if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    fail_with_errno("Güncelleme klasörü kısıtlanamadı (" + dir.string() + ")");
  }
}

// A fresh file of this call's own in the private folder, already unlinked: nothing else can open,
// replace or delete it by name, and it disappears with its last descriptor whatever happens.
int anonymous_package_file(const std::filesystem::path& dir) {
  prepare_private_folder(dir);
  std::string pattern = (dir / "update-XXXXXX.tar.gz").string();
  const int fd = ::mkostemps(pattern.data(), 7, O_CLOEXEC);
  if (fd < 0) fail_with_errno("İndirilen paket için dosya açılamadı (" + dir.string() + ")");
  ::unlink(pattern.c_str());
  return fd;
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Reports the download to the page. Progress is gathered into one event per interval so a fast
// download does not flood the page; the lengths still add up to the whole body.
class ProgressChannel {
 public:
  ProgressChannel(App& app, Json channel) : app_(app), channel_(std::move(channel)) {}

  void started(std::optional<uint64_t> length) {
    Json data = Json::object();
    if (length) data["contentLength"] = *length;
    send("Started", std::move(data));
  }
  void progress(uint64_t length) {
    pending_ += length;
    if (Clock::now() - last_sent_ >= kProgressInterval) flush();
  }
  void finished() {
    flush();
    send("Finished", nullptr);
  }

 private:
  void flush() {
    if (pending_ == 0) return;
    send("Progress", Json{{"chunkLength", pending_}});
    pending_ = 0;
    last_sent_ = Clock::now();
  }
  void send(const char* event, Json data) {
    Json payload{{"channel", channel_}, {"event", event}};
    if (!data.is_null()) payload["data"] = std::move(data);
    app_.emit(std::string(kProgressEvent), payload);
  }

  App& app_;
  Json channel_;
  uint64_t pending_ = 0;
  Clock::time_point last_sent_{};
};

}  // namespace

UpdaterPlugin::UpdaterPlugin(PluginContext context, UpdaterSettings settings)
    : context_(std::move(context)), settings_(std::move(settings)) {}

bool UpdaterPlugin::handle(std::string_view command, Call call) {
  std::function<Json(const Json&)> work;
  if (command == "check") {
    work = [this](const Json& args) { return check(args); };
  } else if (command == "download_and_install") {
    if (installing_.exchange(true)) {
      call.responder.reject(std::string(kInstallRunningText));
      return true;
    }
    work = [this](const Json& args) {
      struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
      } done{installing_};
      download_and_install(args);
      return Json(nullptr);
    };
  } else {
    return false;
  }
  // Both talk to the network and answer when done. The package's download lasts as long as the
  // server makes it, so it runs on a thread of its own (it gives up once the program stops)
  // rather than holding one of the shared pool's.
  const bool lasting = command == "download_and_install";
  context_.runtime.spawn([this, lasting, work = std::move(work), call = std::move(call)]() -> Task<void> {
    try {
      auto run = [&] { return work(call.args); };
      Json value = lasting ? co_await context_.runtime.offload_lasting(run)
                           : co_await context_.runtime.offload(run);
      call.responder.resolve(std::move(value));
    } catch (const std::exception& e) {
      call.responder.reject(e.what());
    }
  });
  return true;
}

Json UpdaterPlugin::check(const Json& args) {
  Args in("plugin:updater|check", args);
  const auto timeout = std::chrono::milliseconds(in.optional<int64_t>("timeout").value_or(0));
  const std::string manifest = fetch_text(
      settings_.endpoint, timeout, [this] { return context_.runtime.stopping(); },
      settings_.stall_timeout);
  Release release = parse_manifest(manifest, settings_.platform);
  if (!is_newer(release, settings_.current_version)) return nullptr;

  std::lock_guard lock(mutex_);
  const int64_t rid = next_rid_++;
  Json answer{{"rid", rid},
              {"currentVersion", settings_.current_version},
              {"version", release.version},
              {"date", optional_text(release.date)},
              {"body", optional_text(release.notes)}};
  releases_.emplace(rid, std::move(release));
  return answer;
}

Release UpdaterPlugin::take_release(const Json& args) {
  Args in("plugin:updater|download_and_install", args);
  const int64_t rid = in.required<int64_t>("rid");
  std::lock_guard lock(mutex_);
  auto it = releases_.find(rid);
  if (it == releases_.end()) throw CommandError("Güncelleme bulunamadı (rid " + std::to_string(rid) + ")");
  return it->second;
}

void UpdaterPlugin::download_and_install(const Json& args) {
  const Release release = take_release(args);
  // Refuse early, before downloading anything, when this copy cannot replace itself.
  if (!is_user_install(settings_.install_dir)) {
    throw std::runtime_error(not_user_install_text(settings_.install_dir));
  }
  const MinisignPublicKey key = parse_encoded_public_key(settings_.public_key);
  const MinisignSignature signature = parse_signature(release.signature);

  struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
  } package{anonymous_package_file(settings_.download_dir)};

  ProgressChannel channel(context_.app, args.value("channel", Json(nullptr)));
  download_to_fd(release.url, package.fd,
                 DownloadCallbacks{
                     .started = [&](std::optional<uint64_t> length) { channel.started(length); },
                     .progress = [&](uint64_t length) { channel.progress(length); },
                     .cancelled = [this] { return context_.runtime.stopping(); },
                 },
                 DownloadLimits{.max_bytes = settings_.max_package_bytes,
                                .stall_timeout = settings_.stall_timeout,
                                .deadline_floor = settings_.deadline_floor,
                                .min_rate = settings_.min_rate});
  channel.finished();
  // Verified and unpacked from the same open file: what is installed is what was checked.
  verify_descriptor(key, signature, package.fd);
  install_package(package.fd, settings_.install_dir,
                  VersionCheck{.offered = release.version, .running = settings_.current_version});
}

}  // namespace orvane::updater
