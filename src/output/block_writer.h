// Writes blocks of output to a descriptor on a thread of its own, one
// block at a time, so that the kernel's copy of a block into a pipe runs
// beside the formatting of the next one instead of after it. The caller
// keeps a block untouched until the writer has taken the next one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

// Writes all n bytes, retrying short writes and EINTR; the errno of a
// failure, or 0.
int writeFully(int fd, const char* p, size_t n);

class BlockWriter {
 public:
  // The thread starts with every signal blocked, so that signals keep
  // coming to the thread that reads the input.
  explicit BlockWriter(int fd);
  // Waits for the block in hand.
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Waits until the previous block is written, then hands this one over.
  // After a failed write, blocks are dropped.
  void write(const char* p, size_t n);
  // Waits until the block in hand is written.
  void wait();
  // The errno of the first failed write, or 0.
  int error() const { return error_.load(std::memory_order_acquire); }

 private:
  void run();

  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* block_ = nullptr;  // in hand while non-null
  size_t size_ = 0;
  bool stopping_ = false;
  std::atomic<int> error_{0};
  std::thread thread_;
};
