#include "core/byte_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <stdexcept>

namespace orvane {
namespace {

// New memory is handed out in whole steps, so a request a little larger than the last (a body
// read with one byte to spare) still fits the buffer kept from it.
constexpr size_t kAllocationStep = 64 * 1024;

size_t rounded_up(size_t capacity) {
  return (capacity + kAllocationStep - 1) / kAllocationStep * kAllocationStep;
}

}  // namespace

ByteBuffer ByteBuffer::copy_of(std::string_view bytes) {
  ByteBuffer buffer;
  buffer.memory_.reset(new unsigned char[std::max<size_t>(bytes.size(), 1)]);
  buffer.capacity_ = bytes.size();
  buffer.size_ = bytes.size();
  if (!bytes.empty()) std::memcpy(buffer.memory_.get(), bytes.data(), bytes.size());
  return buffer;
}

ByteBuffer::ByteBuffer(const ByteBuffer& other) : ByteBuffer(copy_of(other.view())) {}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) *this = copy_of(other.view());
  return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : memory_(std::move(other.memory_)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)),
      home_(std::move(other.home_)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    ByteBuffer old(std::move(*this));  // goes back to its pool at the end of this scope
    memory_ = std::move(other.memory_);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    home_ = std::move(other.home_);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  if (!home_ || !memory_ || capacity_ > home_->largest_kept) return;
  std::lock_guard lock(home_->mutex);
  if (home_->buffers.size() < home_->keep) home_->buffers.emplace_back(std::move(memory_), capacity_);
}

void ByteBuffer::resize(size_t size) {
  if (size > capacity_) throw std::length_error("ByteBuffer::resize past its capacity");
  size_ = size;
}

ByteBufferPool::ByteBufferPool(size_t keep, size_t pooled_from, size_t largest_kept)
    : pooled_from_(pooled_from), shelf_(std::make_shared<ByteBuffer::Shelf>()) {
  shelf_->keep = keep;
  shelf_->largest_kept = largest_kept;
}

ByteBuffer ByteBufferPool::take(size_t capacity) {
  ByteBuffer buffer;
  if (capacity >= pooled_from_) {
    buffer.home_ = shelf_;
    std::lock_guard lock(shelf_->mutex);
    auto& kept = shelf_->buffers;
    auto best = kept.end();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (it->second >= capacity && (best == kept.end() || it->second < best->second)) best = it;
    }
    if (best != kept.end()) {
      buffer.memory_ = std::move(best->first);
      buffer.capacity_ = best->second;
      kept.erase(best);
      return buffer;
    }
  }
  buffer.capacity_ = rounded_up(std::max<size_t>(capacity, 1));
  // Not value-initialised: the bytes are about to be overwritten by the body.
  buffer.memory_.reset(new unsigned char[buffer.capacity_]);
  return buffer;
}

size_t ByteBufferPool::kept() const {
  std::lock_guard lock(shelf_->mutex);
  return shelf_->buffers.size();
}

}  // namespace orvane
