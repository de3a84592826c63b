#include "common/PortReader.h"

#include "common/SerialPort.h"

namespace ql {

void PortReader::Collect(const WatchResult& r) {
  watching_ = false;
  stuck_ = false;
  if (r.state == WatchResult::Byte) taken_.push_back(r.byte);
}

WatchResult PortReader::EndWatch() {
  calls_.CancelWatch();
  WatchResult r = calls_.WatchAfter(stuck_ ? 0 : limitMs_);
  if (r.state == WatchResult::Pending) {
    if (!stuck_) stuckWhy_ = r.why;
    stuck_ = true;
    throw SerialError(calls_.Name() + ": the pending read did not end: " + stuckWhy_);
  }
  return r;
}

bool PortReader::Settle() {
  if (!watching_) return true;
  WatchResult r = calls_.WatchAfter(0);
  if (r.state == WatchResult::Pending) {
    if (calls_.Queued() == 0) return false;
    // Bytes are there and the watching read takes the first of them: it
    // must end before another read starts, or the two would share them and
    // the second would wait for a byte that never comes.
    if (!stuck_) r = calls_.WatchAfter(limitMs_);
    if (r.state == WatchResult::Pending) r = EndWatch();
  }
  Collect(r);
  return true;
}

int PortReader::InBufferCount() {
  if (!Settle()) return static_cast<int>(taken_.size());
  return static_cast<int>(taken_.size()) + calls_.Queued();
}

std::string PortReader::Input() {
  std::string more;
  // Counted while no read is outstanding, the queued bytes are all there
  // for this read: nothing else can take them.
  if (Settle()) {
    const int n = calls_.Queued();
    if (n > 0) more = calls_.Read(n, limitMs_);
  }
  std::string out = std::move(taken_);
  taken_.clear();
  return out + more;
}

void PortReader::Clear(bool output) {
  // Whatever the watching read took arrived before the purge: it goes too.
  if (watching_) Collect(EndWatch());
  taken_.clear();
  calls_.Purge(output);
}

PortReader::Watch PortReader::Arm() {
  if (watching_) {
    WatchResult r = calls_.WatchAfter(0);
    if (r.state == WatchResult::Pending) return taken_.empty() ? Watch::Waiting : Watch::Ready;
    Collect(r);
    // A failed read is not started again at once: a line that fails every
    // read would make the wait spin.
    if (r.state == WatchResult::Failed && taken_.empty()) return Watch::Unwatchable;
  }
  if (!taken_.empty()) return Watch::Ready;
  WatchResult r = calls_.StartWatch();
  switch (r.state) {
    case WatchResult::Pending:
      watching_ = true;
      return Watch::Waiting;
    case WatchResult::Byte:
      taken_.push_back(r.byte);
      return Watch::Ready;
    default:
      // Ended at once with nothing, or failed: a wait on it would spin.
      return Watch::Unwatchable;
  }
}

bool PortReader::Close(std::string* why) {
  taken_.clear();
  if (!watching_) return true;
  calls_.CancelWatch();
  const bool stuck = stuck_;
  WatchResult r = calls_.WatchAfter(stuck ? 0 : limitMs_);
  watching_ = false;
  stuck_ = false;
  if (r.state != WatchResult::Pending) return true;
  if (why) *why = stuck ? stuckWhy_ : r.why;
  return false;
}

}  // namespace ql
