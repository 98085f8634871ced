#pragma once
// The upload relay's managed state: uploads being staged and sends in flight, each keyed by the
// upload id the page chose.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "core/session_map.h"
#include "upload/unique_fd.h"

namespace orvane {

// One upload being staged: the page appends the file's bytes to `file` one chunk at a time.
struct PendingUpload {
  UniqueFd file;  // the staging file, open for writing
  std::filesystem::path path;
  uint64_t received = 0;  // bytes appended so far
};

// The cancellation handle of one send in flight. The transfer checks it between its steps and
// gives up at the next one once it is set.
class SendControl {
 public:
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

struct UploadState {
  // Held while an upload moves from one map to another and while upload_cancel looks through
  // them, so a cancel never falls between the removal from one map and the insertion into the
  // next and finds the upload nowhere. Taken before a map's own lock, never across I/O.
  std::mutex handover;
  // An id is here from upload_open until upload_send or upload_cancel takes it out.
  // upload_chunk moves the entry from here to `writing` for the length of one write, so a second
  // chunk or a send for the same upload arriving meanwhile finds nothing instead of racing it.
  SessionMap<PendingUpload> pending;
  // An id is here while a chunk is being written. upload_cancel takes it out; the chunk, finding
  // it gone when its write ends, deletes the file instead of putting the upload back.
  SessionMap<PendingUpload> writing;
  // An id is here while upload_send waits for its transfer.
  SessionMap<SendControl> tasks;
};

}  // namespace orvane
