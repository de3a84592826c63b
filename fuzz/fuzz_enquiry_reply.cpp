// The enquiry reply (<ENQ>) that tells the two protocols apart: any one-line
// answer naming OPOS, in any letter case, is the OPOS protocol; the
// unrecognised answer is a valid one here, a status frame or an
// acknowledgement is no answer to it.
#include <cstdint>
#include <string>

#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "fuzz/ReplyReference.h"
#include "fuzz/ScriptedScale.h"

using namespace ql;
using namespace ql::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  ScriptedScale scale;
  Check(scale.Open(), "the scale opens and is claimed");
  scale.ReplyOnce('\x05', reply);
  const bool enabled = scale.Enable();
  const ref::Framing f = ref::Frame(reply, '\x05');
  Check(enabled == (f.extended == 0), "enabling takes exactly a one-line answer to the enquiry");
  if (!enabled) {
    Check(scale.Result() == OPOS_E_FAILURE && scale.Extended() == QL_ESCAL_RXDBADPACKET,
          "no answer to the enquiry fails enabling as a bad packet");
    return 0;
  }
  bool opos = false;
  for (std::size_t i = 0; i + 3 < f.text.size() && !opos; ++i)
    opos = ref::Upper(f.text[i]) == 'O' && ref::Upper(f.text[i + 1]) == 'P' &&
           ref::Upper(f.text[i + 2]) == 'O' && ref::Upper(f.text[i + 3]) == 'S';
  Check(scale.So().DirectIO(QL_DIO_GETPROTOCOL, 0, "") == OPOS_SUCCESS, "the protocol is known");
  Check(scale.Extended() == (opos ? QL_MFG_OPOSPROTO : QL_MFG_ECRPROTO),
        "an answer naming OPOS is the OPOS protocol");
  scale.CheckStillReads();
  return 0;
}
