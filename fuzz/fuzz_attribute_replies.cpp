// The attribute queries of enabling (A, m, u) against a plain reading of
// their replies: a reply of the right shape sets the capability, capacity
// or unit; any other leaves the profile's value; only an empty one fails.
//
// Input: the three replies in that order.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "fuzz/ReplyReference.h"
#include "fuzz/ScriptedScale.h"

using namespace ql;
using namespace ql::fuzz;

// Feeds three fuzzed replies to the attribute queries that enabling sends, then checks the
// resulting properties against a plain reading of each reply. The first two replies take at most
// 300 bytes each, and the unit reply takes the rest of the input. The capability, maximum-weight
// and unit values are read after claiming but before enabling, so they serve as the baseline. The
// replies are scripted once per command letter, so enabling consumes them in order. When enabling
// fails, only the result codes are checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string a = in.ConsumeRandomLengthString(300);
  const std::string m = in.ConsumeRandomLengthString(300);
  const std::string u = in.ConsumeRemainingBytesAsString();

  ScriptedScale scale;
  Check(scale.Open(), "the scale opens and is claimed");
  ServiceObject& so = scale.So();
  const std::int32_t caps[] = {pidx::CapDisplay, pidx::CapDisplayText, pidx::CapPriceCalculating,
                               pidx::CapTareWeight, pidx::CapZeroScale};
  std::int32_t want[5];
  for (int i = 0; i < 5; ++i) want[i] = so.GetPropertyNumber(caps[i]);
  std::int32_t wantMaximum = so.GetPropertyNumber(pidx::MaximumWeight);
  std::int32_t wantUnit = so.GetPropertyNumber(pidx::WeightUnit);

  scale.ReplyOnce('A', a);
  scale.ReplyOnce('m', m);
  scale.ReplyOnce('u', u);
  const bool enabled = scale.Enable();

  const ref::Framing fa = ref::Frame(a, 'A'), fm = ref::Frame(m, 'm'), fu = ref::Frame(u, 'u');
  // Enabling succeeds exactly when all three replies frame with extended 0.
  Check(enabled == (fa.extended == 0 && fm.extended == 0 && fu.extended == 0),
        "enabling fails exactly when a query got no usable reply");
  if (!enabled) {
    Check(scale.Result() == OPOS_E_FAILURE && scale.Extended() == QL_ESCAL_RXDBADPACKET,
          "a query without a reply fails enabling as a bad packet");
    return 0;
  }
  const std::string& at = fa.text;
  // Only one shape counts: newline first, carriage return at 6, ETX at 7. Letters 1 to 5 map to
  // the five capabilities, so "\nTFTFF\r\x03" gives true, false, true, false, false.
  if (at.find('\n') == 0 && at.find('\r') == 6 && at.find('\x03') == 7)
    for (int i = 0; i < 5; ++i) want[i] = at[1 + i] == 'T' ? OPOS_TRUE : OPOS_FALSE;
  for (int i = 0; i < 5; ++i)
    Check(so.GetPropertyNumber(caps[i]) == want[i], "a capability follows the attribute reply");

  const std::size_t end = ref::FindPair(fm.text, '\r', '\x03');
  std::int64_t maximum = 0;
  bool number = true;
  // Digits between index 1 and the CR-ETX pair form the capacity; "\n15\r\x03" gives 15000. A
  // non-digit keeps the earlier value.
  for (std::size_t i = 1; i < end && number; ++i) {
    const char c = fm.text[i];
    number = c >= '0' && c <= '9';
    if (number) maximum = maximum * 10 + (c - '0');
    if (maximum > ref::kLongMax) number = false;
  }
  if (number && maximum * 1000 <= ref::kLongMax)
    wantMaximum = static_cast<std::int32_t>(maximum * 1000);
  Check(so.GetPropertyNumber(pidx::MaximumWeight) == wantMaximum,
        "the capacity follows the maximum-weight reply");

  // A digit from 1 to 4 at index 1 gives that unit; anything else is expected as 0.
  const char digit = fu.text.size() > 1 ? fu.text[1] : '\0';
  wantUnit = digit >= '1' && digit <= '4' ? digit - '0' : 0;
  Check(so.GetPropertyNumber(pidx::WeightUnit) == wantUnit, "the unit follows the unit reply");
  scale.CheckStillReads();
  return 0;
}
