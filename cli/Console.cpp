/*
 * Implements the qlbalance command line. Run splits the words into a command and its arguments,
 * checks them against that command's entry in kSpecs, and calls one handler per command; each
 * handler returns an Outcome. The finish lambda prints that Outcome either as text (messages on
 * stdout, the error on stderr) or as one JSON object, and returns its exit code. Handlers read and
 * write profiles through basWinReg over platform.registry, and reach the scale through Session,
 * which opens, claims and enables an OPOSScale and undoes those steps in reverse when it ends.
 * Exceptions that escape a handler become exit code 1 (kExitFailure).
 */
#include "cli/Console.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>

#include "admin/ProfileMapping.h"
#include "common/AnsiText.h"
#include "common/CodeNames.h"
#include "common/Numbers.h"
#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "common/RegText.h"
#include "common/SerialPort.h"
#include "common/TraceLog.h"
#include "common/basWinReg.h"
#include "contract/ServiceErrors.h"
#include "service/clsQLSCL.h"

namespace ql::cli {

namespace P = ql::profile;

namespace {

// Prefix of every stderr message in text mode, as in "qlbalance read: ...".
constexpr const char* kProgram = "qlbalance";
// Reads never wait for ever: the longest read and claim time-out allowed.
constexpr std::int32_t kMaxTimeoutMs = 600000;
// Upper bound for read's --count, so one command makes at most 1000 ReadWeight calls.
constexpr std::int32_t kMaxCount = 1000;

// ------------------------------------------------------------------ output

std::string JsonString(const std::string& text) {
  // Builds a quoted JSON string literal byte by byte; the result always includes the surrounding
  // quotes, so "" gives two quote characters.
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // The quote, the backslash and three whitespace controls get JSON's short two-character
    // escapes; every other byte goes to the default branch.
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u >= 0x7f) {
          // Registry text is Windows-1252; JSON wants Unicode. Above 0x9f
          // the code points are Latin-1's; the row 0x80..0x9f has its own
          // (bytes Windows leaves undefined keep theirs).
          static const unsigned short k80[32] = {
              0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
              0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
          // Only bytes 0x80 to 0x9f index the table, offset by 0x80 so the index runs from 0 to 31
          // across its 32 entries; every other byte is used as its own code point.
          const unsigned code = u >= 0x80 && u <= 0x9f ? k80[u - 0x80] : u;
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", code);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// One JSON object, its members in the order given.
class Json {
 public:
  // Each value is stored already serialized: Str escapes it, Num and Bool give bare literals, and
  // Raw takes the caller's text as finished JSON (a nested object or array). Keys are escaped only
  // in Text. Repeated keys are not merged; each call appends another member.
  Json& Str(const std::string& key, const std::string& value) {
    return Raw(key, JsonString(value));
  }
  Json& Num(const std::string& key, long long value) { return Raw(key, std::to_string(value)); }
  Json& Bool(const std::string& key, bool value) { return Raw(key, value ? "true" : "false"); }
  Json& Raw(const std::string& key, const std::string& json) {
    members_.emplace_back(key, json);
    return *this;
  }
  // Joins the members with commas and no whitespace. With no members the result is exactly "{}",
  // and Run's merge depends on that two-character size.
  std::string Text() const {
    std::string out = "{";
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (i) out += ",";
      out += JsonString(members_[i].first) + ":" + members_[i].second;
    }
    return out + "}";
  }

 private:
  // Key and serialized value pairs, kept in insertion order.
  std::vector<std::pair<std::string, std::string>> members_;
};

// The items must already be JSON; this only adds the brackets and commas, and an empty list gives
// "[]".
std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

// What one command made: its exit code, its text, its JSON members.
struct Outcome {
  // Starts as success, so handlers set it only when something fails.
  int code = kExitSuccess;
  std::string text;   // for stdout in text mode
  std::string error;  // for stderr in text mode, "error" in JSON
  // Members for this command only; in JSON mode Run appends them after its own command, exitCode,
  // ok and error header.
  Json json;
};

// The returned Outcome has empty text and no JSON members. A caller that has already filled json
// must copy it back itself, as Session::Failed does.
Outcome Fail(int code, const std::string& error) {
  Outcome o;
  o.code = code;
  o.error = error;
  return o;
}

// ------------------------------------------------------------------ help

const char* const kUsage =
    "Usage: qlbalance [--json] COMMAND [ARGUMENTS]\n"
    "\n"
    "Reads and checks Quarlon scales and their OPOS device profiles from a shell,\n"
    "without a window. Every command takes --json (one JSON object on stdout)\n"
    "and --help.\n"
    "\n"
    "Commands:\n"
    "  list                      the profiles and the serial ports present\n"
    "  show DEVICE               one profile's values, stored and in effect\n"
    "  status DEVICE             profile valid? port present? held by another program?\n"
    "  read DEVICE               open, claim, enable, read the weight, release, close\n"
    "  health DEVICE             CheckHealth and its text\n"
    "  export DEVICE FILE.reg    write the profile as a REGEDIT4 file\n"
    "  import FILE.reg           create the profile a .reg file holds\n"
    "  trace DEVICE --level N    set the trace log's level (and --file PATH)\n"
    "\n";

// Pairs a command name with the help Run prints for "COMMAND --help".
struct CommandHelp {
  const char* name;
  const char* text;
};

// Run searches this linearly by exact name once kSpecs has accepted the command.
const CommandHelp kCommandHelp[] = {
    {"list",
     "Usage: qlbalance list [--json]\n"
     "Lists the profiles of this registry view with their port and line settings,\n"
     "and the serial ports present on the machine. Writes nothing.\n"},
    {"show",
     "Usage: qlbalance show DEVICE [--json]\n"
     "Shows every stored value of the profile, and what the service object makes\n"
     "of them when it opens the device (port number, line settings, unit,\n"
     "capabilities). Writes nothing.\n"},
    {"status",
     "Usage: qlbalance status DEVICE [--json]\n"
     "Says what is known without taking the device from a running application:\n"
     "whether the profile is valid, whether its port is present, and whether\n"
     "another program holds the port (the port is opened and closed at once,\n"
     "never claimed). Exit 0 when the port is free, 4 when it is held, 8 when\n"
     "the profile or the port cannot be used.\n"},
    {"read",
     "Usage: qlbalance read DEVICE [--timeout MS] [--count N] [--claim-timeout MS]\n"
     "                              [--direct] [--json]\n"
     "Opens the device, claims it, enables it, reads the weight N times (default\n"
     "1), then disables, releases and closes it, as a point-of-sale program does.\n"
     "--timeout is each read's time-out in milliseconds (default 1000, 0 to\n"
     "600000), --claim-timeout the claim's (default 1000). On Windows the read\n"
     "goes through the installed OPOS control object (OPOS.Scale); --direct goes\n"
     "to the service object without it. Prints the weight with its unit, or the\n"
     "failure with its result code and extended code by name.\n"},
    {"health",
     "Usage: qlbalance health DEVICE [--level internal|external|interactive]\n"
     "                               [--timeout MS] [--claim-timeout MS] [--direct]\n"
     "                               [--json]\n"
     "Opens, claims and enables the device, runs CheckHealth at the level\n"
     "(default internal) and prints CheckHealthText. The interactive level opens\n"
     "the test panel and waits for its Close button, at most --timeout ms\n"
     "(default 300000), then closes it and fails: refused where no one can see\n"
     "a window.\n"},
    {"export",
     "Usage: qlbalance export DEVICE FILE.reg [--json]\n"
     "Writes the profile as a REGEDIT4 file (for regedit, or for import on\n"
     "another machine). An existing file is replaced whole.\n"},
    {"import",
     "Usage: qlbalance import FILE.reg [--as NAME] [--json]\n"
     "Creates the profile that the file holds (under NAME with --as), with the\n"
     "checks of the tool's profile editor: the file must hold one profile of the\n"
     "scale class and nothing else, with a valid device name, a port COM1 to\n"
     "COM256, a baud rate, data bits and parity of the editor's lists, numbers in\n"
     "range, YES or NO flags and the QLBalance service object. A refused file\n"
     "writes nothing; an existing profile is never changed (exit 10); a profile\n"
     "that cannot be written whole is removed again.\n"},
    {"trace",
     "Usage: qlbalance trace DEVICE --level N [--file PATH] [--json]\n"
     "Sets the trace log as the tool's Logging frame does: level 0 (off) to 4,\n"
     "and with --file its path. The setting belongs to the provider entry, so it\n"
     "applies to every device of this registry view from its next open.\n"},
};

// Usage, the exit-code table and the environment note. Run prints this to stdout for a bare
// --help, and to stderr when no command is given in text mode.
std::string HelpText() {
  std::string text = kUsage;
  text += "Exit codes:\n" + ExitCodeTable() + "\n";
  text +=
      "Environment: QLBALANCE_NO_DIALOGS=1 (set by this program) turns the service\n"
      "object's message boxes into trace log records. On Linux QLBALANCE_REGISTRY\n"
      "names the registry file and QLBALANCE_COMDIR the directory of port links.\n";
  return text;
}

// ------------------------------------------------------------------ arguments

struct Args {
  // Non-option words in order; option values are not included here.
  std::vector<std::string> positional;
  // When an option repeats, the last value wins, because the map assignment overwrites the earlier
  // one.
  std::map<std::string, std::string> options;  // "--timeout" -> "1000"
  std::map<std::string, bool> flags;           // "--direct"
  // json and help are set wherever these words appear among the command's arguments.
  bool json = false;
  bool help = false;
};

// Options that take a value, and flags, per command.
struct CommandSpec {
  const char* name;
  // The exact number of positional words the command requires; ParseArgs refuses both fewer and
  // more.
  std::size_t positional;
  std::vector<std::string> options;
  std::vector<std::string> flags;
};

// The only record of which options and flags each command accepts, and ParseArgs refuses any other
// dashed word. export takes two positionals (device, file); import takes one (the file). trace
// accepts --level here but checks for its presence itself.
const CommandSpec kSpecs[] = {
    {"list", 0, {}, {}},
    {"show", 1, {}, {}},
    {"status", 1, {}, {}},
    {"read", 1, {"--timeout", "--count", "--claim-timeout"}, {"--direct"}},
    {"health", 1, {"--level", "--claim-timeout", "--timeout"}, {"--direct"}},
    {"export", 2, {}, {}},
    {"import", 1, {"--as"}, {}},
    {"trace", 1, {"--level", "--file"}, {}},
};

// Case-sensitive exact match on the command word; nullptr makes Run report an unknown command.
const CommandSpec* FindSpec(const std::string& name) {
  for (const CommandSpec& s : kSpecs)
    if (name == s.name) return &s;
  return nullptr;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Parses the words after the command; false with *error on a bad one.
bool ParseArgs(const CommandSpec& spec, const std::vector<std::string>& words, Args* args,
               std::string* error) {
  // Walks the words once. --json and --help are accepted for every command; a spec option consumes
  // the following word as its value.
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--json") {
      args->json = true;
    } else if (w == "--help" || w == "-h") {
      args->help = true;
    } else if (Contains(spec.options, w)) {
      // An option that is the last word has no value, so parsing stops with an error.
      if (i + 1 >= words.size()) {
        *error = w + " needs a value";
        return false;
      }
      // The next word is taken even if it starts with a dash. For example, "--timeout --json"
      // stores the text "--json", which NumberOption later refuses.
      args->options[w] = words[++i];
    } else if (Contains(spec.flags, w)) {
      args->flags[w] = true;
    } else if (w.size() > 1 && w[0] == '-') {
      *error = "unknown option " + w + " for " + spec.name;
      return false;
    } else {
      args->positional.push_back(w);
    }
  }
  // With --help the positional count is not checked, so "read --help" works without a DEVICE.
  if (args->help) return true;
  // For example, "export dev" gives "export takes 2 arguments, not 1".
  if (args->positional.size() != spec.positional) {
    *error = std::string(spec.name) + " takes " + std::to_string(spec.positional) +
             (spec.positional == 1 ? " argument" : " arguments") + ", not " +
             std::to_string(args->positional.size());
    return false;
  }
  return true;
}

// A whole number from lo to hi; false otherwise.
bool ReadNumber(const std::string& text, std::int32_t lo, std::int32_t hi, std::int32_t* value) {
  // Accepts only 1 to 9 ASCII digits, so n stays at most 999999999 and cannot overflow before the
  // range test. No sign or spaces are allowed, so "-5", "+5" and "" are all refused.
  long long n = 0;
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  // Leading zeros are accepted: "0010" reads as 10. "0600001" against a limit of 600000 is refused
  // by this range test, not by its length.
  if (n < lo || n > hi) return false;
  *value = static_cast<std::int32_t>(n);
  return true;
}

// An absent option yields def without a range check, so each caller's default must already lie
// within lo and hi. A present option must pass ReadNumber, or *error names the allowed range.
bool NumberOption(const Args& args, const std::string& name, std::int32_t def, std::int32_t lo,
                  std::int32_t hi, std::int32_t* value, std::string* error) {
  auto it = args.options.find(name);
  if (it == args.options.end()) {
    *value = def;
    return true;
  }
  if (ReadNumber(it->second, lo, hi, value)) return true;
  *error = name + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
           ", not \"" + it->second + "\"";
  return false;
}

// ------------------------------------------------------------------ profiles

std::string ProfilePath(const std::string& keyName) {
  // The full registry path of a profile key. Export uses it both to read the values and to build
  // the tree it writes.
  return std::string(P::kClassRoot) + "\\" + P::kDeviceClass + "\\" + keyName;
}

// The stored name of the device's key: DEVICE as typed names it when the
// registry finds it (without case, as Windows does).
bool FindProfile(basWinReg& reg, const std::string& device, std::string* keyName) {
  // Returns the first case-insensitive match and stores the registry's own spelling, so "SCALE1"
  // finds a key stored as "scale1".
  for (const std::string& name : reg.ListProfiles(P::kDeviceClass)) {
    if (EqualsNoCaseAnsi(name, device)) {
      *keyName = name;
      return true;
    }
  }
  return false;
}

// Exit code 3 for every command that names an unknown device.
Outcome NoProfile(const std::string& device) {
  return Fail(kExitNoProfile, "no profile \"" + device + "\" in this registry view");
}

// The settings text the service object builds from the profile.
std::string InEffectSettings(basWinReg& reg, const std::string& name) {
  // Builds the settings text from the stored values. A missing data bits value becomes "7",
  // missing baud and parity stay empty, and stop bits are always "1".
  return clsQLSCL::BuildCommSettings(reg.GetBaudRate(name, ""), reg.GetParity(name, ""),
                                     reg.GetDataBits(name, "7"), "1");
}

// The reasons a profile's line settings cannot be used; empty when they can.
std::vector<std::string> ProfileProblems(basWinReg& reg, const std::string& name) {
  // Runs all three checks instead of stopping at the first, so status can list every reason. A
  // port number of 0 means the name is not COM1 to COM256.
  std::vector<std::string> problems;
  const std::string port = reg.GetSerialPort(name, "");
  if (PortNumberOfName(port) == 0)
    problems.push_back("SerialPort \"" + port + "\" names no port (COM1 to COM256)");
  const std::string settings = InEffectSettings(reg, name);
  try {
    // ParseCommSettings signals unusable text by throwing SerialError; the result itself is not
    // needed.
    ParseCommSettings(settings);
  } catch (const SerialError&) {
    problems.push_back("the line settings \"" + settings + "\" cannot be used");
  }
  // The default value must equal P::kProgId exactly, including case.
  if (reg.GetProgId(name, "") != P::kProgId)
    problems.push_back("the profile names service object \"" + reg.GetProgId(name, "") + "\"");
  return problems;
}

// ------------------------------------------------------------------ list, show, status

std::string PortsJson(const std::vector<int>& ports) {
  // For example, ports {1, 3} give ["COM1","COM3"].
  std::vector<std::string> items;
  for (int n : ports) items.push_back(JsonString("COM" + std::to_string(n)));
  return JsonArray(items);
}

// Reads only and always returns success. Each profile gives one tab-separated text line and one
// JSON object with the same five fields.
Outcome List(Platform& platform) {
  basWinReg reg(platform.registry);
  Outcome o;
  std::vector<std::string> items;
  std::ostringstream text;
  for (const std::string& name : reg.ListProfiles(P::kDeviceClass)) {
    const std::string port = reg.GetSerialPort(name, ""), baud = reg.GetBaudRate(name, ""),
                      bits = reg.GetDataBits(name, "7"), parity = reg.GetParity(name, "");
    text << name << "\t" << port << " " << baud << " " << bits << " " << parity << "\n";
    items.push_back(Json()
                        .Str("device", name)
                        .Str("port", port)
                        .Str("baudRate", baud)
                        .Str("dataBits", bits)
                        .Str("parity", parity)
                        .Text());
  }
  if (items.empty()) text << "(no profiles)\n";
  const std::vector<int> ports =
      platform.presentPorts ? platform.presentPorts() : std::vector<int>{};
  text << "ports present:";
  for (int n : ports) text << " COM" << n;
  text << (ports.empty() ? " none\n" : "\n");
  o.text = text.str();
  o.json.Str("registryView", platform.width)
      .Raw("profiles", JsonArray(items))
      .Raw("portsPresent", PortsJson(ports));
  return o;
}

// The value names Show looks up. The empty first name is the key's default value, which holds the
// service object's program identifier and is shown as "(default)".
const char* const kReadValues[] = {
    "",
    P::kServiceObject,
    P::kServiceObjectVersion,
    P::kServiceObjectDescription,
    P::kAdminVersion,
    P::kDescription,
    P::kModelNumber,
    P::kSerialPort,
    P::kBaudRate,
    P::kDataBits,
    P::kParity,
    P::kInitialMaximumWeight,
    P::kInitialWeightUnits,
    P::kInitialCapDisplay,
    P::kInitialCapDisplayText,
    P::kInitialCapPriceCalculating,
    P::kInitialCapTareWeight,
    P::kInitialCapZeroScale,
    P::kInitialMaxDisplayTextChars,
    P::kUnattended,
};

Outcome Show(Platform& platform, const std::string& device) {
  basWinReg reg(platform.registry);
  std::string name;
  if (!FindProfile(reg, device, &name)) return NoProfile(device);
  Outcome o;
  std::ostringstream text;
  text << "profile " << name << " (" << platform.width << " registry view)\nstored:\n";
  Json stored;
  for (const char* value : kReadValues) {
    // A value that is missing reads as the default, here a text no value holds.
    const std::string v = reg.GetProfileValue(P::kDeviceClass, name, value, "\x01");
    // Values absent from the key are skipped, so they appear in neither the text nor the stored
    // object.
    if (v == "\x01") continue;
    text << "  " << (*value ? value : "(default)") << " = " << v << "\n";
    stored.Str(*value ? value : "(default)", v);
  }
  // What OpenService makes of them.
  const std::string port = reg.GetSerialPort(name, "");
  // 0 means the stored name is not a usable port, and the text shows "none".
  const int portNumber = PortNumberOfName(port);
  const std::string settings = InEffectSettings(reg, name);
  // The unit and settings are derived through clsQLSCL's own functions, so they show what the
  // service object would compute from the same text.
  const std::int32_t unit = clsQLSCL::UnitTextToWeightUnit(reg.GetInitialWeightUnits(name, ""));
  Json effect;
  effect.Num("port", portNumber).Str("settings", settings).Num("weightUnit", unit);
  effect.Str("weightUnitName", GetWeightUnitName(unit));
  text << "in effect:\n  port " << (portNumber ? "COM" + std::to_string(portNumber) : "none")
       << ", settings " << settings << ", weight unit " << unit << " (" << GetWeightUnitName(unit)
       << ")\n";
  // ConvertProfileLong throws ConversionError on text it refuses. Each refusal is reported for
  // that value alone and does not fail the command. JSON then holds a "refused: ..." string
  // instead of a number, so readers must accept either type.
  for (const auto& [value, key] :
       {std::pair{P::kInitialMaximumWeight, "maximumWeight"},
        std::pair{P::kInitialMaxDisplayTextChars, "maxDisplayTextChars"}}) {
    try {
      const std::int32_t n =
          ConvertProfileLong(reg.GetProfileValue(P::kDeviceClass, name, value, ""), value);
      effect.Num(key, n);
      text << "  " << key << " " << n << "\n";
    } catch (const ConversionError& e) {
      effect.Str(key, std::string("refused: ") + e.what());
      text << "  " << key << " refused: " << e.what() << "\n";
    }
  }
  // The capability flags go through the service object's YesToBoolean, so they read as the service
  // object would read them.
  for (const auto& [value, key] : {std::pair{P::kInitialCapDisplay, "capDisplay"},
                                   std::pair{P::kInitialCapDisplayText, "capDisplayText"},
                                   std::pair{P::kInitialCapPriceCalculating, "capPriceCalculating"},
                                   std::pair{P::kInitialCapTareWeight, "capTareWeight"},
                                   std::pair{P::kInitialCapZeroScale, "capZeroScale"}}) {
    const bool on = clsQLSCL::YesToBoolean(reg.GetProfileValue(P::kDeviceClass, name, value, ""));
    effect.Bool(key, on);
    text << "  " << key << " " << (on ? "true" : "false") << "\n";
  }
  // Compared exactly with "YES", so a stored "yes" shows as false.
  const bool unattended = reg.GetProfileValue(P::kDeviceClass, name, P::kUnattended, "") == "YES";
  effect.Bool("unattended", unattended);
  text << "  unattended " << (unattended ? "true" : "false") << "\n";
  o.text = text.str();
  o.json.Str("device", name)
      .Str("registryView", platform.width)
      .Raw("stored", stored.Text())
      .Raw("inEffect", effect.Text());
  return o;
}

// Never claims the device. The port is probed only when its name gives a number and the platform
// offers probePort; otherwise portState stays "unknown".
Outcome Status(Platform& platform, const std::string& device) {
  basWinReg reg(platform.registry);
  std::string name;
  if (!FindProfile(reg, device, &name)) return NoProfile(device);
  Outcome o;
  const std::vector<std::string> problems = ProfileProblems(reg, name);
  const std::string port = reg.GetSerialPort(name, "");
  const int number = PortNumberOfName(port);
  std::string portState = "unknown";
  std::string reason;
  if (number > 0 && platform.probePort) {
    const PortProbe probe = platform.probePort(number);
    reason = probe.reason;
    // Any probe state other than Free or Held is reported as "absent".
    portState = probe.state == PortState::Free   ? "free"
                : probe.state == PortState::Held ? "held"
                                                 : "absent";
  }
  std::vector<std::string> problemJson;
  for (const std::string& p : problems) problemJson.push_back(JsonString(p));
  o.json.Str("device", name)
      .Bool("profileValid", problems.empty())
      .Raw("problems", JsonArray(problemJson))
      .Str("port", port)
      .Str("portState", portState);
  if (!reason.empty()) o.json.Str("portReason", reason);
  std::ostringstream text;
  text << "profile " << name << ": " << (problems.empty() ? "valid" : "not usable") << "\n";
  for (const std::string& p : problems) text << "  " << p << "\n";
  text << "port " << (port.empty() ? "(none)" : port) << ": " << portState;
  if (!reason.empty()) text << " (" << reason << ")";
  text << "\n";
  o.text = text.str();
  // Profile problems and an absent port give exit 8 and take precedence over a held port (exit 4).
  // "unknown" and "free" leave exit 0. For example, a wrong program identifier on a free port
  // gives exit 8 with that problem as the error.
  if (!problems.empty() || portState == "absent") {
    o.code = kExitBadProfile;
    o.error = problems.empty() ? "port " + port + " is not present" : problems.front();
  } else if (portState == "held") {
    o.code = kExitHeld;
    o.error = "port " + port + " is held by another program";
  }
  return o;
}

// ------------------------------------------------------------------ device sessions

// The extended code's name: the OPOS scale's own under OPOS_E_EXTENDED,
// else the vendor's; the number where neither has one.
std::string ExtendedName(std::int32_t rc, std::int32_t ext) {
  // A name from neither table falls back to the decimal number of ext.
  std::string name = rc == OPOS_E_EXTENDED ? GetScaleExtendedName(ext) : GetVendorExtendedName(ext);
  return name.empty() ? std::to_string(ext) : name;
}

// Produces text in the form "NAME (rc), extended ext (NAME)".
std::string CodeText(std::int32_t rc, std::int32_t ext) {
  return GetResultCodeName(rc) + " (" + std::to_string(rc) + "), extended " + std::to_string(ext) +
         " (" + ExtendedName(rc, ext) + ")";
}

// The exit code of a device call that failed with rc and ext.
int ExitOfFailure(std::int32_t rc, std::int32_t ext) {
  // rc is tested before ext. Open and ClaimDevice pass ext 0, so only the rc rules apply to them.
  // The two listed extended codes give exit 5, and anything else gives exit 6.
  if (rc == OPOS_E_NOEXIST) return kExitNoProfile;
  if (rc == OPOS_E_CLAIMED) return kExitHeld;
  if (ext == QL_ESCAL_RXDTIMEOUT || ext == QL_ESCAL_TXDFAILED) return kExitNoReply;
  return kExitScaleError;
}

// Open, claim and enable through a control object, and close it again
// however the session ends.
class Session {
 public:
  // Keeps references to the platform and to the caller's Outcome, so it must not outlive either;
  // every failure is written straight into that Outcome. Copying is disabled because the
  // destructor ends the device session.
  Session(Platform& platform, Outcome* outcome) : platform_(platform), outcome_(*outcome) {}
  // Any return or exception after Begin therefore disables, releases and closes whatever was
  // reached.
  ~Session() { End(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // False with the outcome set when the device cannot be made ready.
  bool Begin(const std::string& device, bool direct, std::int32_t claimTimeout) {
    // Steps run in order: find the profile, make a control, Open, ClaimDevice, enable. Each step
    // runs only after the previous one succeeded.
    basWinReg reg(platform_.registry);
    if (!FindProfile(reg, device, &name_)) {
      outcome_ = NoProfile(device);
      return false;
    }
    std::string why;
    // The makeControl hook chooses the control object from direct, sets which_ to its label, and
    // on failure explains why in why.
    control_ = platform_.makeControl ? platform_.makeControl(direct, &which_, &why) : nullptr;
    if (!control_) {
      outcome_ = Fail(kExitFailure, "no control object: " + why);
      return false;
    }
    // Recorded before Open, so that Failed, which keeps existing members, still reports them when
    // a later step fails.
    outcome_.json.Str("device", name_).Str("controlObject", which_);
    const std::int32_t open = control_->Open(name_);
    if (open != OPOS_SUCCESS) {
      const std::int32_t openResult = control_->OpenResult();
      int code = ExitOfFailure(open, 0);
      // A port, settings or value the service object refuses; a service
      // object that cannot be created is the installation's fault.
      if (openResult == OPOS_ORS_NOPORT || openResult == OPOS_ORS_CONFIG ||
          openResult == OPOS_OR_FAILEDOPEN)
        code = kExitBadProfile;
      else if (open == OPOS_E_NOSERVICE)
        code = kExitFailure;
      return Failed("Open", open, control_->ResultCodeExtended(), code,
                    ", open result " + std::to_string(openResult) + " (" +
                        GetOpenResultName(openResult) + ")");
    }
    // Each flag is set only after its step succeeds, so End undoes exactly the steps that were
    // completed.
    opened_ = true;
    const std::int32_t claim = control_->ClaimDevice(claimTimeout);
    if (claim != OPOS_SUCCESS) {
      int code = ExitOfFailure(claim, 0);
      std::string more;
      // The service object cannot tell a busy port from a missing one; the
      // port itself can.
      const int port = PortNumberOfName(reg.GetSerialPort(name_, ""));
      // Skipped when the claim already returned OPOS_E_CLAIMED (exit 4 already), or when the port
      // cannot be numbered or probed. A Free probe result leaves exit 1, because the port was not
      // the obstacle.
      if (claim != OPOS_E_CLAIMED && port > 0 && platform_.probePort) {
        const PortProbe probe = platform_.probePort(port);
        code = probe.state == PortState::Held     ? kExitHeld
               : probe.state == PortState::Absent ? kExitBadProfile
                                                  : kExitFailure;
        more = probe.state == PortState::Held     ? ": the port is held by another program"
               : probe.state == PortState::Absent ? ": the port is not present"
                                                  : "";
        if (!probe.reason.empty()) more += " (" + probe.reason + ")";
      }
      return Failed("ClaimDevice", claim, control_->ResultCodeExtended(), code, more);
    }
    claimed_ = true;
    // Enabling is a property set with no return value, so its result is read from ResultCode right
    // afterwards.
    control_->SetDeviceEnabled(kOposTrue);
    const std::int32_t enable = control_->ResultCode();
    if (enable != OPOS_SUCCESS) {
      const std::int32_t ext = control_->ResultCodeExtended();
      return Failed("DeviceEnabled", enable, ext, ExitOfFailure(enable, ext), "");
    }
    enabled_ = true;
    return true;
  }

  // Valid only after Begin has returned true; before that control_ may be null.
  OPOSScale& Control() { return *control_; }

  // Sets the outcome of a failed call; returns false.
  bool Failed(const std::string& call, std::int32_t rc, std::int32_t ext, int code,
              const std::string& more) {
    // Fail resets the whole Outcome, so the JSON members gathered so far are copied out and
    // restored before the failure fields are appended. It always returns false so that Begin can
    // return it directly.
    Json keep = outcome_.json;
    outcome_ = Fail(code, call + " failed: " + CodeText(rc, ext) + more);
    outcome_.json = keep;
    outcome_.json.Str("failedCall", call)
        .Num("resultCode", rc)
        .Str("resultCodeName", GetResultCodeName(rc))
        .Num("resultCodeExtended", ext)
        .Str("resultCodeExtendedName", ExtendedName(rc, ext));
    return false;
  }

  // Undoes the steps in reverse order: disable, release, close. Clearing the flags and the control
  // makes a second call, such as the destructor after an explicit End, do nothing. Only
  // AutomationError is swallowed here.
  void End() {
    if (!control_) return;
    try {
      if (enabled_) control_->SetDeviceEnabled(kOposFalse);
      if (claimed_) control_->ReleaseDevice();
      if (opened_) control_->Close();
    } catch (const AutomationError&) {
      // Ending is best effort: the control object goes away next.
    }
    enabled_ = claimed_ = opened_ = false;
    control_.reset();
  }

 private:
  Platform& platform_;
  Outcome& outcome_;
  std::unique_ptr<OPOSScale> control_;
  std::string name_, which_;
  bool opened_ = false, claimed_ = false, enabled_ = false;
};

// The four known units get symbols; any other value, such as 7, gives "unit 7".
std::string UnitSymbol(std::int32_t unit) {
  switch (unit) {
    case SCAL_WU_GRAM:
      return "g";
    case SCAL_WU_KILOGRAM:
      return "kg";
    case SCAL_WU_OUNCE:
      return "oz";
    case SCAL_WU_POUND:
      return "lb";
    default:
      return "unit " + std::to_string(unit);
  }
}

// 2500 thousandths as "2.500".
std::string Thousandths(std::int32_t weight) {
  // Widened to long long so that negating the smallest int32 cannot overflow. For example, -2500
  // gives "-2.500" and 5 gives "0.005".
  const long long w = weight;
  const long long a = w < 0 ? -w : w;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%lld.%03lld", w < 0 ? "-" : "", a / 1000, a % 1000);
  return buf;
}

Outcome Read(Platform& platform, const Args& args) {
  std::int32_t timeout = 0, count = 0, claimTimeout = 0;
  std::string error;
  // All options are checked before the device is touched, so a bad value exits 2 without opening
  // anything.
  if (!NumberOption(args, "--timeout", 1000, 0, kMaxTimeoutMs, &timeout, &error) ||
      !NumberOption(args, "--count", 1, 1, kMaxCount, &count, &error) ||
      !NumberOption(args, "--claim-timeout", 1000, 0, kMaxTimeoutMs, &claimTimeout, &error))
    return Fail(kExitUsage, error);
  Outcome o;
  try {
    // The session sits inside the try, so an AutomationError unwinds through Session's destructor,
    // which ends the device before Fail builds the outcome.
    Session session(platform, &o);
    // When Begin fails it has already written the outcome, so that outcome is returned as it is.
    if (!session.Begin(args.positional[0], args.flags.count("--direct") != 0, claimTimeout))
      return o;
    std::vector<std::string> readings;
    std::ostringstream text;
    // Stops at the first failed read. The readings and text gathered so far are still reported,
    // and the session still ends when it goes out of scope.
    for (std::int32_t i = 0; i < count; ++i) {
      std::int32_t weight = 0;
      const std::int32_t rc = session.Control().ReadWeight(weight, timeout);
      if (rc != OPOS_SUCCESS) {
        const std::int32_t ext = session.Control().ResultCodeExtended();
        // Added before Failed, which keeps existing members, so the partial readings survive into
        // the JSON.
        o.json.Raw("readings", JsonArray(readings));
        session.Failed("ReadWeight", rc, ext, ExitOfFailure(rc, ext), "");
        o.text = text.str();
        return o;
      }
      // The unit is read after each weight, so every reading carries the unit reported with it.
      const std::int32_t unit = session.Control().WeightUnit();
      const std::string shown = Thousandths(weight) + " " + UnitSymbol(unit);
      text << shown << "\n";
      readings.push_back(Json()
                             .Num("weight", weight)
                             .Num("weightUnit", unit)
                             .Str("weightUnitName", GetWeightUnitName(unit))
                             .Str("text", shown)
                             .Text());
    }
    o.text = text.str();
    o.json.Raw("readings", JsonArray(readings));
  } catch (const AutomationError& e) {
    // Member() names the call that could not be made. Fail discards any JSON members set so far.
    return Fail(kExitFailure, e.Member() + " could not be called: " + e.what());
  }
  return o;
}

Outcome Health(Platform& platform, const Args& args) {
  // Level names are matched case-sensitively, so "Internal" is refused.
  static const std::map<std::string, std::int32_t> levels = {{"internal", OPOS_CH_INTERNAL},
                                                             {"external", OPOS_CH_EXTERNAL},
                                                             {"interactive", OPOS_CH_INTERACTIVE}};
  const std::string levelName =
      args.options.count("--level") ? args.options.at("--level") : "internal";
  auto level = levels.find(levelName);
  if (level == levels.end())
    return Fail(kExitUsage,
                "--level is internal, external or interactive, not \"" + levelName + "\"");
  // Refused before any device access when the session has no desktop, since the panel would wait
  // for a person who cannot see it.
  if (level->second == OPOS_CH_INTERACTIVE && !platform.desktop)
    return Fail(kExitUsage,
                "the interactive health check needs someone at the screen, and this session has "
                "no desktop");
  std::int32_t claimTimeout = 0, timeout = 0;
  std::string error;
  // The --timeout default is 300000 (half of kMaxTimeoutMs) with a minimum of 1, unlike read's
  // minimum of 0.
  if (!NumberOption(args, "--claim-timeout", 1000, 0, kMaxTimeoutMs, &claimTimeout, &error) ||
      !NumberOption(args, "--timeout", kMaxTimeoutMs / 2, 1, kMaxTimeoutMs, &timeout, &error))
    return Fail(kExitUsage, error);
  const bool interactive = level->second == OPOS_CH_INTERACTIVE;
  // Interactive checks also need the armWindowLimit hook, which bounds how long the panel can stay
  // open.
  if (interactive && !platform.armWindowLimit)
    return Fail(kExitUsage, "the interactive health check cannot be bounded here");
  Outcome o;
  try {
    Session session(platform, &o);
    if (!session.Begin(args.positional[0], args.flags.count("--direct") != 0, claimTimeout))
      return o;
    // The panel waits for the person at it; the command still ends in time.
    if (interactive) platform.armWindowLimit(static_cast<std::uint32_t>(timeout));
    // The limit is armed just before CheckHealth and disarmed just after it, so it covers only the
    // panel's time.
    const std::int32_t rc = session.Control().CheckHealth(level->second);
    // Short-circuit evaluation calls disarmWindowLimit only when the limit was armed. A true
    // return is treated as the limit having closed the panel.
    const bool limitReached = interactive && platform.disarmWindowLimit();
    // Read even when CheckHealth failed, so the text can be appended to the failure message.
    const std::string text = session.Control().CheckHealthText();
    o.json.Str("level", levelName).Str("checkHealthText", text);
    o.text = text + "\n";
    // Hitting the limit takes precedence over rc and gives exit 1.
    if (limitReached) {
      o.code = kExitFailure;
      o.error = "the test panel was not closed within " + std::to_string(timeout) +
                " ms: closed by qlbalance";
      return o;
    }
    if (rc != OPOS_SUCCESS) {
      const std::int32_t ext = session.Control().ResultCodeExtended();
      // A level the device does not offer is refused, not a scale fault.
      session.Failed("CheckHealth", rc, ext,
                     rc == OPOS_E_ILLEGAL ? kExitUsage : ExitOfFailure(rc, ext), ": " + text);
    }
  } catch (const AutomationError& e) {
    return Fail(kExitFailure, e.Member() + " could not be called: " + e.what());
  }
  return o;
}

// ------------------------------------------------------------------ export, import, trace

int ExitOfRegistryError(long rc) {
  // Access denied gives exit 7; every other registry error gives exit 1.
  return rc == regerr::kAccessDenied ? kExitAccessRefused : kExitFailure;
}

// Writes text to path whole, or leaves what was there.
bool WriteWholeFile(const std::string& path, const std::string& text, std::string* why) {
  // Writes to a sibling file first, for example "p.reg.qlbalance-new" for "p.reg", then replaces
  // the target. Binary mode keeps the text's line endings unchanged, and a leftover temporary file
  // from an earlier run is truncated.
  const std::string temp = path + ".qlbalance-new";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    if (!f) {
      *why = "cannot create " + temp;
      return false;
    }
    f << text;
    f.flush();
    if (!f) {
      *why = "cannot write " + temp;
      std::remove(temp.c_str());
      return false;
    }
  }
  std::remove(path.c_str());  // Windows' rename does not replace
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    *why = "cannot rename " + temp + " to " + path;
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

// Reads only string values, straight from the profile's full path. Each becomes a REG_SZ with a
// trailing NUL, the form Import requires when such a file is read back.
Outcome Export(Platform& platform, const std::string& device, const std::string& file) {
  basWinReg reg(platform.registry);
  std::string name;
  if (!FindProfile(reg, device, &name)) return NoProfile(device);
  std::vector<std::pair<std::string, std::string>> values;
  const long rc = platform.registry.ReadStringValues(ProfilePath(name), &values);
  if (rc != regerr::kSuccess)
    return Fail(ExitOfRegistryError(rc),
                "cannot read profile \"" + name + "\" (error " + std::to_string(rc) + ")");
  // The tree from HKEY_LOCAL_MACHINE down to the profile, and its values.
  RegKeyNode root;
  RegKeyNode* node = &root;
  // Builds one node per path part, from the root down to the profile, and leaves node at the
  // profile's key.
  for (const std::string& part : SplitKeyPath(ProfilePath(name))) node = node->AddChild(part);
  for (const auto& [value, text] : values) node->values.push_back({value, kRegSz, text + '\0'});
  std::string why;
  if (!WriteWholeFile(file, FormatRegText(root), &why)) return Fail(kExitFailure, why);
  Outcome o;
  o.text = "profile " + name + " written to " + file + "\n";
  o.json.Str("device", name).Str("file", file).Num("values", static_cast<long long>(values.size()));
  return o;
}

// The values a profile may hold, each with its check; the checks are the
// profile editor's lists and ranges.
bool DigitsInRange(const std::string& text, std::int32_t hi) {
  // Accepts digits from 0 to hi; for example, "100001" is refused with hi 100000.
  std::int32_t n = 0;
  return ReadNumber(text, 0, hi, &n);
}

// Returns "" when the value is accepted, or otherwise a phrase that follows the value in the
// error. The text checks run first for every name. Names are then matched case-insensitively, and
// a name outside all the lists is refused.
std::string ValueProblem(const std::string& name, const std::string& text) {
  using namespace ql::admin;
  auto yesNo = [](const std::string& t) { return t == "YES" || t == "NO"; };
  // Refuses bytes below 32 and DEL; bytes from 128 up are allowed.
  const auto u = std::find_if(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 32 || c == 127;
  });
  if (u != text.end()) return "holds a control character";
  // At most kValueBufferSize - 1 characters are allowed.
  if (text.size() >= P::kValueBufferSize)
    return "is longer than " + std::to_string(P::kValueBufferSize - 1) + " characters";
  // The empty name is the default value, which must be exactly the program identifier.
  if (name.empty()) return text == P::kProgId ? "" : "names another service object";
  if (EqualsNoCaseAnsi(name, P::kSerialPort))
    return PortNumberOfName(text) > 0 ? "" : "is not a port from COM1 to COM256";
  if (EqualsNoCaseAnsi(name, P::kBaudRate))
    return BaudListIndex(text) >= 0 ? "" : "is not a baud rate of the list";
  if (EqualsNoCaseAnsi(name, P::kDataBits))
    return DataBitsListIndex(text) >= 0 ? "" : "is not 7 or 8";
  if (EqualsNoCaseAnsi(name, P::kParity))
    return ParityListIndex(text) >= 0 ? "" : "is not None, Odd or Even";
  if (EqualsNoCaseAnsi(name, P::kInitialWeightUnits))
    return UnitsListIndex(text) >= 0 ? "" : "is not a weight unit";
  if (EqualsNoCaseAnsi(name, P::kInitialMaximumWeight))
    return DigitsInRange(text, 100000) ? "" : "is not a number from 0 to 100000";
  if (EqualsNoCaseAnsi(name, P::kInitialMaxDisplayTextChars))
    return DigitsInRange(text, 256) ? "" : "is not a number from 0 to 256";
  for (const char* flag :
       {P::kInitialCapDisplay, P::kInitialCapDisplayText, P::kInitialCapPriceCalculating,
        P::kInitialCapTareWeight, P::kInitialCapZeroScale, P::kUnattended})
    if (EqualsNoCaseAnsi(name, flag)) return yesNo(text) ? "" : "is not YES or NO";
  // Free-text values need only pass the control-character and length checks above.
  for (const char* free :
       {P::kServiceObject, P::kServiceObjectVersion, P::kServiceObjectDescription, P::kAdminVersion,
        P::kDescription, P::kModelNumber})
    if (EqualsNoCaseAnsi(name, free)) return "";
  return "is not a value of a scale profile";
}

// Order of steps: read the file, apply the 1 MiB limit (1048576 bytes), refuse a UTF-16 byte-order
// mark, parse, find the single key, check its place and name, check every value, then write.
// Nothing is written before the last check passes.
Outcome Import(Platform& platform, const Args& args) {
  const std::string& file = args.positional[0];
  std::ifstream f(file, std::ios::binary);
  if (!f) return Fail(kExitFailure, "cannot read " + file);
  std::ostringstream buffer;
  buffer << f.rdbuf();
  std::string text = buffer.str();
  if (text.size() > 1024 * 1024) return Fail(kExitBadFile, file + " is too large for a profile");
  // regedit's own files begin with a byte-order mark when they are Unicode.
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
      static_cast<unsigned char>(text[1]) == 0xFE)
    return Fail(kExitBadFile, file +
                                  " is a Unicode .reg file; save it from regedit as \"Win9x/NT4 "
                                  "Registration Files (*.reg)\" (REGEDIT4)");
  std::unique_ptr<RegKeyNode> root;
  try {
    root = ParseRegText(text, file);
  } catch (const RegistryStoreError& e) {
    return Fail(kExitBadFile, e.what());
  }
  // Exactly one key with values, and it is a profile of the scale class.
  const std::string classPath = std::string(P::kClassRoot) + "\\" + P::kDeviceClass;
  std::vector<std::pair<std::string, const RegKeyNode*>> keys;
  // Depth-first walk with an explicit stack. Paths join child names with backslashes; the root's
  // own name is not part of them.
  std::vector<std::pair<std::string, const RegKeyNode*>> todo{{"", root.get()}};
  while (!todo.empty()) {
    auto [path, node] = todo.back();
    todo.pop_back();
    // Keys without values, such as the parent keys of the path, are ignored, so a file may list
    // them freely.
    if (!node->values.empty()) keys.emplace_back(path, node);
    for (const auto& child : node->children)
      todo.emplace_back(path.empty() ? child->name : path + "\\" + child->name, child.get());
  }
  if (keys.size() != 1)
    return Fail(kExitBadFile, file + " holds " + std::to_string(keys.size()) +
                                  " keys with values; a profile file holds one");
  const std::string& keyPath = keys[0].first;
  const RegKeyNode& key = *keys[0].second;
  // Everything before the last backslash. "A\B\scale1" gives "A\B", which must equal the class
  // path ignoring case. With no backslash, rfind returns npos and substr gives the whole string,
  // so the explicit npos test is needed.
  const std::string parent = keyPath.substr(0, keyPath.rfind('\\'));
  if (keyPath.find('\\') == std::string::npos || !EqualsNoCaseAnsi(parent, classPath))
    return Fail(kExitBadFile,
                file + " holds key \"" + keyPath + "\", not a profile under " + classPath);
  // --as replaces the key's own name from the file.
  std::string device = args.options.count("--as") ? args.options.at("--as") : key.name;
  if (!P::IsValidDeviceName(device))
    return Fail(kExitBadFile, "\"" + device + "\" cannot be a device name");
  std::vector<std::pair<std::string, std::string>> values;
  bool hasProgId = false;
  for (const RegValue& v : key.values) {
    // Every value must be REG_SZ ending in a NUL. That NUL is stripped, and any other NUL is
    // refused.
    if (v.type != kRegSz || v.data.empty() || v.data.back() != '\0')
      return Fail(kExitBadFile, "value \"" + v.name + "\" is not a string");
    const std::string t = v.data.substr(0, v.data.size() - 1);
    if (t.find('\0') != std::string::npos)
      return Fail(kExitBadFile, "value \"" + v.name + "\" holds a NUL");
    const std::string problem = ValueProblem(v.name, t);
    if (!problem.empty())
      return Fail(kExitBadFile, "value \"" + (v.name.empty() ? "(default)" : v.name) + "\" (\"" +
                                    t + "\") " + problem);
    // Only the empty name sets hasProgId, and ValueProblem has already required its text to be the
    // program identifier.
    if (v.name.empty()) hasProgId = true;
    values.emplace_back(v.name, t);
  }
  if (!hasProgId) return Fail(kExitBadFile, "the profile names no service object");
  // Written after every check; a key that cannot be written whole goes again.
  basWinReg reg(platform.registry);
  std::string existing;
  // Either a case-insensitive match in the listing or DeviceExists returning 1 refuses the import
  // with exit 10. The message names the stored spelling when the listing found the profile.
  if (FindProfile(reg, device, &existing) || reg.DeviceExists(P::kDeviceClass, device) == 1)
    return Fail(kExitExists, "profile \"" + (existing.empty() ? device : existing) +
                                 "\" exists already; it is left as it is");
  // The key is created in lower case, so "--as Scale1" creates "scale1", and that name is what the
  // output reports.
  const std::string keyName = ToLowerAnsi(device);
  long rc = reg.CreateProfileKey(P::kDeviceClass, keyName);
  if (rc != regerr::kSuccess)
    return Fail(ExitOfRegistryError(rc),
                "cannot create profile \"" + keyName + "\" (error " + std::to_string(rc) + ")");
  // The program identifier goes last: a profile is listed only once it has
  // one, so no one sees it half-written.
  std::stable_partition(values.begin(), values.end(),
                        [](const auto& v) { return !v.first.empty(); });
  for (const auto& [value, t] : values) {
    rc = reg.SetProfileValue(P::kDeviceClass, keyName, value, t, "");
    if (rc != regerr::kSuccess) {
      // On any failed write the whole key is deleted, so the profile never remains partly written.
      reg.DeleteProfileKey(P::kDeviceClass, keyName);
      return Fail(ExitOfRegistryError(rc), "cannot write value \"" + value + "\" (error " +
                                               std::to_string(rc) + "); nothing was kept");
    }
  }
  Outcome o;
  o.text = "profile " + keyName + " created from " + file + "\n";
  o.json.Str("device", keyName)
      .Str("file", file)
      .Num("values", static_cast<long long>(values.size()));
  return o;
}

// The device must exist even though the setting belongs to the provider entry; it is used only to
// be reported back.
Outcome Trace(Platform& platform, const Args& args) {
  basWinReg reg(platform.registry);
  std::string name;
  if (!FindProfile(reg, args.positional[0], &name)) return NoProfile(args.positional[0]);
  if (!args.options.count("--level")) return Fail(kExitUsage, "trace needs --level N (0 to 4)");
  std::int32_t level = 0;
  // Only the digits 0 to 4 are accepted; "5", "-1" and "" are refused.
  if (!ReadNumber(args.options.at("--level"), 0, 4, &level))
    return Fail(kExitUsage, "--level takes 0 to 4, not \"" + args.options.at("--level") + "\"");
  const bool setFile = args.options.count("--file") != 0;
  const std::string path = setFile ? args.options.at("--file") : "";
  if (setFile) {
    // The path must have 1 to kValueBufferSize - 1 characters, and IsDevicePath refuses device
    // names.
    if (path.empty() || path.size() >= P::kValueBufferSize)
      return Fail(kExitUsage, "--file takes a path of 1 to " +
                                  std::to_string(P::kValueBufferSize - 1) + " characters");
    if (IsDevicePath(path)) return Fail(kExitUsage, "\"" + path + "\" is a device, not a file");
  }
  // The provider entry holds both; the tool creates it with the default path.
  long rc = regerr::kSuccess;
  // A missing provider key is created. Without --file the default log file is written at that
  // point; an existing key keeps its current file.
  if (reg.ProviderKeyStatus(P::kProviderName) != regerr::kSuccess) {
    rc = reg.CreateProfileKey(P::kProviderMarker, P::kProviderName);
    if (rc == regerr::kSuccess && !setFile) rc = reg.SetLogFile(P::kDefaultLogFile);
  }
  // Each step runs only if the previous one succeeded, so rc reports the first failure.
  if (rc == regerr::kSuccess && setFile) rc = reg.SetLogFile(path);
  if (rc == regerr::kSuccess)
    rc = reg.SetProfileValue(P::kProviderMarker, P::kProviderName, P::kLogVerbosity,
                             std::to_string(level), "");
  if (rc != regerr::kSuccess)
    return Fail(ExitOfRegistryError(rc),
                "cannot store the trace setting (error " + std::to_string(rc) + ")");
  Outcome o;
  // Read back from the registry, so the output shows the file actually in effect, whether or not
  // --file was given.
  const std::string file = reg.GetLogFile();
  o.text = "trace level " + std::to_string(level) + ", file " + file +
           " (every device of this registry view, from its next open)\n";
  o.json.Str("device", name).Num("level", level).Str("file", file);
  return o;
}

}  // namespace

// Fixed text, not built from the kExit constants, so changing any exit constant means changing
// this table too.
std::string ExitCodeTable() {
  return "  0  success\n"
         "  1  failed otherwise (no control object, a file that cannot be written)\n"
         "  2  usage: unknown command or option, bad value, or refused here\n"
         "  3  no such profile\n"
         "  4  the device's port is held by another application\n"
         "  5  no reply from the scale\n"
         "  6  the scale answered with an error (motion, over capacity, ...)\n"
         "  7  access refused (registry or file; run elevated)\n"
         "  8  the profile cannot be used (no port, bad settings, port not present)\n"
         "  9  the .reg file is refused (does not parse, not one safe profile)\n"
         " 10  import: the profile exists already\n";
}

int Run(const std::vector<std::string>& args, Platform& platform, std::ostream& out,
        std::ostream& err) {
  // Searched over every word, so JSON output applies even when "--json" was consumed as an option
  // value.
  bool json = std::find(args.begin(), args.end(), "--json") != args.end();
  // Merges the header and the body by dropping the header's closing brace and the body's opening
  // brace. For example, {"command":"list","exitCode":0,"ok":true} and {"a":1} become
  // {"command":"list","exitCode":0,"ok":true,"a":1}. A body of exactly "{}" is left out.
  auto finish = [&](const std::string& command, Outcome o) {
    if (json) {
      Json head;
      head.Str("command", command).Num("exitCode", o.code).Bool("ok", o.code == kExitSuccess);
      if (!o.error.empty()) head.Str("error", o.error);
      std::string body = o.json.Text();
      std::string whole = head.Text();
      if (body.size() > 2) whole = whole.substr(0, whole.size() - 1) + "," + body.substr(1);
      out << whole << "\n";
    } else {
      out << o.text;
      // The command is left out when empty, as in "qlbalance: no command given".
      if (!o.error.empty())
        err << kProgram << (command.empty() ? "" : " " + command) << ": " << o.error << "\n";
    }
    out.flush();
    return o.code;
  };
  std::vector<std::string> rest;
  std::string command;
  bool help = false;
  // Before the command, help words set help and "--json" is skipped. The first other word becomes
  // the command, and every later word goes to rest for ParseArgs. "/?" is recognized only before
  // the command.
  for (const std::string& a : args) {
    if (command.empty() && (a == "--help" || a == "-h" || a == "/?")) {
      help = true;
    } else if (command.empty() && a != "--json") {
      command = a;
    } else if (!command.empty()) {
      rest.push_back(a);
    }
  }
  if (command.empty()) {
    if (help) {
      out << HelpText();
      return kExitSuccess;
    }
    // Text mode also prints the help to stderr; JSON mode gives just the error object. Both exit
    // 2.
    if (!json) err << HelpText();
    return finish("", Fail(kExitUsage, "no command given"));
  }
  const CommandSpec* spec = FindSpec(command);
  if (!spec)
    return finish(command,
                  Fail(kExitUsage, "unknown command \"" + command + "\" (--help lists them)"));
  Args parsed;
  std::string error;
  // When help came before the command, parse errors are ignored, so "--help read" still shows
  // read's help.
  if (!ParseArgs(*spec, rest, &parsed, &error) && !help)
    return finish(command, Fail(kExitUsage, error + " (" + command + " --help)"));
  if (parsed.help || help) {
    for (const CommandHelp& h : kCommandHelp)
      if (command == h.name) out << h.text << "\nExit codes:\n" << ExitCodeTable();
    return kExitSuccess;
  }
  // ParseArgs has enforced spec.positional, so positional[0] exists for these commands, and
  // positional[1] exists for export.
  try {
    if (command == "list") return finish(command, List(platform));
    if (command == "show") return finish(command, Show(platform, parsed.positional[0]));
    if (command == "status") return finish(command, Status(platform, parsed.positional[0]));
    if (command == "read") return finish(command, Read(platform, parsed));
    if (command == "health") return finish(command, Health(platform, parsed));
    if (command == "export")
      return finish(command, Export(platform, parsed.positional[0], parsed.positional[1]));
    if (command == "import") return finish(command, Import(platform, parsed));
    // trace is the only remaining command in kSpecs, so every command not matched above reaches
    // Trace.
    return finish(command, Trace(platform, parsed));
  } catch (const RegistryStoreError& e) {
    return finish(command, Fail(kExitFailure, e.what()));
  } catch (const std::exception& e) {
    return finish(command, Fail(kExitFailure, e.what()));
  }
}

}  // namespace ql::cli
