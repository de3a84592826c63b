// The line to the scale: the port, the answers still owed on it and the
// rule by which a frame is taken as the answer to a command. Everything the
// service object sends goes through here, and every exchange ends in one
// verdict.
//
// What the rule assumes of scale and link:
//  - the scale answers in the order the commands were written;
//  - it answers a command at most once, with a frame of the kinds that
//    command can have (AnswerKinds), or with the unrecognised answer;
//  - any answer may be lost, come in pieces, or come late, but never later
//    than kLatestReplyMs after its command was written; later commands may
//    be written meanwhile (pipelined) or wait in the scale (queued).
//
// The rule. Frames carry no number, so what the line knows is what was
// written, when, and what each command can answer. A command is owed from
// its write until a frame is taken for it or kLatestReplyMs have passed.
// Each frame is taken for the oldest owed command that could have sent it;
// in order, everything owed before that one is over (answered or lost), and
// so is that one. It is a command's answer only when that oldest candidate
// is the command itself. A command is written only when nothing owed could
// send a frame it accepts; otherwise the line first sends a status probe,
// whose frame no weight, price or transaction command takes, and in
// order settles everything written before it.
//
// What the line cannot know (a port just opened, where an earlier instance
// or program may have left commands owing; a frame nothing owed could have
// sent; noise; a command the scale did not recognise) makes it suspect: the
// past is then unknown and any frame may be its. A suspect line takes a
// status frame that arrives with nothing begun behind it while a probe is
// owed as that probe's answer, and is in step again; it is in step too once
// kLatestReplyMs have passed since it became suspect.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "common/MessagePump.h"
#include "common/SerialPort.h"

namespace ql {

// The latest an answer can come after its command was written.
inline constexpr std::uint32_t kLatestReplyMs = 5000;
// How long a command waits for a line in step before it fails unsent.
inline constexpr std::uint32_t kLineResyncMaxMs = 2000;

class ScaleLine {
 public:
  // One exchange: a command and what became of it.
  struct Exchange {
    char command = 0;
    std::string sent;
    std::uint64_t sentMs = 0;
    bool probe = false;
    bool spoiled = false;  // noise came before its answer
    std::string seen;      // every byte that came while it was on the line
    bool done = false;
    // Once done: 0 with its answer in reply, else the extended code
    // (time-out, bad packet, not recognised).
    std::int32_t status = 0;
    std::string reply;
  };
  enum class Sent { Yes, NotInStep, PortFailed, NotWanted };

  struct Hooks {
    std::function<bool()> tracing;                  // exchanges are traced
    std::function<void(const std::string&)> trace;  // one trace record
    std::function<void()> portTrouble;              // a read failed or the device went
  };

  ScaleLine(MessagePump& pump, Hooks hooks);
  ~ScaleLine();
  ScaleLine(const ScaleLine&) = delete;
  ScaleLine& operator=(const ScaleLine&) = delete;

  void Attach(SerialPort* port, Timer* replyTimer);

  // A port just opened: an earlier user's answers may still come.
  void Opened();
  // The port closed under the line: the exchange on it ends without an
  // answer; what is owed stays owed, since the scale still answers.
  void Closed();

  // Waits, pumping, until no exchange is on the line and nothing owed could
  // send a frame the command accepts, probing when that helps; then writes
  // text. NotInStep after kLineResyncMaxMs (*status says whether nothing
  // came or something else did); PortFailed with the port's reason.
  // While it waits, wanted() says whether the command is still to go out
  // (the caller may have been released or closed meanwhile): NotWanted.
  Sent Send(const std::string& text, const std::function<bool()>& wanted,
            std::shared_ptr<Exchange>* exchange, std::int32_t* status, std::string* reason);
  // Takes what arrived.
  void Poll();
  // The reply time-out of the exchange on the line ran out. It ends without
  // an answer and stays owed.
  void ReplyTimedOut();

  bool Busy() const { return current_ != nullptr; }
  bool Suspect() const;
  std::size_t OwedCount() const { return owed_.size(); }

  // The kinds of frame, as bits.
  enum Kind : unsigned {
    kStatusFrame = 1,   // <LF>S and two or three status characters
    kAckFrame = 2,      // <LF><ACK><CR><ETX>
    kUnrecognised = 4,  // <LF>?<CR><ETX>
    kOneLine = 8,       // any other one-line frame
    kTwoLines = 16,     // a weight line and a status line
    kMoreLines = 32,    // three lines or more
  };
  static unsigned KindOf(const std::string& frame);
  // What a command can be answered with, and what it takes as its answer.
  static unsigned AnswerKinds(char command);
  static unsigned AcceptedKinds(char command);

 private:
  // A command written and not yet over, or (unknown) what the line cannot
  // know from the moment it became suspect: any frames at all.
  struct Owed {
    char command = 0;
    std::uint64_t deadline = 0;
    std::shared_ptr<Exchange> exchange;
    bool unknown = false;
    unsigned Kinds() const;
    bool Probe() const { return exchange && exchange->probe; }
  };
  // Ends what is owed past its latest time at `at`. Bytes read now may have
  // come any time since the read before, so they are placed as of then.
  void Expire(std::uint64_t at);
  bool Conflicts(char command) const;
  bool ProbeOwed() const;
  bool WriteProbe(std::string* reason);
  void Take(const std::string& arrived);
  // One whole frame; more says whether a frame has begun behind it.
  void TakeFrame(const std::string& frame, bool more);
  void BecomeSuspect(const std::string& why);
  void End(std::int32_t status, std::string reply = {});
  void Trace(const std::string& text);

  MessagePump& pump_;
  Hooks hooks_;
  SerialPort* port_ = nullptr;
  Timer* replyTimer_ = nullptr;
  std::unique_ptr<Timer> wake_;  // ends a wait for an owed answer
  std::deque<Owed> owed_;
  std::shared_ptr<Exchange> current_;  // on the line: its reply time runs
  std::string carry_;                  // an unfinished frame
  std::uint64_t frames_ = 0, noise_ = 0;
  std::uint64_t readMs_ = 0;     // the last read of the port: nothing older waits
  std::uint64_t arrivedMs_ = 0;  // the earliest the bytes being taken can have come  // what has
                                 // come, for a command left unsent
};

}  // namespace ql
