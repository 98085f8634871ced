#pragma once
// Raw request bodies. A body is read straight into a ByteBuffer of the size it needs; large ones
// come from a ByteBufferPool, which keeps a few buffers after use, so that a stream of
// megabyte-sized bodies (upload chunks) reuses memory already mapped instead of asking the kernel
// for fresh pages and faulting them in again for every body.
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace orvane {

class ByteBufferPool;

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // A buffer of its own (no pool) holding a copy of `bytes`.
  static ByteBuffer copy_of(std::string_view bytes);

  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  // A copy has memory of its own, whatever the original's came from.
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer& operator=(const ByteBuffer& other);
  ~ByteBuffer();  // gives the memory back to its pool, if it came from one

  unsigned char* data() { return memory_.get(); }
  const unsigned char* data() const { return memory_.get(); }
  const unsigned char* begin() const { return data(); }
  const unsigned char* end() const { return data() + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data()), size_}; }

  // Sets the count of bytes in use, at most the capacity. New bytes are not initialised.
  void resize(size_t size);

 private:
  friend class ByteBufferPool;
  struct Shelf;

  std::unique_ptr<unsigned char[]> memory_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  std::shared_ptr<Shelf> home_;  // the pool's shelf it goes back to; none for a buffer of its own
};

// Hands out buffers and takes them back. Thread-safe; buffers may outlive the pool (they are then
// freed as they go).
class ByteBufferPool {
 public:
  // Keeps up to `keep` buffers, none larger than `largest_kept` bytes. Requests below
  // `pooled_from` bytes get plain memory: small bodies are cheap to allocate.
  ByteBufferPool(size_t keep, size_t pooled_from, size_t largest_kept);

  // An empty buffer (size 0) with a capacity of at least `capacity`: the smallest kept buffer
  // that fits, or new memory.
  ByteBuffer take(size_t capacity);

  // How many buffers wait on the shelf.
  size_t kept() const;

 private:
  const size_t pooled_from_;
  std::shared_ptr<ByteBuffer::Shelf> shelf_;
};

struct ByteBuffer::Shelf {
  std::mutex mutex;
  size_t keep = 0;
  size_t largest_kept = 0;
  std::vector<std::pair<std::unique_ptr<unsigned char[]>, size_t>> buffers;  // memory, capacity
};

}  // namespace orvane
