// Status replies: enabling (S), the internal health check (S) and zeroing
// (Z) against a plain reading of the status line.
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string enableReply = in.ConsumeRandomLengthString(300);
  const std::string healthReply = in.ConsumeRandomLengthString(300);
  const std::string zeroReply = in.ConsumeRemainingBytesAsString();

  ScriptedScale scale;
  Check(scale.Open(), "the scale opens and is claimed");
  scale.ReplyOnce('S', enableReply);
  const bool enabled = scale.Enable();
  const ref::Framing f = ref::Frame(enableReply, 'S');
  const bool wantEnabled = f.extended == 0 && f.text.back() == '\x03';
  // A framed status reply enables. Anything else leaves the line suspect: it
  // may still enable, but only on the scale's own status answer to the
  // probe that brings the line back in step (the simulator's, here).
  if (wantEnabled) Check(enabled, "enabling takes a framed status reply");
  if (!wantEnabled && enabled) {
    Check(scale.Result() == OPOS_SUCCESS, "an enable after the line came back in step");
  } else if (!enabled) {
    // Enabling wants a status frame: anything else that came, "?" or noise
    // included, is a bad packet; silence or a frame still unfinished is a
    // time-out.
    const bool unfinished =
        f.extended == ref::kRxTimeout && (enableReply.empty() || enableReply[0] == '\n');
    const bool badPacket = !unfinished;
    Check(scale.Result() == (badPacket ? OPOS_E_FAILURE : OPOS_E_TIMEOUT), "enabling's result");
    Check(scale.Extended() == (badPacket ? QL_ESCAL_RXDBADPACKET : QL_ESCAL_RXDTIMEOUT),
          "enabling's extended code");
    // Once what the bad one left owed is out of time.
    scale.Advance(kLatestReplyMs);
    Check(scale.Enable(), "a good status reply enables after a bad one");
  }

  scale.ReplyOnce('S', healthReply);
  const std::int32_t rc = scale.So().CheckHealth(OPOS_CH_INTERNAL);
  const std::string text = scale.So().GetPropertyString(pidx::CheckHealthText);
  const ref::Framing h = ref::Frame(healthReply, 'S');
  const ref::Status status = ref::ReadStatus(h.text);
  if (h.extended == 0 && status.found) {
    Check(rc == OPOS_SUCCESS, "a status line is a healthy scale");
    Check(text == "Internal HCheck: Success - Scale status is " + status.text,
          "the health text shows the status line");
  } else {
    Check(rc == OPOS_E_FAILURE, "no status line is a failed health check");
  }
  // A reply that was not the status frame leaves the S owed: a status frame
  // coming next may be its own, so nothing that takes one goes out until
  // the S is out of time.
  if (h.extended != 0) scale.Advance(kLatestReplyMs);

  scale.ReplyOnce('Z', zeroReply);
  const ref::Framing z = ref::Frame(zeroReply, 'Z');
  const ref::Status zs = ref::ReadStatus(z.text);
  const std::int32_t zero = scale.So().ZeroScale();
  Check((zero == OPOS_SUCCESS) == (z.extended == 0 && zs.found && zs.centre),
        "zeroing succeeds exactly at centre of zero");
  scale.CheckStillReads();
  return 0;
}
