// The trace log's path as a provider entry may hold it: the device check
// (letter case never matters), the mapping of drive-letter paths into the
// state directory, and the opener, which either refuses with one notice or
// writes a regular file inside that directory, never anything else.
//
// Input: the path. Only drive-letter paths are opened (any other is used
// as it stands, which would write where the fuzzer runs).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/TraceLog.h"
#include "common/posix/PosixTraceFile.h"
#include "fuzz/ScriptedScale.h"

using namespace ql;
using ql::fuzz::Check;

namespace {

const std::string& StateDirectory() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/ql-fuzz-trace-XXXXXX";
    std::string made = ::mkdtemp(pattern);
    ::setenv("XDG_STATE_HOME", made.c_str(), 1);
    return made + "/qlbalance/";
  }();
  return dir;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool IsSlash(char c) { return c == '/' || c == '\\'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  const std::string& state = StateDirectory();
  const bool device = IsDevicePath(path);
  Check(IsDevicePath(Upper(path)) == device, "letter case never changes the device check");
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                     path[1] == ':' && IsSlash(path[2]);
  const std::string mapped = MapTracePath(path);
  if (!drive) {
    Check(mapped == path, "a path without a drive letter is used as it stands");
    return 0;
  }
  Check(mapped.rfind(state, 0) == 0 && mapped.find('/', state.size()) == std::string::npos,
        "a drive-letter path names a file directly in the state directory");
  int notices = 0;
  TraceLog log;
  log.Start([](const std::string& p, std::string* why) { return OpenPosixTraceFile(p, why); }, path,
            1, "d", [&](const std::string&) { ++notices; });
  log.Write(TraceLevel::Errors, "record");
  if (log.On(TraceLevel::Errors)) {
    Check(!device, "a device name is never opened");
    Check(notices == 0, "a log that works says nothing");
    struct stat st {};
    Check(::lstat(mapped.c_str(), &st) == 0 && S_ISREG(st.st_mode),
          "the record went to a regular file");
  } else {
    Check(notices == 1, "a refused log says so once");
  }
  log.Stop();
  struct stat st {};
  if (::lstat(mapped.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(mapped.c_str());
  return 0;
}
