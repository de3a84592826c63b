// The REGEDIT4 text of a key tree below HKEY_LOCAL_MACHINE, and the tree of
// such a text: what the Linux registry file holds and what regedit reads
// and writes on Windows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/MemoryRegistry.h"

namespace ql {

// Keys may lie at most this many levels below HKEY_LOCAL_MACHINE, the limit
// of the Windows registry; a text with a deeper key does not parse.
inline constexpr std::size_t kMaxRegKeyDepth = 512;

std::string FormatRegText(const RegKeyNode& root);
// Raises RegistryStoreError naming origin and line when the text does not parse.
std::unique_ptr<RegKeyNode> ParseRegText(const std::string& text, const std::string& origin);

}  // namespace ql
