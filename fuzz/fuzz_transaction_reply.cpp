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

namespace {

struct Prices {
  bool ok = false;
  std::string unit, sales;
};

// S the status line's <LF>, A the <CR><LF> after it, B the next, C the frame
// end after B.
Prices ReadPrices(const std::string& reply) {
  Prices p;
  const std::size_t s = ref::FindPair(reply, '\n', 'S');
  if (s == std::string::npos) return p;
  const std::size_t a = ref::FindPair(reply, '\r', '\n', s);
  if (a == std::string::npos || a < s + 4) return p;
  const std::size_t b = ref::FindPair(reply, '\r', '\n', a + 2);
  if (b == std::string::npos) return p;
  const std::size_t c = ref::FindPair(reply, '\r', '\x03', b + 2);
  if (c == std::string::npos) return p;
  p.ok = true;
  p.unit = reply.substr(a + 2, b - a - 2);
  p.sales = reply.substr(b + 2, c - b - 2);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool zeroValid = (data[0] & 1) != 0;
  const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
  ScriptedScale scale;
  Check(scale.Ready(), "the scale enables");
  if (zeroValid) scale.So().DirectIO(QL_DIO_ACCEPTZERO, 0, "");
  Check(scale.So().DirectIO(QL_DIO_LATCHENABLE, 0, "") == OPOS_SUCCESS, "the latch enables");
  // An earlier item, whose weight must not come back for this one.
  scale.Scale().Control("weight 2.5");
  Check(scale.So().DirectIO(QL_DIO_GETTRANSACTION, 0, "") == OPOS_SUCCESS,
        "an earlier transaction latches");
  scale.ReplyOnce('X', reply);
  const std::int32_t rc = scale.So().DirectIO(QL_DIO_GETTRANSACTION, 0, "");

  const ref::Reading reading = ref::ReadWeight(reply, zeroValid, 'X');
  const ref::Framing f = ref::Frame(reply, 'X');
  const Prices prices = ReadPrices(f.text);
  if (reading.result == 0 && prices.ok) {
    Check(rc == OPOS_SUCCESS, "a whole transaction is latched");
    Check(scale.Extended() == QL_MFG_VALIDLATCHEDVALUE, "the latch holds a valid value");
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
    Check(scale.So().ReadWeight(weight, 0) == OPOS_SUCCESS && weight == 0,
          "a failed transaction leaves no earlier weight in the latch");
  }
  scale.So().DirectIO(QL_DIO_LATCHDISABLE, 0, "");
  scale.CheckStillReads();
  return 0;
}
