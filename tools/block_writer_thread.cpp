/*
 * Passes blocks to a writer thread through one slot, pending_, guarded by mutex_ and signalled
 * both ways through changed_. Hand waits for the slot to empty, fills it and switches buffers;
 * Work writes the block and empties the slot. Without a thread, Hand writes directly.
 */
#include "block_writer_thread.h"

#include <system_error>
#include <utility>

namespace morlix_cli {

BlockWriterThread::BlockWriterThread(Write write, size_t block_bytes, bool threaded) : write_(std::move(write)) {
  buffers_[0].resize(block_bytes);
  if (!threaded) return;
  try {
    thread_ = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No thread to be had: the caller's thread writes as it reads.
  }
  // Without a thread filling_ stays 0, so the second buffer is never touched.
  if (thread_.joinable()) buffers_[1].resize(block_bytes);
}

BlockWriterThread::~BlockWriterThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BlockWriterThread::WaitIdle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return pending_ == nullptr; });
}

bool BlockWriterThread::Hand(int64_t count) {
  if (!thread_.joinable()) {
    failed_ = failed_ || !write_(buffers_[0].data(), count);
    return !failed_;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The first Hand submits buffer 0 without waiting; the second waits here until 0 is written,
    // then submits 1 and gives 0 back for filling.
    WaitIdle(lock);
    if (failed_) return false;
    pending_ = buffers_[filling_].data();
    pending_count_ = count;
  }
  changed_.notify_all();
  filling_ ^= 1;  // the other buffer was written out already
  return true;
}

bool BlockWriterThread::Finish() {
  if (!thread_.joinable()) return !failed_;
  std::unique_lock<std::mutex> lock(mutex_);
  WaitIdle(lock);
  return !failed_;
}

void BlockWriterThread::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || pending_ != nullptr; });
    // Testing pending_ rather than stopping_ lets a block handed over just before destruction
    // still go out.
    if (pending_ == nullptr) return;  // stopping, with nothing left to write
    const uint8_t* records = pending_;
    const int64_t count = pending_count_;
    bool ok = !failed_;
    if (ok) {
      lock.unlock();
      ok = write_(records, count);
      lock.lock();
    }
    failed_ = failed_ || !ok;
    // Cleared only after write_ returns, because a null pending_ lets the caller refill that
    // buffer.
    pending_ = nullptr;
    changed_.notify_all();
  }
}

}  // namespace morlix_cli
