#pragma once
// The upload relay's managed state: uploads being staged and sends in flight, each keyed by the
// upload id the page chose.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "core/session_map.h"
#include "upload/connection_pool.h"
#include "upload/staged_ranges.h"
#include "upload/unique_fd.h"

namespace orvane {

// One upload being staged: the page writes the file's bytes to `file` in chunks, each at its
// offset, up to two at a time.
struct PendingUpload {
  UniqueFd file;  // the staging file, open for writing
  std::filesystem::path path;
  StagedRanges staged;  // read and changed only under UploadState::handover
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
  // An id is here from upload_open until upload_send or upload_cancel takes it out, except while
  // chunks are being written: upload_chunk moves the entry to `writing` until its last write in
  // flight ends, so a send arriving meanwhile finds nothing instead of sending part of the file.
  SessionMap<PendingUpload> pending;
  // An id is here while chunks are being written. A chunk with an offset joins the writes under
  // way; one without waits for none and is refused. upload_cancel takes the entry out; the chunks,
  // finding it gone when their writes end, answer that it was cancelled, and the last deletes the
  // file.
  SessionMap<PendingUpload> writing;
  // An id is here while upload_send waits for its transfer.
  SessionMap<SendControl> tasks;
  // The sends' connections, kept open from one send to the next.
  ConnectionPool connections;
};

}  // namespace orvane
