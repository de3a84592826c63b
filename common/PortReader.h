// The read side of a port whose arrivals are watched by one pending
// one-byte read (the Windows comm port, opened for overlapped I/O). It
// decides when that watching read starts, is collected or cancelled, and how
// many bytes a read asks for, so that at most one read is ever outstanding,
// a read asks only for bytes that are there, and every wait has a limit.
// The system calls sit behind PortReadCalls; the Win32 port is the adapter.
#pragma once

#include <cstdint>
#include <string>

namespace ql {

struct WatchResult {
  enum State {
    Pending,  // still waiting for a byte
    Byte,     // ended with one byte
    Empty,    // ended with nothing: its own time limit, or cancelled
    Failed,   // ended with an error, such as a line that went away
  };
  State state = Pending;
  char byte = 0;
  // The system's words: why it failed, or why a wait for it ran out.
  std::string why;
};

class PortReadCalls {
 public:
  virtual ~PortReadCalls() = default;
  // For messages: the port's name.
  virtual std::string Name() const = 0;
  // Starts the one-byte watching read; its result if it ended at once.
  virtual WatchResult StartWatch() = 0;
  // How the watching read stands after waiting up to ms for it to end
  // (0: a look, no wait).
  virtual WatchResult WatchAfter(std::uint32_t ms) = 0;
  // Asks the system to end the watching read now; WatchAfter collects it.
  virtual void CancelWatch() = 0;
  // Bytes received that no read has taken.
  virtual int Queued() = 0;
  // Reads n bytes, which are there, within ms; raises SerialError on a
  // failure or when the time runs out.
  virtual std::string Read(int n, std::uint32_t ms) = 0;
  // Discards every received byte that no read has taken, and pending output
  // too when asked.
  virtual void Purge(bool output) = 0;
};

class PortReader {
 public:
  // limitMs bounds each wait of the calls (the reply time-out).
  PortReader(PortReadCalls& calls, std::uint32_t limitMs) : calls_(calls), limitMs_(limitMs) {}

  int InBufferCount();
  // Every byte received, in order, each once.
  std::string Input();
  // Discards everything received so far (and pending output when asked).
  void Clear(bool output);

  enum class Watch {
    Waiting,      // the watching read is pending: wait on its event
    Ready,        // bytes are waiting: the wait must end at once
    Unwatchable,  // the watching read fails: do not wait on the port now
  };
  Watch Arm();

  // Ends the watching read before the port closes; false when it did not
  // end even after a cancel, so its buffers must outlive the port. why then
  // holds the system's words.
  bool Close(std::string* why);

  bool Watching() const { return watching_; }

 private:
  // Collects the watching read when it has ended, or is about to because
  // bytes are queued; true when no read is outstanding afterwards.
  bool Settle();
  // Cancels the watching read and waits for its end; raises when it does
  // not end.
  WatchResult EndWatch();
  void Collect(const WatchResult& r);

  PortReadCalls& calls_;
  std::uint32_t limitMs_;
  bool watching_ = false;
  // A cancel did not end the watching read: only look at it from now on,
  // so that every call does not wait out the limit again.
  bool stuck_ = false;
  std::string stuckWhy_;
  std::string taken_;  // bytes the watching read took, not yet handed out
};

}  // namespace ql
