// Request bodies reuse a few large buffers instead of fresh memory for each.
#include "core/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

namespace orvane {
namespace {

constexpr size_t MiB = 1024 * 1024;

TEST(ByteBufferPoolTest, ALargeBufferIsHandedOutAgainAfterUse) {
  ByteBufferPool pool(/*keep=*/2, /*pooled_from=*/MiB, /*largest_kept=*/8 * MiB);
  const unsigned char* memory = nullptr;
  {
    ByteBuffer chunk = pool.take(4 * MiB + 1);
    EXPECT_GE(chunk.capacity(), 4 * MiB + 1);
    EXPECT_EQ(chunk.size(), 0u);
    memory = chunk.data();
  }
  EXPECT_EQ(pool.kept(), 1u);
  const unsigned char* smaller_memory = nullptr;
  {
    ByteBuffer again = pool.take(4 * MiB + 1);
    EXPECT_EQ(again.data(), memory);
    EXPECT_EQ(pool.kept(), 0u);
    ByteBuffer smaller = pool.take(2 * MiB);
    smaller_memory = smaller.data();
  }
  EXPECT_EQ(pool.kept(), 2u);
  // The smallest kept buffer that fits is chosen; a request larger than all gets new memory.
  ByteBuffer fitting = pool.take(MiB + 1);
  EXPECT_EQ(fitting.data(), smaller_memory);
  ByteBuffer larger = pool.take(6 * MiB);
  EXPECT_EQ(pool.kept(), 1u);
}

TEST(ByteBufferPoolTest, KeepsOnlyWhatItWasToldTo) {
  ByteBufferPool pool(/*keep=*/2, /*pooled_from=*/MiB, /*largest_kept=*/8 * MiB);
  { ByteBuffer small = pool.take(1000); }  // below the pooled size
  { ByteBuffer huge = pool.take(9 * MiB); }  // above the largest kept
  EXPECT_EQ(pool.kept(), 0u);
  {
    ByteBuffer a = pool.take(MiB), b = pool.take(MiB), c = pool.take(MiB);
  }
  EXPECT_EQ(pool.kept(), 2u);

  // Buffers given back from other threads, and after the pool itself is gone, are safe.
  std::optional<ByteBuffer> outliving;
  {
    ByteBufferPool short_lived(1, MiB, 8 * MiB);
    outliving = short_lived.take(MiB);
  }
  std::thread([&] { outliving.reset(); }).join();
}

TEST(ByteBufferTest, MovesCarryTheBytesAndCopiesOwnTheirs) {
  ByteBufferPool pool(1, MiB, 8 * MiB);
  ByteBuffer body = pool.take(MiB);
  body.resize(3);
  std::memcpy(body.data(), "abc", 3);
  EXPECT_THROW(body.resize(body.capacity() + 1), std::length_error);

  const ByteBuffer copy = body;
  ByteBuffer moved = std::move(body);
  EXPECT_EQ(moved.view(), "abc");
  EXPECT_EQ(copy.view(), "abc");
  EXPECT_NE(copy.data(), moved.data());
  EXPECT_TRUE(body.empty());  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty

  // Assigning over a pooled buffer gives its memory back.
  moved = ByteBuffer::copy_of("xyz");
  EXPECT_EQ(pool.kept(), 1u);
  EXPECT_EQ(moved.view(), "xyz");
}

}  // namespace
}  // namespace orvane
