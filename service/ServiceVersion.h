// The OPOS version number of a component: major * 1000000 + minor * 1000 +
// revision, with the minor term formed as a signed 16-bit number.
#pragma once

#include <cstdint>

namespace ql {

struct ComponentVersion {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t revision = 0;
};

// This build's own numbers (from CMake).
ComponentVersion ServiceComponentVersion();

struct VersionTerms {
  std::int32_t major = 0;  // major * 1000000
  std::int32_t minor = 0;  // minor * 1000
  std::int32_t revision = 0;
  std::int32_t total = 0;
};

// Raises VersionOverflowError when a term or the sum does not fit; the minor
// term must fit 16 bits (minor 32 is the largest that does).
VersionTerms ComputeVersionTerms(const ComponentVersion& version);

}  // namespace ql
