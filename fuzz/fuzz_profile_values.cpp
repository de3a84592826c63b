// A whole device profile as the registry may hold it: every value of a new
// profile and the provider's log settings, each left as created or given
// any type and any bytes (none, empty, unterminated, huge), through
// OpenService, ClaimDevice, enabling and a read against the scripted scale.
// Every call answers with a result code of the closed set or raises the
// conversion error that COM reports as a type mismatch or an overflow (a
// number that is none), and a closed instance opens the unchanged profile
// again with the same answers.
//
// Input: for each value in turn, whether it changes, its type and its data.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/Opos_h.h"
#include "common/Registry.h"
#include "common/basWinReg.h"
#include "contract/ServiceErrors.h"
#include "fuzz/ScriptedScale.h"

using namespace ql;
using namespace ql::fuzz;
namespace P = ql::profile;

namespace {

constexpr std::int32_t kRaised = -1;

bool IsResultCode(std::int32_t rc) {
  return rc == OPOS_SUCCESS || rc == kRaised || (rc >= 101 && rc <= 116);
}

void Steps(ScriptedScale& scale, std::vector<std::int32_t>* results) {
  ServiceObject& so = scale.So();
  results->push_back(so.OpenService(P::kDeviceClass, "fuzz", &scale.Control()));
  if (results->back() != OPOS_SUCCESS) return;
  results->push_back(so.ClaimDevice(0));
  if (results->back() != OPOS_SUCCESS) return;
  so.SetPropertyNumber(pidx::DeviceEnabled, 1);
  results->push_back(scale.Result());
  if (results->back() != OPOS_SUCCESS) return;
  std::int32_t weight = 0;
  results->push_back(so.ReadWeight(weight, 0));
}

// OpenService, ClaimDevice, enabling and one read: each result, until one
// fails or raises.
std::vector<std::int32_t> Session(ScriptedScale& scale) {
  std::vector<std::int32_t> results;
  try {
    Steps(scale, &results);
  } catch (const ConversionError&) {
    results.push_back(kRaised);
  } catch (const VersionOverflowError&) {
    results.push_back(kRaised);
  }
  return results;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string profile = std::string(P::kClassRoot) + "\\" + P::kDeviceClass + "\\fuzz";
  const std::string provider = std::string(P::kProviderRoot) + "\\" + P::kProviderName;
  const struct {
    const std::string& key;
    const char* name;
  } values[] = {
      {profile, ""},
      {profile, P::kServiceObject},
      {profile, P::kSerialPort},
      {profile, P::kBaudRate},
      {profile, P::kDataBits},
      {profile, P::kParity},
      {profile, P::kInitialMaximumWeight},
      {profile, P::kInitialWeightUnits},
      {profile, P::kInitialCapDisplay},
      {profile, P::kInitialCapDisplayText},
      {profile, P::kInitialCapPriceCalculating},
      {profile, P::kInitialCapTareWeight},
      {profile, P::kInitialCapZeroScale},
      {profile, P::kInitialMaxDisplayTextChars},
      {provider, P::kLogVerbosity},
  };
  ScriptedScale scale;
  for (const auto& v : values) {
    if (!in.ConsumeBool()) continue;
    const std::uint32_t types[] = {kRegSz, kRegSz, kRegBinary, kRegDword, 2, 7, 0, 0xffffffffu};
    const std::uint32_t type = in.PickValueInArray(types);
    std::string bytes = in.ConsumeRandomLengthString(64);
    if (in.ConsumeIntegralInRange(0, 31) == 0) bytes.append(70000, bytes.empty() ? '9' : bytes[0]);
    scale.Registry().SetRawValue(v.key, v.name, type, bytes);
  }
  const std::vector<std::int32_t> first = Session(scale);
  for (std::int32_t rc : first) Check(IsResultCode(rc), "every call answers a result code");
  scale.So().CloseService();
  scale.Advance(1000);
  Check(Session(scale) == first, "the same profile opens again with the same answers");
  return 0;
}
