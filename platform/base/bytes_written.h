// The bytes this process has written through its open files and copies:
// what a file server takes off its last look at a volume's free space
// before it asks the file system again.
#pragma once

#include <atomic>
#include <cstdint>

namespace kestrix {

inline std::atomic<uint64_t> g_bytes_written{0};

inline void note_bytes_written(uint64_t count) {
  g_bytes_written.fetch_add(count, std::memory_order_relaxed);
}

inline uint64_t bytes_written() {
  return g_bytes_written.load(std::memory_order_relaxed);
}

}  // namespace kestrix
