// Price replies: the unit price (p), the sales price (s) and the
// acknowledgement of a new unit price (P), against a plain reading of the
// price line.
//
// Input: one byte choosing the command, eight bytes of unit price for P,
// then the reply.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/Opos_h.h"
#include "fuzz/ReplyReference.h"
#include "fuzz/ScriptedScale.h"

using namespace ql;
using namespace ql::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int which = in.ConsumeIntegralInRange(0, 2);
  const std::int64_t price = in.ConsumeIntegral<std::int64_t>();
  const std::string reply = in.ConsumeRemainingBytesAsString();

  ScriptedScale scale;
  Check(scale.Ready(), "the scale enables");
  const char command = which == 0 ? 'p' : which == 1 ? 's' : 'P';
  const ref::Framing f = ref::Frame(reply, command);
  if (which == 2) {
    scale.ReplyOnce('P', reply);
    scale.So().put_UnitPrice(price);
    Check((scale.Result() == OPOS_SUCCESS) == (f.extended == 0 && f.text == "\n\x06\r\x03"),
          "a unit price is taken exactly when the whole reply is the acknowledgement");
  } else {
    scale.ReplyOnce(command, reply);
    const Currency got = which == 0 ? scale.So().get_UnitPrice() : scale.So().get_SalesPrice();
    // p's price runs to the first <CR>, s's to the first <CR><ETX>.
    std::size_t end = std::string::npos;
    if (f.extended == 0) end = which == 0 ? f.text.find('\r') : ref::FindPair(f.text, '\r', '\x03');
    const std::optional<std::int64_t> value = end != std::string::npos && end >= 2
                                                  ? ref::PriceOf(f.text.substr(1, end - 1))
                                                  : std::nullopt;
    if (value) {
      Check(scale.Result() == OPOS_SUCCESS, "a price line is a price");
      Check(got == *value, "the price is the line's value");
    } else {
      // An answer that is no price is a bad reply, never a price of 0.00.
      Check(scale.Result() == OPOS_E_FAILURE, "no price line is a failed price read");
      Check(got == 0, "a failed price read gives 0");
    }
  }
  scale.CheckStillReads();
  return 0;
}
