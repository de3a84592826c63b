// What a long run leaves behind in this process: its open descriptors and
// resident memory, read from /proc.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ql {

inline int OpenDescriptors() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

inline long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace ql
