// The two errors that cross the contract as exceptions, out of OpenService
// and out of creation; the COM shell turns them into COM errors (Visual
// Basic's 13 and 6) and the control-object side back into these. Everything
// else crosses as result codes.
#pragma once

#include <stdexcept>

namespace ql {

// A profile value that must be a number is missing, not numeric or beyond a
// Long (raised by OpenService).
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The component's version numbers do not fit the OPOS version number
// (raised by creation).
class VersionOverflowError : public std::overflow_error {
 public:
  using std::overflow_error::overflow_error;
};

}  // namespace ql
