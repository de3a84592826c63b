#include "common/posix/RegFileRegistry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/basWinReg.h"

namespace ql {

namespace {

constexpr const char* kHeader = "REGEDIT4";
constexpr const char* kMachine = "HKEY_LOCAL_MACHINE";

bool SameStamp(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

bool PlainString(const RegValue& v) {
  if (v.type != kRegSz || v.data.empty() || v.data.back() != '\0') return false;
  for (std::size_t i = 0; i + 1 < v.data.size(); ++i) {
    const auto u = static_cast<unsigned char>(v.data[i]);
    if (u < 32 || u == 127) return false;
  }
  return true;
}

std::string HexBytes(const std::string& data) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(data[i]));
    if (i) out += ',';
    out += buf;
  }
  return out;
}

std::string FormatValue(const RegValue& v) {
  std::string line = v.name.empty() ? "@" : Quote(v.name);
  line += '=';
  if (PlainString(v)) return line + Quote(v.data.substr(0, v.data.size() - 1));
  if (v.type == kRegDword && v.data.size() == 4) {
    std::uint32_t d = 0;
    for (int i = 3; i >= 0; --i) d = (d << 8) | static_cast<unsigned char>(v.data[i]);
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    return line + buf;
  }
  if (v.type == kRegBinary) return line + "hex:" + HexBytes(v.data);
  return line + "hex(" + std::to_string(v.type) + "):" + HexBytes(v.data);
}

void FormatKey(const RegKeyNode& node, const std::string& path, std::string& out) {
  if (!path.empty() && (!node.values.empty() || node.children.empty())) {
    out += "[" + std::string(kMachine) + "\\" + path + "]\n";
    for (const auto& v : node.values) out += FormatValue(v) + "\n";
    out += "\n";
  }
  for (const auto& c : node.children)
    FormatKey(*c, path.empty() ? c->name : path + "\\" + c->name, out);
}

class Parser {
 public:
  Parser(const std::string& text, const std::string& origin) : in_(text), origin_(origin) {}

  std::unique_ptr<RegKeyNode> Run() {
    auto root = std::make_unique<RegKeyNode>();
    RegKeyNode* key = nullptr;
    bool sawHeader = false;
    std::string line;
    while (NextLine(&line)) {
      if (line.empty() || line[0] == ';') continue;
      if (!sawHeader) {
        if (line != kHeader) Fail("the file does not begin with REGEDIT4");
        sawHeader = true;
        continue;
      }
      if (line[0] == '[') {
        key = OpenKeyLine(*root, line);
      } else {
        if (key == nullptr) Fail("a value before the first key");
        ValueLine(*key, line);
      }
    }
    return root;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw RegistryStoreError(origin_ + ":" + std::to_string(lineNo_) + ": " + what);
  }

  // One logical line: hex data may continue over lines ending in a backslash.
  bool NextLine(std::string* line) {
    std::string raw;
    if (!std::getline(in_, raw)) return false;
    lineNo_ = ++physical_;
    Trim(raw);
    while (!raw.empty() && raw.back() == '\\' && raw.find("=hex") != std::string::npos) {
      raw.pop_back();
      std::string more;
      if (!std::getline(in_, more)) Fail("the file ends inside a continued line");
      ++physical_;
      Trim(more);
      raw += more;
    }
    *line = raw;
    return true;
  }

  static void Trim(std::string& s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    s.erase(0, i);
  }

  RegKeyNode* OpenKeyLine(RegKeyNode& root, const std::string& line) {
    if (line.back() != ']') Fail("a key line must end with ]");
    std::string path = line.substr(1, line.size() - 2);
    if (!path.empty() && path[0] == '-') Fail("key deletion lines are not supported");
    auto parts = SplitKeyPath(path);
    if (parts.empty() || !profile::EqualsNoCase(parts[0], kMachine))
      Fail("only keys below HKEY_LOCAL_MACHINE are supported");
    RegKeyNode* node = &root;
    for (std::size_t i = 1; i < parts.size(); ++i) node = node->AddChild(parts[i]);
    return node;
  }

  // A quoted string starting at pos; pos ends after the closing quote.
  std::string QuotedAt(const std::string& line, std::size_t& pos) {
    if (pos >= line.size() || line[pos] != '"') Fail("expected a quoted string");
    std::string out;
    for (++pos; pos < line.size(); ++pos) {
      char c = line[pos];
      if (c == '"') {
        ++pos;
        return out;
      }
      if (c == '\\') {
        if (++pos >= line.size()) break;
        c = line[pos];
        if (c != '\\' && c != '"') Fail(std::string("unknown escape \\") + c);
      }
      out += c;
    }
    Fail("a quoted string is not closed");
  }

  std::string HexList(const std::string& s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
      std::size_t comma = s.find(',', i);
      std::string byte = s.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
      Trim(byte);
      char* end = nullptr;
      long v = std::strtol(byte.c_str(), &end, 16);
      if (byte.empty() || byte.size() > 2 || *end != '\0' || v < 0 || v > 255)
        Fail("bad hex byte \"" + byte + "\"");
      out += static_cast<char>(v);
      if (comma == std::string::npos) break;
      i = comma + 1;
    }
    return out;
  }

  void ValueLine(RegKeyNode& key, const std::string& line) {
    std::size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
      pos = 1;
    } else {
      name = QuotedAt(line, pos);
    }
    if (pos >= line.size() || line[pos] != '=') Fail("expected = after the value name");
    const std::string data = line.substr(pos + 1);
    RegValue v{name, kRegSz, {}};
    if (!data.empty() && data[0] == '"') {
      std::size_t p = 0;
      v.data = QuotedAt(data, p) + '\0';
      if (p != data.size()) Fail("text after the closing quote");
    } else if (data == "-") {
      auto& vals = key.values;
      for (auto it = vals.begin(); it != vals.end(); ++it)
        if (profile::EqualsNoCase(it->name, name)) {
          vals.erase(it);
          break;
        }
      return;
    } else if (data.rfind("dword:", 0) == 0) {
      std::string hex = data.substr(6);
      char* end = nullptr;
      unsigned long d = std::strtoul(hex.c_str(), &end, 16);
      if (hex.empty() || hex.size() > 8 || *end != '\0') Fail("bad dword value");
      v.type = kRegDword;
      for (int i = 0; i < 4; ++i) v.data += static_cast<char>((d >> (8 * i)) & 0xff);
    } else if (data.rfind("hex:", 0) == 0) {
      v.type = kRegBinary;
      v.data = HexList(data.substr(4));
    } else if (data.rfind("hex(", 0) == 0) {
      std::size_t close = data.find("):");
      if (close == std::string::npos) Fail("bad hex(type) value");
      const std::string typeText = data.substr(4, close - 4);
      char* end = nullptr;
      unsigned long t = std::strtoul(typeText.c_str(), &end, 16);
      if (typeText.empty() || *end != '\0') Fail("bad hex(type) value");
      v.type = static_cast<std::uint32_t>(t);
      v.data = HexList(data.substr(close + 2));
    } else {
      Fail("unknown value form");
    }
    if (RegValue* old = key.Value(name)) {
      *old = std::move(v);
    } else {
      key.values.push_back(std::move(v));
    }
  }

  std::istringstream in_;
  std::string origin_;
  int lineNo_ = 0;
  int physical_ = 0;
};

bool MakeDirs(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
  return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

long ErrnoToWin32(int e) {
  return (e == EACCES || e == EPERM || e == EROFS) ? regerr::kAccessDenied : 29;  // write fault
}

}  // namespace

RegFileRegistry::RegFileRegistry(std::string path) : path_(std::move(path)) {}

std::string RegFileRegistry::DefaultPath() {
  if (const char* p = std::getenv("QLBALANCE_REGISTRY"); p && *p) return p;
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.config";
  } else {
    base = ".";
  }
  return base + "/qlbalance/registry.reg";
}

std::string RegFileRegistry::Format(const RegKeyNode& root) {
  std::string out = std::string(kHeader) + "\n\n";
  FormatKey(root, "", out);
  return out;
}

std::unique_ptr<RegKeyNode> RegFileRegistry::Parse(const std::string& text,
                                                   const std::string& origin) {
  return Parser(text, origin).Run();
}

void RegFileRegistry::BeforeAccess() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    if (errno != ENOENT) throw RegistryStoreError(path_ + ": " + std::strerror(errno));
    // No file, no keys: what is in memory always mirrors the file.
    ReplaceRoot(std::make_unique<RegKeyNode>());
    haveStamp_ = false;
    return;
  }
  if (haveStamp_ && SameStamp(st, stamp_)) return;
  std::ifstream f(path_, std::ios::binary);
  if (!f) throw RegistryStoreError(path_ + ": cannot be read");
  std::stringstream buf;
  buf << f.rdbuf();
  ReplaceRoot(Parse(buf.str(), path_));
  stamp_ = st;
  haveStamp_ = true;
}

long RegFileRegistry::AfterChange() {
  const auto slash = path_.find_last_of('/');
  if (slash != std::string::npos && !MakeDirs(path_.substr(0, slash))) {
    haveStamp_ = false;
    return ErrnoToWin32(errno);
  }
  const std::string text = Format(Root());
  const std::string tmp = path_ + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  long rc = regerr::kSuccess;
  if (fd < 0) {
    rc = ErrnoToWin32(errno);
  } else {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        rc = ErrnoToWin32(errno);
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (rc == regerr::kSuccess && ::fsync(fd) != 0) rc = ErrnoToWin32(errno);
    ::close(fd);
  }
  if (rc == regerr::kSuccess) {
    try {
      BeforeCommit();
    } catch (...) {
      ::unlink(tmp.c_str());
      haveStamp_ = false;  // the file still holds the old tree: read it again
      throw;
    }
    if (::rename(tmp.c_str(), path_.c_str()) != 0) rc = ErrnoToWin32(errno);
  }
  if (rc != regerr::kSuccess) {
    ::unlink(tmp.c_str());
    haveStamp_ = false;
    return rc;
  }
  struct stat st {};
  haveStamp_ = ::stat(path_.c_str(), &st) == 0;
  stamp_ = st;
  return regerr::kSuccess;
}

std::unique_ptr<Registry> CreateSystemRegistry() {
  return std::make_unique<RegFileRegistry>(RegFileRegistry::DefaultPath());
}

}  // namespace ql
