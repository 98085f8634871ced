#include "upload/upload_relay.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>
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
constexpr const char* kInvalidOffset = "geçersiz x-upload-offset";
constexpr const char* kIncompleteUpload = "yükleme eksik: dosyanın bazı parçaları gelmedi";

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

// Writes all of `bytes` at `offset`; the data are in the file (not in a buffer of ours) when it
// returns.
void write_all_at(int fd, const ByteBuffer& bytes, uint64_t offset) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                               static_cast<off_t>(offset + written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CommandError(std::system_category().message(errno));
    if (n == 0) throw CommandError(std::system_category().message(EIO));
    written += static_cast<size_t>(n);
  }
}

// The chunk's place in the file from its x-upload-offset header: decimal digits, with the chunk's
// end still a file offset. None when the header is absent (the chunk goes after the others).
std::optional<uint64_t> chunk_offset(const Call& call) {
  const auto header = call.headers.find("x-upload-offset");
  if (header == call.headers.end()) return std::nullopt;
  const std::string& text = header->second;
  uint64_t offset = 0;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, offset);
  constexpr auto kLargestEnd = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  if (text.empty() || text.front() == '-' || error != std::errc() || end != last ||
      offset > kLargestEnd || call.body.size() > kLargestEnd - offset) {
    throw CommandError(kInvalidOffset);
  }
  return offset;
}

std::string overlap_text(uint64_t offset, size_t length) {
  return "parça önceki parçalarla çakışıyor: " + std::to_string(offset) + ". bayttan " +
         std::to_string(length) + " bayt";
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
  // Opening an id again starts that upload over: chunks of the earlier opening still being
  // written answer that it was cancelled (the last deletes its file), and a staged file no chunk
  // writes to goes now.
  std::shared_ptr<PendingUpload> replaced;
  {
    std::lock_guard handover(state_.handover);
    state_.writing.remove(id);
    replaced = state_.pending.remove(id);
    state_.pending.insert(id, std::move(pending));
  }
  if (replaced) co_await discard(runtime_, std::move(replaced));
  co_return nullptr;
}

Task<Json> UploadRelay::chunk(Call call) {
  const auto header = call.headers.find("x-upload-id");
  if (header == call.headers.end() || !is_visible_ascii_or_tab(header->second)) {
    throw CommandError(kMissingUploadHeader);
  }
  if (carries_json(call)) throw CommandError(kRawBodyExpected);
  const std::string& id = header->second;
  const std::optional<uint64_t> given_offset = chunk_offset(call);
  const size_t length = call.body.size();
  std::shared_ptr<PendingUpload> pending;
  uint64_t offset = 0;
  {
    std::lock_guard handover(state_.handover);
    pending = state_.pending.find(id);
    const bool first_write = pending != nullptr;
    // A chunk with its offset may join writes under way; one without goes after them, which only
    // means something once they are done.
    if (!pending && given_offset) pending = state_.writing.find(id);
    if (!pending) throw CommandError(kUploadNotFound);
    offset = given_offset.value_or(pending->staged.end());
    if (!pending->staged.claim(offset, length)) throw CommandError(overlap_text(offset, length));
    if (first_write) {
      state_.pending.remove(id);
      state_.writing.insert(id, pending);
    }
  }

  std::exception_ptr failure;
  try {
    co_await runtime_.offload([&] { write_all_at(pending->file.get(), call.body, offset); });
  } catch (...) {
    failure = std::current_exception();
  }
  uint64_t received = 0;
  bool cancelled = false;
  bool last_write = false;
  {
    std::lock_guard handover(state_.handover);
    // upload_cancel took the entry out while the bytes were being written; an entry there now is
    // a newer upload's.
    cancelled = state_.writing.find(id) != pending;
    if (failure) {
      pending->staged.release(offset);
    } else {
      pending->staged.commit(offset, length);
    }
    received = pending->staged.received();
    last_write = pending->staged.writes() == 0;
    // Back in `pending` after the last write, whatever the writes did, so send and cancel find it.
    if (!cancelled && last_write) {
      state_.writing.remove(id);
      state_.pending.insert(id, pending);
    }
  }
  if (cancelled) {
    // The upload ends here: the last of its writes takes the file with it.
    if (last_write) co_await discard(runtime_, std::move(pending));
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
  // Chunks are no longer written (the entry was in `pending`), so nothing changes these now.
  const uint64_t total = pending->staged.received();
  const bool whole = pending->staged.whole();
  const std::filesystem::path path = pending->path;
  pending.reset();  // closes the write handle

  std::exception_ptr failure;
  Json answer;
  try {
    // Bytes missing between the chunks would be sent as zeros.
    if (!whole) throw CommandError(kIncompleteUpload);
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
                         stop_requested, state_.connections)
          .to_json();
    });
  } catch (...) {
    failure = std::current_exception();
  }
  // Only this send's own handle: an opening of the id sent again meanwhile stored its own there,
  // which upload_cancel must still find.
  state_.tasks.remove_if_same(args.id, control);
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
    // Chunks being written find their entry gone when their writes end: they answer the cancel,
    // and the last of them deletes the file.
    state_.writing.remove(id);
    pending = state_.pending.remove(id);
  }
  if (control) control->cancel();
  if (pending) co_await discard(runtime_, std::move(pending));
  co_return nullptr;
}

// Not a coroutine: the uploads are taken when it is called, not when the task first runs.
Task<void> UploadRelay::cancel_all() {
  std::vector<std::shared_ptr<SendControl>> controls;
  std::vector<std::shared_ptr<PendingUpload>> staged;
  {
    std::lock_guard handover(state_.handover);
    controls = state_.tasks.take_all();
    // As with one cancel: chunks being written find their entry gone and the last deletes the file.
    state_.writing.take_all();
    staged = state_.pending.take_all();
  }
  for (const auto& control : controls) control->cancel();
  return discard_all(runtime_, std::move(staged));
}

Task<void> UploadRelay::discard_all(Runtime& runtime, std::vector<std::shared_ptr<PendingUpload>> uploads) {
  for (auto& upload : uploads) co_await discard(runtime, std::move(upload));
}

Task<void> UploadRelay::discard(Runtime& runtime, std::shared_ptr<PendingUpload> upload) {
  const std::filesystem::path path = upload->path;
  upload.reset();  // closes the write handle once no chunk holds it any more
  co_await runtime.offload([&] { remove_staged_file(path); });
}

}  // namespace orvane
