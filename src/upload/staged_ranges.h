#pragma once
// Which bytes of a staging file are written and which are being written. Chunks may arrive in
// any order, each at its own offset, but never overlap: a chunk claims its range before its write
// and commits it (or gives it back) after.
#include <cstddef>
#include <cstdint>
#include <map>

namespace orvane {

class StagedRanges {
 public:
  // Claims [offset, offset + length) for a write. False, claiming nothing, when the range
  // overlaps bytes written or claimed. An empty range is always granted.
  bool claim(uint64_t offset, uint64_t length);
  // The claimed write succeeded: its bytes count as received.
  void commit(uint64_t offset, uint64_t length);
  // The claimed write failed: the range is free again.
  void release(uint64_t offset);

  // Bytes written, wherever they lie.
  uint64_t received() const { return received_; }
  // One past the last byte written or claimed: where a chunk without an offset goes.
  uint64_t end() const;
  // How many writes are under way.
  size_t writes() const { return claimed_.size(); }
  // Every byte from 0 to `received()` is written and no write is under way.
  bool whole() const;

 private:
  // start → end, written ranges merged with their neighbours.
  std::map<uint64_t, uint64_t> written_;
  std::map<uint64_t, uint64_t> claimed_;
  uint64_t received_ = 0;
};

}  // namespace orvane
