#include "output/block_writer.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

int writeFully(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

BlockWriter::BlockWriter(int fd) : fd_(fd) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  thread_ = std::thread([this] { run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

BlockWriter::~BlockWriter() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return block_ == nullptr; });
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BlockWriter::write(const char* p, size_t n) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return block_ == nullptr; });
    block_ = p;
    size_ = n;
  }
  changed_.notify_all();
}

void BlockWriter::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return block_ == nullptr; });
}

void BlockWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return block_ != nullptr || stopping_; });
    if (!block_) return;
    const char* p = block_;
    size_t n = size_;
    lock.unlock();
    if (error() == 0) {
      if (int e = writeFully(fd_, p, n)) error_.store(e, std::memory_order_release);
    }
    lock.lock();
    block_ = nullptr;
    changed_.notify_all();
  }
}
