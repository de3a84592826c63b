// The trace log's file on Windows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/TraceLog.h"

namespace ql {

std::unique_ptr<TraceFile> OpenWin32TraceFile(const std::string& path, std::string* why,
                                              std::uint64_t limit = kTraceFileLimit);

}  // namespace ql
