// The small check harness of the programs that run under Wine: named groups
// of checks, a closing "N passed, M failed" line for the runner, and the
// relay to the scale simulator ("sim> COMMAND" out, one answer line in).
#pragma once

#include <cstdio>
#include <string>
#include <type_traits>

namespace wine_check {

inline int g_passed = 0;
inline int g_failed = 0;
inline std::string g_group;
inline bool g_simControl = false;

inline void Check(bool ok, const char* expr, const std::string& detail, int line) {
  if (ok) {
    ++g_passed;
    return;
  }
  ++g_failed;
  std::printf("FAIL [%s] line %d: %s", g_group.c_str(), line, expr);
  if (!detail.empty()) std::printf(" (%s)", detail.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

// Text with its non-printing bytes shown as <XX>.
inline std::string Show(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "<%02X>", c);
      out += buf;
    }
  }
  return out + "\"";
}
inline std::string Show(const char* s) { return Show(std::string(s)); }
template <typename T>
std::string Show(T v) {
  if constexpr (std::is_enum_v<T>)
    return std::to_string(static_cast<long long>(v));
  else if constexpr (std::is_floating_point_v<T>)
    return std::to_string(v);
  else
    return std::to_string(static_cast<long long>(v));
}

// Each side evaluated once: the expressions may be calls with effects.
template <typename A, typename B>
void CheckEq(const A& a, const B& b, const char* expr, int line) {
  const bool same = a == b;
  Check(same, expr, same ? std::string() : "got " + Show(a) + ", expected " + Show(b), line);
}

inline void Group(const char* name) {
  g_group = name;
  if (*name) std::printf("-- %s\n", name);
  std::fflush(stdout);
}

// The closing line the runner looks for; the program's exit code.
inline int Summary() {
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  std::fflush(stdout);
  return g_failed == 0 ? 0 : 1;
}

// One simulator command; its answer ("ok ..." or "error ...").
inline std::string Sim(const std::string& command) {
  if (!g_simControl) return "error no simulator";
  std::printf("sim> %s\n", command.c_str());
  std::fflush(stdout);
  std::string answer;
  char chunk[512];
  while (std::fgets(chunk, sizeof(chunk), stdin)) {
    answer += chunk;
    if (!answer.empty() && answer.back() == '\n') break;
  }
  if (answer.empty()) return "error no answer";
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  return answer;
}

// A Unix path as Wine's programs see it, through the Z: drive.
inline std::string WindowsPath(std::string path) {
  if (path.empty() || path[0] != '/') return path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

}  // namespace wine_check

#define CHECK(cond) ::wine_check::Check((cond), #cond, std::string(), __LINE__)
#define CHECK_MSG(cond, detail) ::wine_check::Check((cond), #cond, (detail), __LINE__)
#define CHECK_EQ(a, b) ::wine_check::CheckEq((a), (b), #a " == " #b, __LINE__)
#define SIM(cmd)                                                                            \
  ::wine_check::CheckEq(::wine_check::Sim(cmd).substr(0, 2), std::string("ok"), "sim " cmd, \
                        __LINE__)
