/*
 * Builds the component version number from major, minor and revision terms, checking each product
 * and the sum in 64-bit arithmetic before narrowing, and raises VersionOverflowError when one does
 * not fit.
 */
#include "service/ServiceVersion.h"

#include <limits>
#include <string>

#include "QLVersion.h"
#include "contract/ServiceErrors.h"

namespace ql {

ComponentVersion ServiceComponentVersion() {
  return {QL_SVC_VERSION_MAJOR, QL_SVC_VERSION_MINOR, QL_SVC_VERSION_REVISION};
}

namespace {
template <typename Int>
std::int32_t Checked(std::int64_t value, const char* what) {
  if (value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max())
    throw VersionOverflowError(std::string("Overflow in the service object version: ") + what);
  return static_cast<std::int32_t>(value);
}
}  // namespace

VersionTerms ComputeVersionTerms(const ComponentVersion& v) {
  VersionTerms t;
  t.major = Checked<std::int32_t>(std::int64_t{v.major} * 1000000, "major");
  // Minor 32 gives 32000 and fits 16 bits; minor 33 gives 33000 and raises.
  t.minor = Checked<std::int16_t>(std::int64_t{v.minor} * 1000, "minor");
  t.revision = v.revision;
  t.total = Checked<std::int32_t>(std::int64_t{t.major} + t.minor + t.revision, "sum");
  return t;
}

}  // namespace ql
