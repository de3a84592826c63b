// The trace log's file on Linux.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/TraceLog.h"

namespace ql {

// A Windows path with a drive letter ("c:\OposAdmin.log") names a file of
// the same name under $XDG_STATE_HOME/qlbalance/ (~/.local/state when
// unset); any other path is used as it is.
std::string MapTracePath(const std::string& path);

std::unique_ptr<TraceFile> OpenPosixTraceFile(const std::string& path, std::string* why,
                                              std::uint64_t limit = kTraceFileLimit);

}  // namespace ql
