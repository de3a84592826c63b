// The randomised soak's plan, shared by the native and the Wine soak: a
// seeded generator that gives the same run on every compiler and width, the
// mix of operations, the weights and faults set on the simulated scale, and
// the tally of outcomes. Portable C++ only: the Wine soak is cross-built.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>

namespace soak {

// splitmix64: the standard library's distributions differ between
// implementations, so a seed would not replay elsewhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [lo, hi].
  std::int32_t Range(std::int32_t lo, std::int32_t hi) {
    return lo + static_cast<std::int32_t>(Next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool Chance(int percent) { return Range(0, 99) < percent; }

  // The generator of operation n: the run's operations follow from the seed
  // alone, whatever the outcome of those before them.
  static Rng ForOperation(std::uint64_t seed, long n) {
    return Rng(seed + static_cast<std::uint64_t>(n) * 0xD1B54A32D192ED03ull);
  }

 private:
  std::uint64_t s_;
};

enum class Op {
  Read,
  AsyncRead,
  Transaction,
  ReleaseClaim,
  DisableEnable,
  ClearInput,
  Fault,
  Pause
};

struct OpShare {
  Op op;
  int share;
  const char* name;
};
// Reads dominate, and a fault is often followed at once by a read: the
// pairing in which a late reply becomes the next read's weight.
inline constexpr OpShare kMix[] = {
    {Op::Read, 34, "read"},
    {Op::AsyncRead, 12, "async read"},
    {Op::Transaction, 6, "transaction"},
    {Op::ReleaseClaim, 10, "release+claim"},
    {Op::DisableEnable, 5, "disable+enable"},
    {Op::ClearInput, 4, "clear input"},
    {Op::Fault, 25, "fault"},
    {Op::Pause, 4, "pause"},
};

inline Op PickOp(Rng& r) {
  int total = 0;
  for (const auto& m : kMix) total += m.share;
  int pick = r.Range(0, total - 1);
  for (const auto& m : kMix) {
    if (pick < m.share) return m.op;
    pick -= m.share;
  }
  return Op::Read;
}

inline const char* OpName(Op op) {
  for (const auto& m : kMix)
    if (m.op == op) return m.name;
  return "?";
}

// A read's time-out: mostly none or short, now and then seconds.
inline std::int32_t PickTimeout(Rng& r) {
  const int p = r.Range(0, 99);
  if (p < 45) return 0;
  if (p < 85) return r.Range(1, 10) * 100;
  return r.Range(2, 4) * 1000;
}

// A fault for the scale's next reply, as a simulator command. The delays
// straddle the reply time-out and the quiet-line limit after it. A late
// reply holds every later one behind it (the scale answers in order), so
// a late one followed at once by commands is the scale busy and then quick;
// a slow link keeps eight replies 1.03 to 1.15 s late, commands flowing.
inline std::string PickFault(Rng& r) {
  static const int kLate[] = {900,  1100, 1300, 1500, 1520, 1550,
                              1600, 1700, 2000, 2500, 3000, 5000};
  switch (r.Range(0, 12)) {
    case 12:
      return "once slow " + std::to_string(r.Range(1030, 1035));
    case 0:
    case 1:
    case 2:
      return "once late " + std::to_string(kLate[r.Range(0, sizeof kLate / sizeof *kLate - 1)]);
    case 3:
    case 4:
      return "once late " + std::to_string(r.Range(900, 5000));
    case 5:
      return "once silent";
    case 6:
      return "once split " + std::to_string(r.Range(20, 600));
    case 7:
      return "once dribble " + std::to_string(r.Range(5, 80));
    case 8:
      return "once garble";
    case 9:
      return "once stray";
    case 10:
      return "once trailing";
    default:
      return "once late " + std::to_string(r.Range(100, 899));
  }
}

struct Unit {
  const char* name;   // for the simulator's unit command
  std::int32_t code;  // the WeightUnit property
};
inline constexpr Unit kUnits[] = {{"kg", 2}, {"lb", 4}, {"oz", 3}, {"g", 1}};

// What the simulated scale shows. Each read gets a new weight, so that an
// earlier one is recognisable; the history names the operation that set it.
class ScaleShows {
 public:
  std::int32_t weight = 1000;  // thousandths of the unit
  int unit = 0;                // index into kUnits

  // Commands for the simulator that set a new weight (and now and then a
  // new unit).
  std::string NextWeight(Rng& r, long op) {
    // Within capacity (30 whole units), never zero, never the last value.
    weight = 100 + (weight - 100 + r.Range(1, 997)) % 29800;
    history_.push_back({weight, op});
    if (history_.size() > 400) history_.pop_front();
    char text[32];
    std::snprintf(text, sizeof text, "weight %d.%03d", static_cast<int>(weight / 1000),
                  static_cast<int>(weight % 1000));
    return text;
  }
  std::string NextUnit(Rng& r) {
    unit = r.Range(0, sizeof kUnits / sizeof *kUnits - 1);
    return std::string("unit ") + kUnits[unit].name;
  }
  const Unit& CurrentUnit() const { return kUnits[unit]; }

  // Which earlier operation set this weight, for the report.
  std::string Origin(std::int32_t w) const {
    for (auto it = history_.rbegin(); it != history_.rend(); ++it)
      if (it->weight == w) return "the weight set for operation " + std::to_string(it->op);
    return "a weight not set in the last 400 reads";
  }

 private:
  struct Set {
    std::int32_t weight;
    long op;
  };
  std::deque<Set> history_;
};

// Counts of what happened, for the progress lines and the end.
struct Tally {
  long ops = 0, successes = 0, stale = 0, slow = 0, faults = 0;
  long firstStaleOp = 0;
  double firstStaleSeconds = 0;
  std::map<std::string, long> failures;  // "what rc/extended"

  void Failure(const char* what, long rc, long extended) {
    ++failures[std::string(what) + " " + std::to_string(rc) + "/" + std::to_string(extended)];
  }
  std::string FailureText() const {
    std::string t;
    for (const auto& f : failures)
      t += (t.empty() ? "" : ", ") + f.first + " x" + std::to_string(f.second);
    return t.empty() ? "none" : t;
  }
  std::string Line(double seconds) const {
    char head[160];
    std::snprintf(head, sizeof head,
                  "%.0f s, %ld operations, %ld checked successes, %ld faults injected, %ld stale, "
                  "%ld slow; failures: ",
                  seconds, ops, successes, faults, stale, slow);
    return head + FailureText();
  }
};

// A seed from the command line: decimal digits only.
inline bool ParseSeed(const std::string& text, std::uint64_t* seed) {
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *seed = v;
  return true;
}

// Generous bound on any one call: its time-out and ten seconds.
inline std::uint64_t BoundMs(std::int32_t timeout) {
  return static_cast<std::uint64_t>(timeout > 0 ? timeout : 0) + 10000;
}

}  // namespace soak
