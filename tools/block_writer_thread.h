// Writes blocks of point records on a thread of its own while the caller
// reads the next block into a second buffer, so that the output's system
// calls and copies overlap with reading: on several cores the thread that
// hands out decoded chunks is the slowest link, and this takes the writing
// off it. Blocks go out in the order handed over; once a write fails, no
// later block is written.
#ifndef MORLIX_TOOLS_BLOCK_WRITER_THREAD_H_
#define MORLIX_TOOLS_BLOCK_WRITER_THREAD_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morlix_cli {

class BlockWriterThread {
 public:
  // Writes |count| records from |records|; false when the output refused
  // them (the reason stays with whoever wrote them).
  using Write = std::function<bool(const uint8_t* records, int64_t count)>;

  // Buffers of |block_bytes| each. Without |threaded|, or when no thread
  // can be started, every block is written on the caller's thread as it is
  // handed over.
  BlockWriterThread(Write write, size_t block_bytes, bool threaded);
  // Waits for the block being written.
  ~BlockWriterThread();
  BlockWriterThread(const BlockWriterThread&) = delete;
  BlockWriterThread& operator=(const BlockWriterThread&) = delete;

  // The buffer to read the next block into, of |block_bytes|.
  uint8_t* buffer() { return buffers_[filling_].data(); }
  size_t block_bytes() const { return buffers_[filling_].size(); }
  // Hands over the |count| records read into buffer(); false when this or
  // an earlier block could not be written (a block written on a thread
  // tells only at the next call).
  bool Hand(int64_t count);
  // Waits until every block handed over is written; false when one failed.
  bool Finish();

 private:
  void Work();
  void WaitIdle(std::unique_lock<std::mutex>& lock);

  Write write_;
  std::vector<uint8_t> buffers_[2];
  int filling_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by |mutex_|: the block waiting for or under writing.
  const uint8_t* pending_ = nullptr;
  int64_t pending_count_ = 0;
  bool failed_ = false;
  bool stopping_ = false;
  std::thread thread_;  // not joinable when writing on the caller's thread
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_BLOCK_WRITER_THREAD_H_
