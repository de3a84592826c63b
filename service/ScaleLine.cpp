#include "service/ScaleLine.h"

#include <algorithm>

#include "common/ControlChars.h"
#include "common/QLCommands.h"
#include "common/QlScal_h.h"
#include "common/ScaleReply.h"

namespace ql {

ScaleLine::ScaleLine(MessagePump& pump, Hooks hooks) : pump_(pump), hooks_(std::move(hooks)) {}

ScaleLine::~ScaleLine() = default;

void ScaleLine::Attach(SerialPort* port, Timer* replyTimer) {
  port_ = port;
  replyTimer_ = replyTimer;
}

unsigned ScaleLine::KindOf(const std::string& frame) {
  // "Not recognised", alone or behind a reply cut short: the scale's last word.
  if (frame.ends_with(QL_REPLY_UNKNOWN)) return kUnrecognised;
  if (frame == std::string(1, QL_LF) + QL_ACK + QL_FRAME_END) return kAckFrame;
  if (IsStatusFrame(frame)) return kStatusFrame;
  const auto lines = std::count(frame.begin(), frame.end(), QL_LF);
  return lines <= 1 ? kOneLine : lines == 2 ? kTwoLines : kMoreLines;
}

unsigned ScaleLine::AnswerKinds(char command) {
  switch (command) {
    case QL_CMD_WEIGHT:
    case QL_CMD_GETTARE:
      return kTwoLines | kUnrecognised;
    case QL_CMD_TRANSACTION:  // short of its price lines, it is two
      return kTwoLines | kMoreLines | kUnrecognised;
    case QL_CMD_STATUS:
    case QL_CMD_ZERO:
      return kStatusFrame | kUnrecognised;
    case QL_ENQ:
    case QL_CMD_ATTRIBUTES:
    case QL_CMD_MAXWEIGHT:
    case QL_CMD_UNITS:
    case QL_CMD_MAXDISPLAYCHARS:
    case QL_CMD_GETUNITPRICE:
    case QL_CMD_GETSALESPRICE:
      return kOneLine | kUnrecognised;
    case QL_CMD_SETUNITPRICE:
    case QL_CMD_SETTARE:
    case QL_CMD_DISPLAYTEXT:
      return kAckFrame | kUnrecognised;
    default:  // a command of the raw test's: anything
      return kStatusFrame | kAckFrame | kUnrecognised | kOneLine | kTwoLines | kMoreLines;
  }
}

unsigned ScaleLine::Owed::Kinds() const {
  return unknown ? kStatusFrame | kAckFrame | kUnrecognised | kOneLine | kTwoLines | kMoreLines
                 : AnswerKinds(command);
}

bool ScaleLine::Suspect() const {
  return std::any_of(owed_.begin(), owed_.end(), [](const Owed& o) { return o.unknown; });
}

unsigned ScaleLine::AcceptedKinds(char command) {
  // The enquiry is the one command whose "not recognised" is an answer:
  // it tells the protocol.
  return command == QL_ENQ ? AnswerKinds(command) : AnswerKinds(command) & ~kUnrecognised;
}

void ScaleLine::Trace(const std::string& text) {
  if (hooks_.tracing && hooks_.tracing()) hooks_.trace(text);
}

void ScaleLine::Opened() {
  carry_.clear();
  BecomeSuspect("port opened");
}

void ScaleLine::Closed() {
  carry_.clear();
  if (current_) End(QL_ESCAL_RXDTIMEOUT);
}

void ScaleLine::BecomeSuspect(const std::string& why) {
  Trace("line suspect: " + why);
  // Behind everything known: what the line knows keeps its place.
  Owed unknown;
  unknown.unknown = true;
  unknown.deadline = pump_.NowMs() + kLatestReplyMs;
  owed_.push_back(unknown);
}

void ScaleLine::Expire(std::uint64_t now) {
  const bool wasSuspect = Suspect();
  std::erase_if(owed_, [&](const Owed& o) {
    return o.deadline <= now && (o.unknown || o.exchange != current_);
  });
  if (wasSuspect && !Suspect()) Trace("line in step: nothing unknown can come any more");
}

bool ScaleLine::Conflicts(char command) const {
  const unsigned accepted = AcceptedKinds(command);
  return std::any_of(owed_.begin(), owed_.end(),
                     [&](const Owed& o) { return (o.Kinds() & accepted) != 0; });
}

bool ScaleLine::ProbeOwed() const {
  return std::any_of(owed_.begin(), owed_.end(), [](const Owed& o) { return o.Probe(); });
}

void ScaleLine::End(std::int32_t status, std::string reply) {
  if (replyTimer_) replyTimer_->SetEnabled(false);
  std::shared_ptr<Exchange> ex = std::move(current_);
  if (!ex) return;
  ex->done = true;
  ex->status = status;
  ex->reply = std::move(reply);
  if (hooks_.tracing && hooks_.tracing()) {
    const std::string ms = std::to_string(pump_.NowMs() - ex->sentMs) + " ms";
    const std::string what = ex->probe ? "line check: sent \"" : "sent \"";
    hooks_.trace(what + RenderControlChars(ex->sent) + "\", " +
                 (status == 0        ? "reply \"" + RenderControlChars(ex->reply) + "\" after "
                  : ex->seen.empty() ? std::string("no reply after ")
                                     : "no answer in \"" + RenderControlChars(ex->seen) + "\" (" +
                                           std::to_string(status) + ") after ") +
                 ms);
  }
}

void ScaleLine::ReplyTimedOut() {
  // Unanswered is not over: the command stays owed.
  if (current_) End(QL_ESCAL_RXDTIMEOUT);
}

void ScaleLine::Poll() {
  if (!port_) return;
  if (!port_->PortOpen()) {
    // Closed under the exchange: no answer can come through it.
    if (current_) End(QL_ESCAL_RXDTIMEOUT);
    return;
  }
  std::string arrived;
  arrivedMs_ = readMs_;
  readMs_ = pump_.NowMs();
  try {
    arrived = port_->Input();
  } catch (const SerialError& e) {
    Trace(std::string("read: ") + e.what());
    if (hooks_.portTrouble) hooks_.portTrouble();
    if (current_) End(QL_ESCAL_RXDTIMEOUT);
    return;
  }
  if (arrived.empty()) {
    // Nothing more can come from a device that has gone.
    if (port_->DeviceGone()) {
      if (hooks_.portTrouble) hooks_.portTrouble();
      if (current_) End(QL_ESCAL_RXDTIMEOUT);
    }
    return;
  }
  if (current_) {
    // No answer of the protocol is that long: the line is babbling.
    current_->seen += arrived.substr(0, kMaxReplyLength);
    if (current_->seen.size() >= kMaxReplyLength) {
      current_->seen.resize(kMaxReplyLength);
      End(QL_ESCAL_RXDBADPACKET);
    }
  }
  Take(arrived);
}

void ScaleLine::Take(const std::string& arrived) {
  carry_ += arrived;
  const std::string_view end = QL_FRAME_END;
  for (;;) {
    // A frame begins with <LF>: what comes before one is noise.
    const std::size_t begin = carry_.find(QL_LF);
    if (begin != 0 && !carry_.empty()) {
      ++noise_;
      const std::size_t length = begin == std::string::npos ? carry_.size() : begin;
      const bool ended = carry_.substr(0, length).find(QL_FRAME_END) != std::string::npos;
      // Noise that stops at a <CR> may yet end a frame with the next byte:
      // the <CR> waits for it, however the bytes were cut into reads.
      const bool crWaits = begin == std::string::npos && !ended && carry_.back() == QL_CR;
      carry_.erase(0, crWaits ? length - 1 : length);
      // A frame without its start answers nothing; the frame that follows
      // noise is no answer either, whosever it is.
      if (current_ && ended)
        End(QL_ESCAL_RXDBADPACKET);
      else if (current_)
        current_->spoiled = true;
      BecomeSuspect("noise");
      if (crWaits) return;
    }
    if (carry_.empty()) return;
    const std::size_t at = carry_.find(end);
    if (at == std::string::npos) {
      // No frame of the protocol is that long.
      if (carry_.size() >= kMaxReplyLength) {
        ++noise_;
        carry_.clear();
        if (current_) End(QL_ESCAL_RXDBADPACKET);
        BecomeSuspect("a frame that never ends");
      }
      return;
    }
    const std::string frame = carry_.substr(0, at + end.size());
    carry_.erase(0, at + end.size());
    TakeFrame(frame, carry_.find(QL_LF) != std::string::npos);
  }
}

void ScaleLine::TakeFrame(const std::string& frame, bool more) {
  ++frames_;
  Expire(arrivedMs_);
  const unsigned kind = KindOf(frame);
  const std::string shown = "\"" + RenderControlChars(frame) + "\"";
  const auto it = std::find_if(owed_.begin(), owed_.end(),
                               [&](const Owed& o) { return (o.Kinds() & kind) != 0; });
  if (it == owed_.end()) {
    if (current_) End(QL_ESCAL_RXDBADPACKET);
    BecomeSuspect(shown + ", which nothing owed could send");
    return;
  }
  if (it->unknown) {
    // Nothing known could have sent it. The one frame taken from here on:
    // a status frame with nothing behind it, for the oldest probe written
    // after the line became suspect; everything before that probe is over.
    const auto probe = std::find_if(it, owed_.end(), [](const Owed& o) { return o.Probe(); });
    if (kind == kStatusFrame && !more && probe != owed_.end()) {
      const std::shared_ptr<Exchange> answered = probe->exchange;
      owed_.erase(owed_.begin(), probe + 1);
      if (answered == current_) End(0, frame);
      Trace("line in step: " + shown + " answers the probe");
      return;
    }
    Trace("line check: dropped " + shown + ", which the line cannot place");
    if (current_ && current_->spoiled) End(QL_ESCAL_RXDBADPACKET);
    return;
  }
  const std::shared_ptr<Exchange> owner = it->exchange;
  owed_.erase(owed_.begin(), it + 1);
  const bool unexpectedUnknown =
      kind == kUnrecognised && (AcceptedKinds(owner->command) & kUnrecognised) == 0;
  if (owner == current_) {
    if (more || owner->spoiled) {
      // Noise before it, or a frame behind it when nothing was written
      // after it: the rule's assumptions do not hold, so neither does it.
      End(QL_ESCAL_RXDBADPACKET);
      if (more) BecomeSuspect("a frame behind " + shown);
      return;
    }
    // The enquiry's "not recognised" tells the protocol only when it is all
    // there is.
    if ((kind & AcceptedKinds(owner->command)) &&
        (kind != kUnrecognised || frame == QL_REPLY_UNKNOWN))
      End(0, frame);
    else if (owner->command == QL_ENQ)
      End(QL_ESCAL_RXDBADPACKET);
    else
      End(QL_ESCAL_RXDINVALIDCOMMAND);
  } else {
    Trace("line check: dropped " + shown + ", an earlier \"" +
          RenderControlChars(std::string(1, owner->command)) + "\"'s");
  }
  // The scale read something other than what was written.
  if (unexpectedUnknown) BecomeSuspect("\"" + std::string(1, owner->command) + "\" not recognised");
}

bool ScaleLine::WriteProbe(std::string* reason) {
  const std::string text = std::string(1, QL_CMD_STATUS) + QL_CR;
  try {
    port_->Output(text);
  } catch (const SerialError& e) {
    if (reason) *reason = e.what();
    return false;
  }
  auto probe = std::make_shared<Exchange>();
  probe->command = QL_CMD_STATUS;
  probe->probe = true;
  probe->sent = text;
  probe->sentMs = pump_.NowMs();
  owed_.push_back({QL_CMD_STATUS, probe->sentMs + kLatestReplyMs, probe});
  current_ = probe;
  if (replyTimer_) replyTimer_->SetEnabled(true);
  return true;
}

ScaleLine::Sent ScaleLine::Send(const std::string& text, const std::function<bool()>& wanted,
                                std::shared_ptr<Exchange>* exchange, std::int32_t* status,
                                std::string* reason) {
  const char command = text.empty() ? '\0' : text.front();
  const std::uint64_t start = pump_.NowMs();
  const std::uint64_t seenBefore = frames_ + noise_;
  for (;;) {
    if (!wanted()) return Sent::NotWanted;
    Poll();
    Expire(pump_.NowMs());
    // A probe has done its work once the command no longer conflicts.
    if (current_ && current_->probe && !Conflicts(command)) End(QL_ESCAL_RXDTIMEOUT);
    if (!current_) {
      if (!Conflicts(command)) break;
      if (pump_.NowMs() - start >= kLineResyncMaxMs) {
        *status = frames_ + noise_ == seenBefore ? QL_ESCAL_RXDTIMEOUT : QL_ESCAL_RXDBADPACKET;
        Trace("line not in step after " + std::to_string(kLineResyncMaxMs) + " ms: \"" +
              RenderControlChars(text) + "\" not sent");
        return Sent::NotInStep;
      }
      // A status frame taken for the wrong probe leaves the other owing an
      // answer that has come: for a command that takes status frames that
      // one must be over (answered or out of time) before the next probe.
      const auto owedProbe =
          std::find_if(owed_.begin(), owed_.end(), [](const Owed& o) { return o.Probe(); });
      if (owedProbe == owed_.end() || (AcceptedKinds(command) & kStatusFrame) == 0) {
        if (!port_ || !WriteProbe(reason)) return Sent::PortFailed;
      } else {
        const std::uint64_t until =
            std::min<std::uint64_t>(owedProbe->deadline, start + kLineResyncMaxMs);
        if (!wake_) wake_ = pump_.CreateTimer([this] { wake_->SetEnabled(false); });
        wake_->SetInterval(
            static_cast<std::uint32_t>(std::max<std::uint64_t>(until - pump_.NowMs(), 1)));
        wake_->SetEnabled(true);
      }
    }
    pump_.WaitForEvents(port_);
    if (wake_) wake_->SetEnabled(false);
  }
  // Nothing can answer any more: what an answer past its time left half
  // made is noise, and would spoil this command's own answer.
  if (owed_.empty() && !carry_.empty()) {
    ++noise_;
    carry_.clear();
  }
  try {
    port_->Output(text);
  } catch (const SerialError& e) {
    if (reason) *reason = e.what();
    return Sent::PortFailed;
  }
  auto ex = std::make_shared<Exchange>();
  ex->command = command;
  ex->sent = text;
  ex->sentMs = pump_.NowMs();
  owed_.push_back({command, ex->sentMs + kLatestReplyMs, ex});
  current_ = ex;
  if (replyTimer_) replyTimer_->SetEnabled(true);
  *exchange = ex;
  return Sent::Yes;
}

}  // namespace ql
