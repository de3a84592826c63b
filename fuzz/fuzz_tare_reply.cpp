// The tare reply (t) against a plain reading of the weight line.
#include <cstdint>
#include <string>

#include "common/Opos_h.h"
#include "fuzz/ReplyReference.h"
#include "fuzz/ScriptedScale.h"

using namespace ql;
using namespace ql::fuzz;

// Reads the whole input as the scale's answer to the tare command, then checks the service
// object's result against the reference reading of the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  ScriptedScale scale;
  Check(scale.Ready(), "the scale enables");
  scale.ReplyOnce('t', reply);
  // Reading TareWeight sends the t command, which takes the queued reply; the result code of that
  // exchange then comes from scale.Result().
  const std::int32_t tare = scale.So().GetPropertyNumber(pidx::TareWeight);
  const std::int32_t rc = scale.Result();
  const ref::Framing f = ref::Frame(reply, 't');
  const ref::WeightLine w = ref::ReadWeightLine(f.text);
  // A tare counts only when the framing is clean (extended 0) and the framed text parses as a
  // weight line.
  if (f.extended == 0 && w.ok) {
    Check(rc == OPOS_SUCCESS, "a weight line is a tare");
    Check(tare == w.thousandths, "the tare is the weight line's");
  } else {
    Check(rc == OPOS_E_FAILURE, "no weight line is a failed tare read");
    Check(tare == 0, "a failed tare read gives 0");
  }
  // Runs the shared after-check on the instance, whatever the reply was.
  scale.CheckStillReads();
  return 0;
}
