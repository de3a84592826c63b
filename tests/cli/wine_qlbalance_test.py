#!/usr/bin/python3
"""qlbalance.exe under Wine against the scale simulator: through the
standard OPOS control object (the default) and directly to the service
object, each command's exit code and JSON answer in one table. A read whose
claim fails runs under a visible desktop, where the service object would
show a box that nobody answers: the console program's switch makes it a
trace log record instead, and the read ends.

Usage: wine_qlbalance_test.py RUNNER PREFIX SIM_DIR WIDTH QLBALANCE.EXE DLL OCX"""
import json
import os
import subprocess
import sys
import tempfile

runner, prefix, sim_dir, width, exe, dll, ocx = sys.argv[1:8]
if width == "32":
    # 77, a skipped test: this machine cannot execute 32-bit programs.
    probe = subprocess.run([os.path.join(os.path.dirname(runner), "..", "..", "tools",
                                         "can-run-32bit.sh")], capture_output=True, text=True)
    if probe.returncode != 0:
        print("wine_qlbalance: not run:", probe.stdout.strip())
        sys.exit(77)
scratch = tempfile.mkdtemp(prefix="qlbalance-wine.")
failures = []
first = True


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def wine_path(path):
    return "Z:" + path.replace("/", "\\")


def run(args, sim_set=()):
    """One qlbalance.exe command under Wine; its exit code and JSON answer."""
    global first
    cmd = [runner, "--prefix", prefix, "--sim-dir", sim_dir, "--com", "5", "--width", width,
           "--timeout", "120", "--plain"]
    if first:
        cmd += ["--setup", setup]
        first = False
    for s in sim_set:
        cmd += ["--sim-set", s]
    p = subprocess.run(cmd + ["--", exe, *args, "--json"], capture_output=True, text=True,
                       timeout=400)
    lines = [l for l in p.stdout.splitlines() if l.startswith("{")]
    if len(lines) != 1:
        check(False, f"{args}: no JSON answer (exit {p.returncode}): {p.stdout[-2000:]!r}")
        return p.returncode, {}
    doc = json.loads(lines[0])
    check(doc.get("exitCode") == p.returncode,
          f"{args}: JSON says {doc.get('exitCode')}, the process {p.returncode}")
    return p.returncode, doc


def profile_file(name, port):
    return ("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\"
            f"{name}]\n@=\"QLBalanceSvc.clsQLSCL\"\n\"SerialPort\"=\"{port}\"\n"
            "\"BaudRate\"=\"9600\"\n\"DataBits\"=\"8\"\n\"Parity\"=\"None\"\n"
            "\"Initial_MaximumWeight\"=\"30000\"\n\"Initial_WeightUnits\"=\"kg\"\n"
            "\"Initial_CapDisplay\"=\"NO\"\n\"Initial_CapDisplayText\"=\"NO\"\n"
            "\"Initial_CapPriceCalculating\"=\"NO\"\n\"Initial_CapTareWeight\"=\"NO\"\n"
            "\"Initial_CapZeroScale\"=\"YES\"\n\"Initial_MaxDisplayTextChars\"=\"0\"\n")


# The service object and the standard control object registered; the
# profiles come from qlbalance import itself. Paths are given as Wine sees
# them (Z:), so that no step needs winepath.
wine = f"wine{width}"
# A prefix used before keeps its profiles and log: both go first.
setup = (f"{{ {wine} reg delete 'HKLM\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale' /f "
         f"/reg:{width} || true; }} && rm -f \"$WINEPREFIX/drive_c/qlbalance-cli-trace.log\" && "
         f"{wine} regsvr32 /s '{wine_path(dll)}' && mkdir -p \"$WINEPREFIX/drive_c/opos\" && "
         f"cp -f '{ocx}' \"$WINEPREFIX/drive_c/opos/OPOSScale.ocx\" && "
         f"chmod u+w \"$WINEPREFIX/drive_c/opos/OPOSScale.ocx\" && "
         f"{wine} regsvr32 /s 'C:\\opos\\OPOSScale.ocx'")
front1 = f"{scratch}/front1.reg"
with open(front1, "w") as f:
    f.write(profile_file("front1", "COM5"))
lane7 = f"{scratch}/lane7.reg"
with open(lane7, "w") as f:
    f.write(profile_file("lane7", "COM200"))
bad = f"{scratch}/bad.reg"
with open(bad, "w") as f:
    f.write(profile_file("lane8", "COM7").replace("QLBalanceSvc.clsQLSCL", "Evil.Object"))
log = "C:\\qlbalance-cli-trace.log"
log_unix = f"{prefix}/drive_c/qlbalance-cli-trace.log"

# name, arguments, simulator state, exit code, test on the JSON answer
CASES = [
    ("import front1", ["import", wine_path(front1)], [], 0, lambda d: d["device"] == "front1"),
    ("list", ["list"], [], 0,
     lambda d: "front1" in [p["device"] for p in d["profiles"]]
     and d["registryView"] == ("x64" if width == "64" else "x86")),
    ("status", ["status", "front1"], [], 0, lambda d: d["portState"] == "free"),
    ("read through OPOS.Scale", ["read", "front1"], ["weight 1.25"], 0,
     lambda d: d["controlObject"] == "OPOS.Scale" and d["readings"][0]["weight"] == 1250
     and d["readings"][0]["text"] == "1.250 kg"),
    ("read directly", ["read", "front1", "--direct", "--count", "2"], ["weight 0.5"], 0,
     lambda d: d["controlObject"].startswith("built-in")
     and [r["weight"] for r in d["readings"]] == [500, 500]),
    ("read: no reply", ["read", "front1"], ["fault silent"], 5,
     lambda d: d["resultCodeExtended"] == 7),
    ("read: no such profile", ["read", "nosuch"], [], 3, None),
    ("health", ["health", "front1"], [], 0,
     lambda d: d["checkHealthText"].startswith("Internal HCheck: Success")),
    # The desktop is up, so the test panel shows; nobody closes it, and the
    # command still ends by its time limit.
    ("health: interactive, nobody at the panel",
     ["health", "front1", "--level", "interactive", "--timeout", "3000"], [], 1,
     lambda d: "not closed within 3000 ms" in d["error"]
     and d["checkHealthText"] == "Interactive HCheck: Test launched"),
    ("import", ["import", wine_path(lane7)], [], 0, lambda d: d["device"] == "lane7"),
    ("import: refused file", ["import", wine_path(bad), "--as", "lane8"], [], 9, None),
    ("trace at level 0", ["trace", "lane7", "--level", "0", "--file", log], [], 0, None),
    # COM200 is not there: the claim fails with the communications box,
    # which must become a record while a desktop is up.
    ("read: a box nobody answers", ["read", "lane7", "--claim-timeout", "300"], [], 8,
     lambda d: d["failedCall"] == "ClaimDevice"),
    ("read directly: a box nobody answers",
     ["read", "lane7", "--direct", "--claim-timeout", "300"], [], 8,
     lambda d: d["failedCall"] == "ClaimDevice"),
]

for name, args, sim_set, code, test in CASES:
    got, doc = run(args, sim_set)
    check(got == code, f"{name}: exit {got}, expected {code}: {doc.get('error')}")
    if test and doc:
        try:
            ok = test(doc)
        except (KeyError, IndexError, TypeError) as e:
            ok = False
            print("  ", repr(e))
        check(ok, f"{name}: {json.dumps(doc)}")

records = open(log_unix, encoding="latin-1").read() if os.path.exists(log_unix) else ""
check(records.count("QL_OpenSerialPort failed to open COM: 200") >= 2
      and "not shown" in records, f"the boxes as records: {records!r}")

subprocess.run(["rm", "-rf", scratch])
print(f"{len(failures)} failures" if failures else "wine qlbalance: all cases passed")
sys.exit(1 if failures else 0)
