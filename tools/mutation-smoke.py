#!/usr/bin/python3
"""A small mutation smoke of the service core, outside `make test`.

Applies each mutant of a fixed list (one line of one file changed), rebuilds
the unit-label tests in build/native and runs them; a mutant is killed when a
test fails. The file is restored after every mutant, also when interrupted.
A mutant whose line is no longer in its file is reported and skipped, so the
list can lag behind the code without lying about the score.

  tools/mutation-smoke.py [--build DIR] [--only N,...] [--list]
"""
import argparse
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (file, the line as it stands, the mutant): each is a fault a user would
# see (a stale weight, a wrong code, a bad price on the scale), and each still
# compiles without a warning, so that only the tests judge it.
MUTANTS = [
    ("service/Sequencer.cpp",
     "if (needEnabled && !mbln_DeviceEnabled) return OPOS_E_DISABLED;",
     "if (needEnabled && false) return OPOS_E_DISABLED;"),
    ("service/Sequencer.cpp",
     "if (lTimeout < OPOS_FOREVER) return mlng_ResultCode = OPOS_E_ILLEGAL;",
     "if (lTimeout < OPOS_FOREVER - 1) return mlng_ResultCode = OPOS_E_ILLEGAL;"),
    ("service/Sequencer.cpp",
     "    pWeightData = mlng_LatchedWeight;",
     "    pWeightData = mlng_WeightData;"),
    ("service/DeviceLifecycle.cpp",
     "  if (!mbln_DeviceEnabled) DisableTransactionLatch();",
     "  if (false) DisableTransactionLatch();"),
    ("service/DeviceLifecycle.cpp",
     "    if (!mbln_Opened) return mlng_ResultCode = OPOS_E_CLOSED;",
     "    if (!mbln_Opened) return mlng_ResultCode = OPOS_E_TIMEOUT;"),
    ("service/ScaleOperations.cpp",
     "  if (!mbln_CapZeroScale) return mlng_ResultCode = OPOS_E_ILLEGAL;",
     "  if (false) return mlng_ResultCode = OPOS_E_ILLEGAL;"),
    ("service/ScaleOperations.cpp",
     "      sText.find(QL_CR) != std::string::npos)",
     "      false)"),
    ("service/ScaleOperations.cpp",
     "  if (!mbln_CapTareWeight || newTare < 0) {",
     "  if (!mbln_CapTareWeight) {"),
    ("service/ScaleCommands.cpp",
     '  return price == 0 ? "0.00" : CurrencyText(price);',
     "  return CurrencyText(price);"),
    ("service/clsQLSCL.cpp",
     "  if (mbln_QueueFull) {",
     "  if (false) {"),
    ("service/clsQLSCL.cpp",
     "  mlng_ResultCode = StateFailure(/*needEnabled=*/false);",
     "  mlng_ResultCode = StateFailure();"),
    ("service/clsQLSCL.cpp",
     "  mbln_COFreezeEvents = bFreeze != 0;",
     "  mbln_COFreezeEvents = bFreeze == 1;"),
    ("common/Currency.cpp",
     "  if (decimals.size() > 4) return false;",
     "  if (decimals.size() > 5) return false;"),
    ("common/Numbers.cpp",
     "  if (error != std::errc() || stop != end || v > max) return false;",
     "  if (error != std::errc() || stop != end || v / 2 > max) return false;"),
    ("common/Numbers.cpp",
     "    if (fraction[0] > '5' || (fraction[0] == '5' && (pastHalf || magnitude % 2 == 1))) ++magnitude;",
     "    if (fraction[0] > '5' || (fraction[0] == '5' && pastHalf)) ++magnitude;"),
    ("common/ScaleReply.cpp",
     "  if (!statusCommand && IsStatusFrame(frame)) return QL_ESCAL_RXDBADPACKET;",
     "  if (!statusCommand && false && IsStatusFrame(frame)) return QL_ESCAL_RXDBADPACKET;"),
    # The shape of a reply: a second frame begun behind the first, the unknown
    # answer, the number of lines.
    ("common/ScaleReply.cpp",
     "  if (behind.find(QL_LF) != std::string_view::npos ||",
     "  if (false ||"),
    ("common/ScaleReply.cpp",
     "  if (command != QL_ENQ && frame.find(QL_REPLY_UNKNOWN) != std::string_view::npos)",
     "  if (frame.find(QL_REPLY_UNKNOWN) != std::string_view::npos)"),
    ("common/ScaleReply.cpp",
     "      static_cast<std::size_t>(std::count(frame.begin(), frame.end(), QL_LF)) != lines)",
     "      static_cast<std::size_t>(std::count(frame.begin(), frame.end(), QL_LF)) < lines)"),
    # The line: a command goes out only when nothing owed could answer it;
    # in step only on a status frame with nothing behind it; "not recognised"
    # makes the line suspect; what an answer past its time left is noise.
    ("service/ScaleLine.cpp",
     "      if (!Conflicts(command)) break;",
     "      if (true) break;"),
    ("service/ScaleLine.cpp",
     "    if (kind == kStatusFrame && !more && probe != owed_.end()) {",
     "    if (kind == kStatusFrame && probe != owed_.end()) {"),
    ("service/ScaleLine.cpp",
     "  if (unexpectedUnknown) BecomeSuspect(",
     "  if (unexpectedUnknown && false) BecomeSuspect("),
    ("service/ScaleLine.cpp",
     "  return command == QL_ENQ ? AnswerKinds(command) : AnswerKinds(command) & ~kUnrecognised;",
     "  return AnswerKinds(command);"),
    ("service/ScaleLine.cpp",
     "  if (frame.ends_with(QL_REPLY_UNKNOWN)) return kUnrecognised;",
     "  if (frame == QL_REPLY_UNKNOWN) return kUnrecognised;"),
    ("service/ScaleLine.cpp",
     "      const bool crWaits = begin == std::string::npos && !ended && carry_.back() == QL_CR;",
     "      const bool crWaits = false && carry_.back() == QL_CR;"),
    ("service/ScaleLine.cpp",
     "  if (owed_.empty() && !carry_.empty()) {",
     "  if (false) {"),
    # The decoders: every flag and the weight from this reply's own lines.
    ("service/ReplyDecoding.cpp",
     "  if (line.empty() || line[0] != 'S') return s;",
     "  if (line.empty()) return s;"),
    ("service/ReplyDecoding.cpp",
     "    s.fault = LineFault::kTooShort;",
     "    s.fault = LineFault::kNone;"),
    ("service/ReplyDecoding.cpp",
     "  s.initialZeroError = line.size() == 4 && Bit(line[3], 3);",
     "  s.initialZeroError = line.size() >= 4 && Bit(line[3], 3);"),
    ("service/ReplyDecoding.cpp",
     "  r.status = DecodeStatusLine(std::string_view(reply).substr(start, cr - start));",
     "  r.status = ParseStatusReply(reply);"),
    ("service/ReplyDecoding.cpp",
     "  if (digits.empty()) {",
     "  if (false) {"),
    ("service/ReplyDecoding.cpp",
     "  w.minus = field.find('-') != npos;",
     "  w.minus = false;"),
    ("service/ReplyDecoding.cpp",
     "  m.s = e + 1;",
     "  m.s = reply.find(\"\\nS\");"),
    # The evaluation: its order and whether another attempt follows.
    ("service/ReplyDecoding.cpp",
     "  if (!s.Usable()) return {OPOS_E_FAILURE, QL_ESCAL_RXDBADPACKET, true};",
     "  if (false) return {OPOS_E_FAILURE, QL_ESCAL_RXDBADPACKET, true};"),
    ("service/ReplyDecoding.cpp",
     "  if (s.underCapacity || (w.Usable() && w.minus))",
     "  if (s.underCapacity)"),
    ("service/ReplyDecoding.cpp",
     "  if (!w.Usable()) return {OPOS_E_FAILURE, QL_ESCAL_RXDBADPACKET, true};",
     "  if (false) return {OPOS_E_FAILURE, QL_ESCAL_RXDBADPACKET, true};"),
    ("service/ReplyDecoding.cpp",
     "  if (s.motion) return {OPOS_E_FAILURE, QL_ESCAL_NOTSTABLE, false};",
     "  if (s.motion) return {OPOS_E_FAILURE, QL_ESCAL_NOTSTABLE, true};"),
    ("service/ScaleCommands.cpp",
     "    if (decoded.weight.Usable()) ApplyUnit(decoded.weight);",
     "    ApplyUnit(decoded.weight);"),
]


def run(cmd, **kw):
    return subprocess.run(cmd, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build/native", help="a configured native build tree")
    ap.add_argument("--only", default="", help="mutant numbers to run, comma separated (from 1)")
    ap.add_argument("--list", action="store_true", help="list the mutants and stop")
    args = ap.parse_args()
    picked = {int(n) for n in args.only.split(",") if n.strip()}
    if args.list:
        for i, (path, line, mutant) in enumerate(MUTANTS, 1):
            print(f"{i:2} {path}: {line.strip()}  ->  {mutant.strip()}")
        return 0
    if not os.path.isdir(os.path.join(ROOT, args.build)):
        print(f"no build tree {args.build}: cmake --preset native first", file=sys.stderr)
        return 2
    build = ["cmake", "--build", args.build, "-j2", "--target",
             "ql_common_tests", "service_tests", "ql_async_event_tests"]
    # A mutant may turn a wait endless (and growing): a bound ends it.
    test = ["ctest", "--test-dir", args.build, "-L", "unit", "-j2", "--stop-on-failure",
            "--timeout", "60"]
    if run(build).returncode != 0 or run(test).returncode != 0:
        print("the unmutated tree does not build or pass: nothing to measure", file=sys.stderr)
        return 2
    killed = survived = skipped = 0
    for i, (path, line, mutant) in enumerate(MUTANTS, 1):
        if picked and i not in picked:
            continue
        full = os.path.join(ROOT, path)
        with open(full) as f:
            original = f.read()
        if original.count(line) != 1:
            print(f"{i:2} skipped  {path}: the line is not there once")
            skipped += 1
            continue
        start = time.monotonic()
        try:
            with open(full, "w") as f:
                f.write(original.replace(line, mutant))
            built = run(build).returncode == 0
            verdict = "invalid (no build)" if not built else (
                "killed" if run(test).returncode != 0 else "SURVIVED")
        finally:
            with open(full, "w") as f:
                f.write(original)
        if verdict == "killed":
            killed += 1
        elif verdict == "SURVIVED":
            survived += 1
        else:
            skipped += 1
        print(f"{i:2} {verdict:17} {path}: {mutant.strip()}  ({time.monotonic() - start:.0f} s)",
              flush=True)
    run(build)
    total = killed + survived
    print(f"score: {killed}/{total} killed" +
          (f", {skipped} skipped or invalid" if skipped else ""))
    return 0 if survived == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
