// Errors that leave the portable core as exceptions; the COM shell turns
// them into COM errors. Everything else is reported through result codes.
#pragma once

#include <stdexcept>

namespace ql {

// A profile value that must be a number is missing or not numeric.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The component's version numbers do not fit the OPOS version number.
class VersionOverflowError : public std::overflow_error {
 public:
  using std::overflow_error::overflow_error;
};

}  // namespace ql
