// The transaction reply (X) latched by direct I/O, against a plain reading of
// its four lines: the latched weight and prices are the reply's.
#include <cstdint>
#include <string>

#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "fuzz/ReplyReference.h"
#include "fuzz/ScriptedScale.h"

using namespace ql;
using namespace ql::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte is the option byte, so empty input has nothing to test.
  if (size < 1) return 0;
  // Bit 0 of the first byte makes zero a valid weight; the reply is every byte after it. For
  // example, the bytes 0x01 'X' give zeroValid true and the one-byte reply "X".
  const bool zeroValid = (data[0] & 1) != 0;
  const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
  ScriptedScale scale;
  Check(scale.Ready(), "the scale enables");
  // Accepting zero is set before latching, so the service object and the reference reading below
  // use the same zeroValid.
  if (zeroValid) scale.So().DirectIO(QL_DIO_ACCEPTZERO, 0, "");
  Check(scale.So().DirectIO(QL_DIO_LATCHENABLE, 0, "") == OPOS_SUCCESS, "the latch enables");
  // An earlier item, whose weight must not come back for this one.
  scale.Scale().Control("weight 2.5");
  Check(scale.So().DirectIO(QL_DIO_GETTRANSACTION, 0, "") == OPOS_SUCCESS,
        "an earlier transaction latches");
  scale.ReplyOnce('X', reply);
  // This second transaction read is the one that takes the fuzzed X reply.
  const std::int32_t rc = scale.So().DirectIO(QL_DIO_GETTRANSACTION, 0, "");

  // The reference needs both parts: the weight read from the whole reply as an X answer, and the
  // prices read from the framed text.
  const ref::Reading reading = ref::ReadWeight(reply, zeroValid, 'X');
  const ref::Framing f = ref::Frame(reply, 'X');
  const ref::Prices prices = ref::ReadTransactionPrices(f.text);
  if (reading.result == 0 && prices.ok) {
    Check(rc == OPOS_SUCCESS, "a whole transaction is latched");
    Check(scale.Extended() == QL_MFG_VALIDLATCHEDVALUE, "the latch holds a valid value");
    // -7 can only stay if ReadWeight writes nothing.
    std::int32_t weight = -7;
    Check(scale.So().ReadWeight(weight, 0) == OPOS_SUCCESS, "the latched weight reads");
    Check(weight == reading.weight, "the latched weight is the reply's");
    Check(scale.So().get_UnitPrice() == ref::PriceValue(prices.unit),
          "the latched unit price is the reply's");
    Check(scale.So().get_SalesPrice() == ref::PriceValue(prices.sales),
          "the latched sales price is the reply's");
  } else {
    Check(rc == OPOS_E_FAILURE, "a reply that is no whole transaction fails");
    Check(scale.Extended() == QL_MFG_INVALIDLATCHEDVALUE, "the latch holds no valid value");
    std::int32_t weight = -7;
    // A failed latch must read back as success with weight 0, not the 2.5 from the first
    // transaction.
    Check(scale.So().ReadWeight(weight, 0) == OPOS_SUCCESS && weight == 0,
          "a failed transaction leaves no earlier weight in the latch");
  }
  // Turns the latch off again before the shared after-check.
  scale.So().DirectIO(QL_DIO_LATCHDISABLE, 0, "");
  scale.CheckStillReads();
  return 0;
}
