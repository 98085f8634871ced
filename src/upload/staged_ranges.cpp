#include "upload/staged_ranges.h"

#include <algorithm>
#include <iterator>

namespace orvane {
namespace {

using Ranges = std::map<uint64_t, uint64_t>;

bool overlaps(const Ranges& ranges, uint64_t start, uint64_t end) {
  auto after = ranges.lower_bound(end);  // the first range starting at or past `end`
  if (after == ranges.begin()) return false;
  return std::prev(after)->second > start;  // the last range starting before `end`
}

}  // namespace

bool StagedRanges::claim(uint64_t offset, uint64_t length) {
  if (length == 0) return true;
  const uint64_t end = offset + length;
  if (overlaps(written_, offset, end) || overlaps(claimed_, offset, end)) return false;
  claimed_.emplace(offset, end);
  return true;
}

void StagedRanges::commit(uint64_t offset, uint64_t length) {
  if (length == 0) return;
  claimed_.erase(offset);
  uint64_t start = offset;
  uint64_t end = offset + length;
  // Merge with a written range that ends where this one starts, and one that starts where it ends.
  auto next = written_.find(end);
  if (next != written_.end()) {
    end = next->second;
    written_.erase(next);
  }
  auto after = written_.lower_bound(start);
  if (after != written_.begin() && std::prev(after)->second == start) {
    auto before = std::prev(after);
    start = before->first;
    written_.erase(before);
  }
  written_.emplace(start, end);
  received_ += length;
}

void StagedRanges::release(uint64_t offset) { claimed_.erase(offset); }

uint64_t StagedRanges::end() const {
  const uint64_t written_end = written_.empty() ? 0 : written_.rbegin()->second;
  const uint64_t claimed_end = claimed_.empty() ? 0 : claimed_.rbegin()->second;
  return std::max(written_end, claimed_end);
}

bool StagedRanges::whole() const {
  if (writes() != 0) return false;
  return written_.empty() || (written_.size() == 1 && written_.begin()->first == 0);
}

}  // namespace orvane
