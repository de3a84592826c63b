#!/usr/bin/python3
"""qlbalance against the scale simulator on pseudo-terminals, in a scratch
registry file and port directory: each command's exit code and output in
one table (good scale, silent scale, absent port, held port, wrong
profile), every --json answer parsed, .reg files refused without a trace in
the registry, and a box nobody can answer written to the trace log.

Usage: qlbalance_test.py QLBALANCE QLSCALE-SIM"""
import fcntl
import json
import os
import subprocess
import sys
import tempfile

QLB, SIM = sys.argv[1], sys.argv[2]
scratch = tempfile.mkdtemp(prefix="qlbalance-test.")
env = dict(os.environ)
env.update(QLBALANCE_REGISTRY=f"{scratch}/registry.reg", QLBALANCE_COMDIR=f"{scratch}/com",
           XDG_STATE_HOME=f"{scratch}/state", XDG_CONFIG_HOME=f"{scratch}/config")
os.makedirs(f"{scratch}/com")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def profile(name, port, **values):
    vals = {"@": "QLBalanceSvc.clsQLSCL", "SerialPort": port, "BaudRate": "9600",
            "DataBits": "7", "Parity": "Even", "Initial_WeightUnits": "Kilograms",
            "Initial_MaximumWeight": "15000", "Initial_CapDisplay": "YES",
            "Initial_CapDisplayText": "NO", "Initial_CapPriceCalculating": "NO",
            "Initial_CapTareWeight": "NO", "Initial_CapZeroScale": "YES",
            "Initial_MaxDisplayTextChars": "0"}
    vals.update(values)
    lines = [f"[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\{name}]"]
    for k, v in vals.items():
        lines.append(("@" if k == "@" else f'"{k}"') + f'="{v}"')
    return "\n".join(lines) + "\n\n"


with open(env["QLBALANCE_REGISTRY"], "w") as f:
    f.write("REGEDIT4\n\n" + profile("front1", "COM1") + profile("silent", "COM3") +
            profile("lane2", "COM200") + profile("badport", "COMX") +
            profile("badnumber", "COM1", Initial_MaximumWeight="heavy"))


def simulator(link, *sets):
    args = [SIM, "--link", link, "--settings", "9600,e,7,1"]
    for s in sets:
        args += ["--set", s]
    p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    assert line.startswith("ready"), line
    return p


def sim_say(p, command):
    p.stdin.write(command + "\n")
    p.stdin.flush()
    return p.stdout.readline()


scale = simulator(f"{scratch}/com/com1", "weight 2.5", "unit kg")
mute = simulator(f"{scratch}/com/com3", "fault silent")


def run(*args, stdin=None):
    p = subprocess.run([QLB, *args], env=env, capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def run_json(*args):
    code, out, err = run(*args, "--json")
    try:
        doc = json.loads(out)
    except ValueError:
        check(False, f"{args}: not JSON: {out!r} {err!r}")
        return code, {}
    check(doc.get("exitCode") == code and doc.get("ok") == (code == 0),
          f"{args}: JSON says exit {doc.get('exitCode')}, process {code}")
    check(out.count("\n") == 1, f"{args}: one line of JSON")
    return code, doc


# name, arguments, exit code, test on the parsed JSON
CASES = [
    ("usage: no command", [], 2, lambda d: d["error"] == "no command given"),
    ("usage: no such command", ["frobnicate"], 2, None),
    ("usage: read without a device", ["read"], 2, None),
    ("usage: a negative time-out", ["read", "front1", "--timeout", "-5"], 2, None),
    ("usage: a time-out past the bound", ["read", "front1", "--timeout", "600001"], 2, None),
    ("usage: unknown option", ["status", "front1", "--force"], 2, None),
    ("list", ["list"], 0,
     lambda d: {p["device"] for p in d["profiles"]} >= {"front1", "silent", "lane2"}
     and {"COM1", "COM3"} <= set(d["portsPresent"])),
    ("show: stored and in effect", ["show", "front1"], 0,
     lambda d: d["stored"]["SerialPort"] == "COM1" and d["inEffect"]["port"] == 1
     and d["inEffect"]["settings"] == "9600,e,7,1" and d["inEffect"]["weightUnit"] == 2
     and d["inEffect"]["maximumWeight"] == 15000 and d["inEffect"]["capZeroScale"] is True),
    ("show: the name in another letter case", ["show", "FRONT1"], 0,
     lambda d: d["device"] == "front1"),
    ("show: no such profile", ["show", "nosuch"], 3, None),
    ("status: good", ["status", "front1"], 0,
     lambda d: d["profileValid"] and d["portState"] == "free"),
    ("status: port absent", ["status", "lane2"], 8, lambda d: d["portState"] == "absent"),
    ("status: wrong profile", ["status", "badport"], 8, lambda d: not d["profileValid"]),
    ("status: no such profile", ["status", "nosuch"], 3, None),
    ("read: good scale", ["read", "front1"], 0,
     lambda d: d["readings"][0]["weight"] == 2500 and d["readings"][0]["text"] == "2.500 kg"),
    ("read: three times", ["read", "front1", "--count", "3", "--timeout", "0"], 0,
     lambda d: [r["weight"] for r in d["readings"]] == [2500] * 3),
    ("read: no reply", ["read", "silent"], 5,
     lambda d: d["failedCall"] == "DeviceEnabled" and d["resultCodeExtended"] == 7),
    ("read: port absent", ["read", "lane2", "--claim-timeout", "200"], 8,
     lambda d: d["failedCall"] == "ClaimDevice"),
    ("read: wrong profile", ["read", "badport"], 8, lambda d: d["failedCall"] == "Open"),
    ("read: no such profile", ["read", "nosuch"], 3, None),
    ("read: a value the service object refuses", ["read", "badnumber"], 8,
     lambda d: d["failedCall"] == "Open"),
    ("health: internal", ["health", "front1"], 0,
     lambda d: d["checkHealthText"].startswith("Internal HCheck: Success")),
    ("health: external is refused", ["health", "front1", "--level", "external"], 2,
     lambda d: "Not supported" in d["checkHealthText"]),
    ("health: interactive without a desktop", ["health", "front1", "--level", "interactive"],
     2, lambda d: "desktop" in d["error"]),
    ("health: no reply", ["health", "silent"], 5, None),
]

for name, args, code, test in CASES:
    got, doc = run_json(*args)
    check(got == code, f"{name}: exit {got}, expected {code}: {doc.get('error')}")
    if test and doc:
        try:
            ok = test(doc)
        except (KeyError, IndexError, TypeError) as e:
            ok = False
            print("  ", repr(e))
        check(ok, f"{name}: {json.dumps(doc)}")

# Text mode: the weight on stdout, a failure on stderr with its codes by name.
code, out, err = run("read", "front1")
check(code == 0 and out == "2.500 kg\n" and err == "", f"text read: {out!r} {err!r}")
code, out, err = run("read", "silent")
check(code == 5 and "OPOS_E_TIMEOUT" in err and "QL_ESCAL_RXDTIMEOUT" in err, f"text: {err!r}")
# A scale in motion answers, but with no usable weight.
sim_say(scale, "motion on")
code, doc = run_json("read", "front1", "--timeout", "0")
check(code == 6 and doc.get("resultCodeExtended") == 1, f"motion: {code} {doc}")
sim_say(scale, "motion off")

# Without a command: the usage on stderr, nothing on stdout.
code, out, err = run()
check(code == 2 and out == "" and "Usage: qlbalance" in err, f"no command: {code} {out!r}")

# --help on the program and on every command, exit 0.
for args in (["--help"], *([c, "--help"] for c in
                           ("list", "show", "status", "read", "health", "export", "import",
                            "trace"))):
    code, out, _ = run(*args)
    check(code == 0 and "Usage: qlbalance" in out and "Exit codes" in out, f"help {args}")

# Held by another program: a process with the port locked as a port user does.
held = os.open(os.path.realpath(f"{scratch}/com/com1"), os.O_RDWR | os.O_NOCTTY)
fcntl.flock(held, fcntl.LOCK_EX)
for name, args in (("status", ["status", "front1"]),
                   ("read", ["read", "front1", "--claim-timeout", "300"])):
    code, doc = run_json(*args)
    check(code == 4, f"held {name}: exit {code} {doc}")
os.close(held)
code, doc = run_json("read", "front1")
check(code == 0, f"free again: {code} {doc}")

# Export and import.
reg = f"{scratch}/front1.reg"
code, doc = run_json("export", "front1", reg)
text = open(reg).read()
check(code == 0 and text.startswith("REGEDIT4") and "Scale\\front1]" in text, f"export {code}")
code, doc = run_json("import", reg)
check(code == 10, f"import onto itself: {code} {doc}")
code, doc = run_json("import", reg, "--as", "Front2")
check(code == 0 and doc.get("device") == "front2", f"import --as: {code} {doc}")
_, a = run_json("show", "front1")
_, b = run_json("show", "front2")
check(a.get("stored") == b.get("stored"), "the imported profile holds what was exported")

# Names are Windows-1252 bytes; JSON carries them as Unicode ("\x80" is the euro sign).
p = subprocess.run([QLB.encode(), b"import", reg.encode(), b"--as", b"Caf\xc9\x80"], env=env,
                   capture_output=True, timeout=60)
check(p.returncode == 0, f"import of a Windows-1252 name: {p.returncode} {p.stderr!r}")
_, doc = run_json("list")
check("caf\u00e9\u20ac" in [d["device"] for d in doc.get("profiles", [])],
      f"the name in JSON: {[d['device'] for d in doc.get('profiles', [])]}")

KEY = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\{}]\n"
BAD = [
    ("not a .reg file", "hello\n", []),
    ("unicode", "\ufeffREGEDIT4\n", []),
    ("two profiles", "REGEDIT4\n\n" + profile("b1", "COM1") + profile("b2", "COM2"), []),
    ("outside the scale class",
     "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\n"
     '"evil"="c:\\\\evil.exe"\n', []),
    ("another service object", "REGEDIT4\n\n" + profile("b3", "COM1", **{"@": "Evil.Object"}), []),
    ("no service object", "REGEDIT4\n\n" + KEY.format("b4") + '"SerialPort"="COM1"\n', []),
    ("port out of range", "REGEDIT4\n\n" + profile("b5", "COM0"), []),
    ("baud rate not listed", "REGEDIT4\n\n" + profile("b6", "COM1", BaudRate="115200"), []),
    ("flag not YES or NO", "REGEDIT4\n\n" + profile("b7", "COM1", Initial_CapDisplay="yes"), []),
    ("number out of range",
     "REGEDIT4\n\n" + profile("b8", "COM1", Initial_MaximumWeight="100001"), []),
    ("unknown value", "REGEDIT4\n\n" + profile("b9", "COM1", Shell="cmd.exe"), []),
    ("a DWORD value", "REGEDIT4\n\n" + KEY.format("b10") + '@="QLBalanceSvc.clsQLSCL"\n'
     '"DataBits"=dword:00000007\n', []),
    ("a device name with a backslash", "REGEDIT4\n\n" + profile("b11", "COM1"), ["--as", "a\\b"]),
]
before = open(env["QLBALANCE_REGISTRY"], "rb").read()
for name, body, extra in BAD:
    path = f"{scratch}/bad.reg"
    with open(path, "w", encoding="utf-8") as f:
        f.write(body)
    code, doc = run_json("import", path, *extra)
    check(code == 9, f"bad .reg, {name}: exit {code} {doc.get('error')}")
check(open(env["QLBALANCE_REGISTRY"], "rb").read() == before, "a refused file wrote nothing")

# Trace: the provider entry's level and file, refused values, and a box
# nobody can answer (the port of lane2 is absent) in the log at level 0.
log = f"{scratch}/trace.log"
code, doc = run_json("trace", "front1", "--level", "0", "--file", log)
check(code == 0 and doc.get("file") == log, f"trace: {code} {doc}")
for args in (["--level", "5"], ["--level", "1", "--file", "COM1"], []):
    code, _ = run_json("trace", "front1", *args)
    check(code == 2, f"trace {args}: {code}")
code, _ = run_json("trace", "nosuch", "--level", "1")
check(code == 3, f"trace nosuch: {code}")
code, doc = run_json("read", "lane2", "--claim-timeout", "200")
records = open(log).read() if os.path.exists(log) else ""
check(code == 8 and "QL_OpenSerialPort failed to open COM: 200" in records
      and "not shown" in records, f"the box as a record: {records!r}")

# A registry that refuses writes.
os.chmod(env["QLBALANCE_REGISTRY"], 0o444)
code, _ = run_json("import", reg, "--as", "front3")
check(code == 7, f"read-only registry, import: {code}")
code, _ = run_json("trace", "front1", "--level", "1")
check(code == 7, f"read-only registry, trace: {code}")
code, _ = run_json("read", "front1")
check(code == 0, f"read-only registry, read: {code}")

for p in (scale, mute):
    p.stdin.close()
    p.wait(timeout=10)
subprocess.run(["rm", "-rf", scratch])
print(f"{len(failures)} failures" if failures else "qlbalance: all cases passed")
sys.exit(1 if failures else 0)
