// The weight read against a plain reading of the layout rules: the same
// reply must give the same result code, extended code, weight and unit,
// whether it is read at once or asynchronously, in one piece or in many.
//
// Input: one byte of options (bit 0 zero is a valid weight, bit 1 read
// asynchronously, bits 2-4 the size of the pieces the reply arrives in, 0 for
// one piece, bit 5 an earlier reply first), with bit 5 one byte of the
// earlier reply's status flags, then the reply. Whatever the earlier reply
// said must not change what this one comes to.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/ControlChars.h"
#include "common/QlScal_h.h"
#include "fuzz/ReplyReference.h"
#include "fuzz/ScriptedScale.h"

using namespace ql;
using namespace ql::fuzz;

namespace {

void Report(const std::string& reply, const char* what, std::int64_t got, std::int64_t want) {
  std::fprintf(stderr, "reply %s: %s %lld, the layout rules say %lld\n",
               RenderControlChars(reply).c_str(), what, static_cast<long long>(got),
               static_cast<long long>(want));
  std::abort();
}

// The reply as the link keeps it when it arrives in pieces of piece bytes:
// up to the end of the piece that completes the frame, at most kKept.
std::string KeptOfPieces(const std::string& bytes, std::size_t piece) {
  if (piece == 0) return bytes;
  const std::string first = bytes.substr(0, ref::kKept);
  const std::size_t end = ref::FindPair(first, '\r', '\x03');
  if (end == std::string::npos) return bytes;
  const std::size_t through = (end + 2 + piece - 1) / piece * piece;
  return bytes.substr(0, through);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool zeroValid = (data[0] & 1) != 0;
  const bool async = (data[0] & 2) != 0;
  const std::size_t piece = async ? 0 : (data[0] >> 2) & 7;
  const bool earlier = (data[0] & 0x20) != 0;
  if (earlier && size < 2) return 0;
  const std::size_t skip = earlier ? 2 : 1;
  const std::string reply(reinterpret_cast<const char*>(data + skip), size - skip);

  ScriptedScale scale;
  Check(scale.Ready(), "the scale enables");
  if (zeroValid) scale.So().DirectIO(QL_DIO_ACCEPTZERO, 0, "");
  if (earlier) {
    // Bits 0-1 motion and centre, 2-3 under and over, 4 calibration, 5 the
    // initial zero error, 6 a three-character line.
    const unsigned f = data[1];
    std::string status = "S";
    status += static_cast<char>('0' | (f & 3));
    status += static_cast<char>('0' | ((f >> 2) & 3) | ((f >> 4) & 1) << 3);
    if ((f & 0x40) != 0) status += static_cast<char>('0' | ((f >> 5) & 1) << 3);
    scale.ReplyOnce('W', "\n 7.500lb\r\n" + status + "\r\x03");
    std::int32_t ignored = 0;
    scale.So().ReadWeight(ignored, 0);
  }
  const std::int32_t unitBefore = scale.So().get_WeightUnit();
  scale.ReplyOnce('W', reply, piece);

  const ref::Reading want = ref::ReadWeight(KeptOfPieces(reply, piece), zeroValid);
  std::int32_t rc = 0, extended = 0, weight = -7;
  if (async) {
    scale.So().SetPropertyNumber(pidx::AsyncMode, 1);
    scale.So().SetPropertyNumber(pidx::DataEventEnabled, 1);
    Check(scale.So().ReadWeight(weight, 0) == 0, "an asynchronous read starts");
    Check(weight == -7, "an asynchronous read leaves the caller's weight");
    scale.Advance(3000);
    RecordingControl& events = scale.Control();
    Check(events.data.size() + events.errors.size() == 1, "an asynchronous read ends in one event");
    if (!events.data.empty()) {
      weight = events.data[0];
    } else {
      rc = events.errors[0].first;
      extended = events.errors[0].second;
    }
    scale.So().SetPropertyNumber(pidx::AsyncMode, 0);
  } else {
    rc = scale.So().ReadWeight(weight, 0);
    extended = scale.Extended();
  }

  if (rc != want.result) Report(reply, "result code", rc, want.result);
  if (extended != want.extended) Report(reply, "extended code", extended, want.extended);
  if (rc == 0) {
    if (weight != want.weight) Report(reply, "weight", weight, want.weight);
    const std::int32_t unit = scale.So().get_WeightUnit();
    const std::int32_t wantUnit = want.unitCode >= 0 ? want.unitCode : unitBefore;
    if (unit != wantUnit) Report(reply, "weight unit", unit, wantUnit);
  } else if (!async && weight != -7) {
    Report(reply, "a failed read changed the caller's weight to", weight, -7);
  }
  scale.CheckStillReads();
  return 0;
}
