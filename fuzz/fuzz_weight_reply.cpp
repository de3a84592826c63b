// Weight reads that take several attempts: a run of replies for the retry
// loops (once, timed, for ever; at once or asynchronously). Every read ends
// on the virtual clock with a code from the closed set, reports at most one
// event, and leaves an instance that reads again.
//
// Input: the time-out's choice and the mode, then up to eight replies; after
// them the scale answers with a good weight.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <set>
#include <string>

#include "common/OposScal_h.h"
#include "common/QlScal_h.h"
#include "fuzz/ScriptedScale.h"

using namespace ql;
using namespace ql::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::int32_t timeouts[] = {0, OPOS_FOREVER, 300, 2500};
  const std::int32_t timeout = timeouts[in.ConsumeIntegralInRange(0, 3)];
  const bool async = in.ConsumeBool();
  const bool zeroValid = in.ConsumeBool();

  ScriptedScale scale;
  Check(scale.Ready(), "the scale enables");
  if (zeroValid) scale.So().DirectIO(QL_DIO_ACCEPTZERO, 0, "");
  scale.Scale().Control("weight 2.5");
  for (int i = 0; i < 8 && in.remaining_bytes() > 0; ++i)
    scale.ReplyOnce('W', in.ConsumeRandomLengthString(300), in.ConsumeIntegralInRange(0, 9));

  static const std::set<std::int32_t> kResults = {OPOS_SUCCESS, OPOS_E_FAILURE, OPOS_E_TIMEOUT,
                                                  OPOS_E_EXTENDED};
  static const std::set<std::int32_t> kExtended = {0,
                                                   QL_ESCAL_NOTSTABLE,
                                                   QL_ESCAL_WEIGHTISZERO,
                                                   QL_ESCAL_BELOWZERO,
                                                   QL_ESCAL_RXDBADPACKET,
                                                   QL_ESCAL_RXDINVALIDCOMMAND,
                                                   QL_ESCAL_RXDTIMEOUT,
                                                   QL_ESCAL_CALIBRATIONERROR,
                                                   QL_ESCAL_INITIALZEROERROR,
                                                   QL_ESCAL_READTIMEOUT,
                                                   OPOS_ESCAL_OVERWEIGHT};
  std::int32_t weight = -7;
  if (async) {
    scale.So().SetPropertyNumber(pidx::AsyncMode, 1);
    scale.So().SetPropertyNumber(pidx::DataEventEnabled, 1);
    Check(scale.So().ReadWeight(weight, timeout) == OPOS_SUCCESS, "an asynchronous read starts");
    // Eight replies, each at most a reply time-out, and the time-out itself.
    scale.Advance(20000);
    const RecordingControl& events = scale.Control();
    Check(events.data.size() + events.errors.size() == 1, "an asynchronous read ends in one event");
    if (!events.errors.empty()) {
      Check(kResults.count(events.errors[0].first) == 1, "an error event's result code is known");
      Check(events.errors[0].first != OPOS_SUCCESS, "an error event reports an error");
      Check(kExtended.count(events.errors[0].second) == 1, "an error event's extended code");
    } else {
      Check(events.data[0] > 0 || zeroValid, "a data event carries a weight");
    }
    scale.So().SetPropertyNumber(pidx::AsyncMode, 0);
  } else {
    const std::int32_t rc = scale.So().ReadWeight(weight, timeout);
    Check(kResults.count(rc) == 1, "a read's result code is known");
    Check(kExtended.count(scale.Extended()) == 1, "a read's extended code is known");
    Check((rc == OPOS_SUCCESS) == (weight != -7), "a weight comes back exactly on success");
    Check(rc != OPOS_SUCCESS || weight > 0 || zeroValid, "a zero weight only where it is valid");
  }
  scale.CheckStillReads();
  return 0;
}
