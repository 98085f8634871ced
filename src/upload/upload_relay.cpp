#include "upload/upload_relay.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/args.h"
#include "core/command_error.h"
#include "upload/http_syntax.h"
#include "upload/http_upload.h"
#include "upload/multipart_body.h"
#include "upload/send_args.h"
#include "upload/staging.h"

namespace orvane {
namespace {

constexpr const char* kInvalidId = "geçersiz id";
constexpr const char* kMissingUploadHeader = "x-upload-id yok";
constexpr const char* kRawBodyExpected = "ham gövde bekleniyor";
constexpr const char* kUploadNotFound = "yükleme bulunamadı";
constexpr const char* kUploadCancelled = "Yükleme iptal edildi";

constexpr uint64_t kProgressStep = 1024 * 1024;

// Reports the bytes of the staged file read into the request: at most once per MiB, and once
// more when everything is read. Runs on the transfer's thread only.
class ProgressReporter {
 public:
  ProgressReporter(App& app, std::string id, uint64_t total)
      : app_(app), id_(std::move(id)), total_(total) {}

  void add(uint64_t bytes) {
    sent_ += bytes;
    if (sent_ - last_emitted_ < kProgressStep && sent_ < total_) return;
    last_emitted_ = sent_;
    try {
      app_.emit(std::string(kUploadProgressEvent),
                Json{{"id", id_}, {"sent", sent_}, {"total", total_}});
    } catch (...) {
      // A lost progress event must not fail the upload.
    }
  }

 private:
  App& app_;
  const std::string id_;
  const uint64_t total_;
  uint64_t sent_ = 0;
  uint64_t last_emitted_ = 0;
};

// The upload id header: tab and the visible ASCII range with space.
bool is_visible_ascii_or_tab(const std::string& value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

// A JSON call instead of raw bytes: the page sent an argument object.
bool carries_json(const Call& call) {
  if (auto type = call.headers.find("content-type"); type != call.headers.end()) {
    if (type->second.starts_with("application/json")) return true;
  }
  return !(call.args.is_object() && call.args.empty());
}

// Appends all of `bytes`; the data are in the file (not in a buffer of ours) when it returns.
void write_all(int fd, const std::vector<unsigned char>& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CommandError(std::system_category().message(errno));
    if (n == 0) throw CommandError(std::system_category().message(EIO));
    written += static_cast<size_t>(n);
  }
}

}  // namespace

UploadRelay::UploadRelay(UploadState& state, App& app, Runtime& runtime,
                         std::string_view service_address, TransferLimits limits)
    : state_(state), app_(app), runtime_(runtime), targets_(service_address), limits_(limits) {}

Task<Json> UploadRelay::open(Call call) {
  const std::string id = Args(call.name, call.args).required<std::string>("id");
  if (!is_valid_upload_id(id)) throw CommandError(kInvalidId);
  const std::filesystem::path cache_dir = app_.cache_dir();
  auto pending = std::make_shared<PendingUpload>(
      co_await runtime_.offload([&] { return create_staging_file(cache_dir, id); }));
  // A replaced entry's file handle closes as the last reference to it goes.
  state_.pending.insert(id, std::move(pending));
  co_return nullptr;
}

Task<Json> UploadRelay::chunk(Call call) {
  const auto header = call.headers.find("x-upload-id");
  if (header == call.headers.end() || !is_visible_ascii_or_tab(header->second)) {
    throw CommandError(kMissingUploadHeader);
  }
  if (carries_json(call)) throw CommandError(kRawBodyExpected);
  const std::string& id = header->second;
  std::shared_ptr<PendingUpload> pending;
  {
    std::lock_guard handover(state_.handover);
    pending = state_.pending.remove(id);
    if (pending) state_.writing.insert(id, pending);
  }
  if (!pending) throw CommandError(kUploadNotFound);

  std::exception_ptr failure;
  try {
    co_await runtime_.offload([&] { write_all(pending->file.get(), call.body); });
    pending->received += call.body.size();
  } catch (...) {
    failure = std::current_exception();
  }
  const uint64_t received = pending->received;
  bool cancelled = false;
  {
    std::lock_guard handover(state_.handover);
    std::shared_ptr<PendingUpload> still_ours = state_.writing.remove(id);
    cancelled = still_ours != pending;
    if (cancelled) {
      if (still_ours) state_.writing.insert(id, std::move(still_ours));  // a newer upload's
    } else {
      // Back in the map whatever the write did, so send and cancel still find the upload.
      state_.pending.insert(id, pending);
    }
  }
  if (cancelled) {
    // upload_cancel came while the bytes were being written: the upload ends here, with its file.
    const std::filesystem::path path = pending->path;
    pending.reset();  // closes the write handle
    co_await runtime_.offload([&] { remove_staged_file(path); });
    throw CommandError(kUploadCancelled);
  }
  if (failure) std::rethrow_exception(failure);
  co_return received;
}

Task<Json> UploadRelay::send(Call call) {
  // A bad argument fails here, before the upload is touched.
  const SendArgs args = decode_send_args(call.name, call.args);
  auto control = std::make_shared<SendControl>();
  std::shared_ptr<PendingUpload> pending;
  {
    std::lock_guard handover(state_.handover);
    pending = state_.pending.remove(args.id);
    // A handle stored earlier is dropped, not cancelled.
    if (pending) state_.tasks.insert(args.id, control);
  }
  if (!pending) throw CommandError(kUploadNotFound);
  const uint64_t total = pending->received;
  const std::filesystem::path path = pending->path;
  pending.reset();  // closes the write handle

  std::exception_ptr failure;
  Json answer;
  try {
    const TargetUrl url = TargetUrl::parse(args.url);
    targets_.check(url);
    // On a thread of its own: a server that holds the request open must not hold a thread of
    // the pool that every other command's file and database work waits for.
    answer = co_await runtime_.offload_lasting([&] {
      UniqueFd file = open_staged_file(path);
      if (args.mime && !is_media_type(*args.mime)) {
        throw CommandError("Geçersiz içerik türü: \"" + *args.mime + "\"");
      }
      MultipartBody body(args.fields, FilePart{args.field, args.file_name, args.mime},
                         std::move(file), total,
                         [progress = std::make_shared<ProgressReporter>(app_, args.id, total)](
                             uint64_t bytes) { progress->add(bytes); });
      // The program quitting stops a send as upload_cancel does: nothing waits for the network.
      const auto stop_requested = [&] { return control->cancelled() || runtime_.stopping(); };
      return send_upload(HttpUpload{url, args.is_put(), args.headers, body}, limits_,
                         stop_requested)
          .to_json();
    });
  } catch (...) {
    failure = std::current_exception();
  }
  state_.tasks.remove(args.id);
  co_await runtime_.offload([&] { remove_staged_file(path); });

  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const CommandError&) {
      throw;
    } catch (...) {
      // Cancelled, or the transfer ended in a way it did not report itself.
      throw CommandError(kUploadCancelled);
    }
  }
  co_return answer;
}

Task<Json> UploadRelay::cancel(Call call) {
  const std::string id = Args(call.name, call.args).required<std::string>("id");
  std::shared_ptr<SendControl> control;
  std::shared_ptr<PendingUpload> pending;
  {
    std::lock_guard handover(state_.handover);
    control = state_.tasks.remove(id);
    // A chunk being written sees its entry gone when the write ends and deletes the file itself.
    state_.writing.remove(id);
    pending = state_.pending.remove(id);
  }
  if (control) control->cancel();
  if (pending) {
    const std::filesystem::path path = pending->path;
    co_await runtime_.offload([&] { remove_staged_file(path); });
  }
  co_return nullptr;
}

}  // namespace orvane
