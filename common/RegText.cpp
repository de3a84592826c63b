// REGEDIT4 text and the key tree it stands for, both ways.
#include "common/RegText.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/AnsiText.h"
#include "common/Numbers.h"

namespace ql {

namespace {

// Run requires this line before any key, and FormatRegText writes it followed by an empty line.
constexpr const char* kHeader = "REGEDIT4";
constexpr const char* kMachine = "HKEY_LOCAL_MACHINE";

// Escapes only the backslash and the double quote, the two escapes that QuotedAt accepts: a"b\c
// becomes "a\"b\\c".
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

// True for REG_SZ data that ends in its NUL and has no control character before that, so it fits
// in a quoted string; any other REG_SZ is written in the hex(1) form.
bool PlainString(const RegValue& v) {
  if (v.type != kRegSz || v.data.empty() || v.data.back() != '\0') return false;
  for (std::size_t i = 0; i + 1 < v.data.size(); ++i) {
    const auto u = static_cast<unsigned char>(v.data[i]);
    if (u < 32 || u == 127) return false;
  }
  return true;
}

// Writes each byte as two lower-case digits, with commas between them: 0x0a and 0xff give 0a,ff,
// and empty data gives an empty string.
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
    // The four bytes are stored little-endian: 78 56 34 12 gives d = 0x12345678 and the text
    // dword:12345678. A DWORD of any other length is written in the hex(4) form.
    for (int i = 3; i >= 0; --i) d = (d << 8) | static_cast<unsigned char>(v.data[i]);
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    return line + buf;
  }
  if (v.type == kRegBinary) return line + "hex:" + HexBytes(v.data);
  // The type in hexadecimal, as regedit writes it and the parser reads it.
  char type[16];
  std::snprintf(type, sizeof type, "hex(%x):", static_cast<unsigned>(v.type));
  return line + type + HexBytes(v.data);
}

// Writes the key line, then one line per value in stored order, then an empty line; an empty path
// names HKEY_LOCAL_MACHINE itself.
void FormatSection(const RegKeyNode& node, const std::string& path, std::string& out) {
  out += '[';
  out += kMachine;
  if (!path.empty()) {
    out += '\\';
    out += path;
  }
  out += "]\n";
  for (const auto& v : node.values) out += FormatValue(v) + "\n";
  out += "\n";
}

// Sibling lookups during a parse go through a hash table keyed by the parent
// and the name in small letters, and so do value lookups in keys with many
// values, so a parse is linear in the size of the file (plus one sort of
// every key's subkeys at the end).
struct NodeNameHash {
  std::size_t operator()(const std::pair<const RegKeyNode*, std::string>& k) const {
    return std::hash<const void*>()(k.first) ^ (std::hash<std::string>()(k.second) * 31);
  }
};

class Parser {
 public:
  Parser(const std::string& text, const std::string& origin) : text_(text), origin_(origin) {}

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
        // Each key line replaces the current key, so the values that follow go to it until the
        // next key line.
        key = OpenKeyLine(*root, line);
      } else {
        if (key == nullptr) Fail("a value before the first key");
        ValueLine(*key, line);
      }
    }
    SortSubkeys(*root);
    return root;
  }

 private:
  // lineNo_ is the first physical line of the current logical line, so an error inside a continued
  // hex value names the line where that value starts.
  [[noreturn]] void Fail(const std::string& what) const {
    throw RegistryStoreError(origin_ + ":" + std::to_string(lineNo_) + ": " + what);
  }

  // One physical line, without its line feed.
  bool GetLine(std::string* line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) end = text_.size();
    line->assign(text_, pos_, end - pos_);
    // A last line with no line feed leaves pos_ one past the end, and a text that ends in a line
    // feed gives no empty line after it.
    pos_ = end + 1;
    return true;
  }

  // One logical line: hex data may continue over lines ending in a backslash.
  bool NextLine(std::string* line) {
    if (!GetLine(line)) return false;
    lineNo_ = ++physical_;
    Trim(*line);
    // A line without =hex never continues, so a backslash at its end stays part of its text.
    const bool hex = line->find("=hex") != std::string::npos;
    while (hex && !line->empty() && line->back() == '\\') {
      line->pop_back();
      if (!GetLine(&more_)) Fail("the file ends inside a continued line");
      ++physical_;
      Trim(more_);
      *line += more_;
    }
    return true;
  }

  static void Trim(std::string& s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    s.erase(0, i);
  }

  RegKeyNode* Child(RegKeyNode& parent, const std::string& name) {
    // The map key is the parent plus the lower-cased name, so FOO after Foo under the same parent
    // reaches the same node, which keeps the spelling Foo.
    auto [it, added] = children_.try_emplace(std::make_pair(&parent, ToLowerAnsi(name)), nullptr);
    if (added) {
      auto node = std::make_unique<RegKeyNode>();
      node->name = name;
      it->second = node.get();
      parent.children.push_back(std::move(node));  // sorted at the end
    }
    return it->second;
  }

  // Subkeys in name order, as MemoryRegistry keeps them; no recursion.
  static void SortSubkeys(RegKeyNode& root) {
    // An explicit stack keeps a tree that is kMaxRegKeyDepth levels deep from using as much call
    // stack.
    std::vector<RegKeyNode*> todo{&root};
    std::vector<std::pair<std::string, std::unique_ptr<RegKeyNode>>> keyed;
    while (!todo.empty()) {
      RegKeyNode* node = todo.back();
      todo.pop_back();
      auto& kids = node->children;
      if (kids.size() > 1) {
        keyed.clear();
        // Names are compared in lower case, and Child made them unique in that form, so the sort
        // gives a single order.
        for (auto& c : kids) keyed.emplace_back(ToLowerAnsi(c->name), std::move(c));
        std::sort(keyed.begin(), keyed.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < kids.size(); ++i) kids[i] = std::move(keyed[i].second);
      }
      for (auto& c : kids) todo.push_back(c.get());
    }
  }

  // Makes any missing keys along the path; HKEY_LOCAL_MACHINE alone returns the root, which is
  // where FormatRegText writes values of the root.
  RegKeyNode* OpenKeyLine(RegKeyNode& root, const std::string& line) {
    if (line.back() != ']') Fail("a key line must end with ]");
    std::string path = line.substr(1, line.size() - 2);
    if (!path.empty() && path[0] == '-') Fail("key deletion lines are not supported");
    auto parts = SplitKeyPath(path);
    static const std::string machine = kMachine;
    if (parts.empty() || !EqualsNoCaseAnsi(parts[0], machine))
      Fail("only keys below HKEY_LOCAL_MACHINE are supported");
    // The empty check above keeps this subtraction from wrapping; HKEY_LOCAL_MACHINE\A\B lies 2
    // levels below.
    if (parts.size() - 1 > kMaxRegKeyDepth)
      Fail("the key lies " + std::to_string(parts.size() - 1) +
           " levels below HKEY_LOCAL_MACHINE; at most " + std::to_string(kMaxRegKeyDepth) +
           " are allowed");
    RegKeyNode* node = &root;
    for (std::size_t i = 1; i < parts.size(); ++i) node = Child(*node, parts[i]);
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

  // Each piece between commas is trimmed and must be one or two hex digits: "0a, ff" gives 0x0a
  // and 0xff. A trailing comma adds no byte.
  std::string HexList(const std::string& s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
      std::size_t comma = s.find(',', i);
      std::string byte = s.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
      Trim(byte);
      std::uint64_t v = 0;
      if (byte.size() > 2 || !ParseUnsigned(byte, 255, &v, 16))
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
      // The stored string keeps its terminating NUL, which is what PlainString checks for.
      v.data = QuotedAt(data, p) + '\0';
      if (p != data.size()) Fail("text after the closing quote");
    } else if (data == "-") {
      DeleteValue(key, name);
      return;
    } else if (data.rfind("dword:", 0) == 0) {
      std::string hex = data.substr(6);
      std::uint64_t d = 0;
      if (hex.size() > 8 || !ParseUnsigned(hex, 0xffffffff, &d, 16)) Fail("bad dword value");
      v.type = kRegDword;
      for (int i = 0; i < 4; ++i) v.data += static_cast<char>((d >> (8 * i)) & 0xff);
    } else if (data.rfind("hex:", 0) == 0) {
      v.type = kRegBinary;
      v.data = HexList(data.substr(4));
    } else if (data.rfind("hex(", 0) == 0) {
      std::size_t close = data.find("):");
      if (close == std::string::npos) Fail("bad hex(type) value");
      const std::string typeText = data.substr(4, close - 4);
      std::uint64_t t = 0;
      if (typeText.size() > 8 || !ParseUnsigned(typeText, 0xffffffff, &t, 16))
        Fail("bad hex(type) value");
      v.type = static_cast<std::uint32_t>(t);
      v.data = HexList(data.substr(close + 2));
    } else {
      Fail("unknown value form");
    }
    // A name already present in any case is replaced in its place, and the stored name takes the
    // new spelling.
    const std::size_t at = FindValue(key, name);
    if (at < key.values.size()) {
      key.values[at] = std::move(v);
      return;
    }
    key.values.push_back(std::move(v));
    // The index covers a key's values exactly while the key has at least kIndexedValues of them.
    // Reaching that count indexes them all at once, and each later value is indexed as it comes.
    if (key.values.size() == kIndexedValues) {
      for (std::size_t i = 0; i < key.values.size(); ++i) IndexValue(key, i);
    } else if (key.values.size() > kIndexedValues) {
      IndexValue(key, key.values.size() - 1);
    }
  }

  // Keys with few values are searched, keys with many through the index.
  static constexpr std::size_t kIndexedValues = 16;

  void IndexValue(RegKeyNode& key, std::size_t at) {
    values_[std::make_pair(&key, ToLowerAnsi(key.values[at].name))] = at;
  }

  // The position of the value, or values.size() when there is none.
  std::size_t FindValue(RegKeyNode& key, const std::string& name) {
    if (key.values.size() < kIndexedValues) {
      for (std::size_t i = 0; i < key.values.size(); ++i)
        if (EqualsNoCaseAnsi(key.values[i].name, name)) return i;
      return key.values.size();
    }
    auto it = values_.find(std::make_pair(&key, ToLowerAnsi(name)));
    return it == values_.end() ? key.values.size() : it->second;
  }

  void DeleteValue(RegKeyNode& key, const std::string& name) {
    const std::size_t at = FindValue(key, name);
    if (at == key.values.size()) return;
    // Indexed means the key had at least kIndexedValues values before the erase; the index then
    // drops this name.
    const bool wasIndexed = key.values.size() >= kIndexedValues;
    if (wasIndexed) values_.erase(std::make_pair(&key, ToLowerAnsi(name)));
    key.values.erase(key.values.begin() + static_cast<std::ptrdiff_t>(at));
    if (key.values.size() + 1 == kIndexedValues) {
      // Back below the threshold: searched again from now on.
      for (const auto& v : key.values) values_.erase(std::make_pair(&key, ToLowerAnsi(v.name)));
    } else if (wasIndexed) {
      // The erase moved every later value down by one: with 20 values and at = 3, positions 3 to
      // 18 are written again.
      for (std::size_t i = at; i < key.values.size(); ++i) IndexValue(key, i);
    }
  }

  // Only a reference is kept, so the text must outlive the Parser; ParseRegText keeps both within
  // one call.
  const std::string& text_;
  std::size_t pos_ = 0;
  std::string more_;
  std::string origin_;
  int lineNo_ = 0;
  int physical_ = 0;
  std::unordered_map<std::pair<const RegKeyNode*, std::string>, RegKeyNode*, NodeNameHash>
      children_;
  std::unordered_map<std::pair<const RegKeyNode*, std::string>, std::size_t, NodeNameHash> values_;
};

}  // namespace

std::string FormatRegText(const RegKeyNode& root) {
  std::string out = std::string(kHeader) + "\n\n";
  // The root gets a section only when HKEY_LOCAL_MACHINE itself has values.
  if (!root.values.empty()) FormatSection(root, "", out);
  // Depth first without recursion; path is the current key's path.
  struct Frame {
    const RegKeyNode* node;
    std::size_t next;
    std::size_t pathLength;  // of path before this key's name was added
  };
  std::string path;
  std::vector<Frame> stack{{&root, 0, 0}};
  while (!stack.empty()) {
    const std::size_t top = stack.size() - 1;
    // Once every child is written, this key's name is removed from path and the walk returns to
    // the parent.
    if (stack[top].next == stack[top].node->children.size()) {
      path.resize(stack[top].pathLength);
      stack.pop_back();
      continue;
    }
    const RegKeyNode& child = *stack[top].node->children[stack[top].next++];
    const std::size_t before = path.size();
    if (!path.empty()) path += '\\';
    path += child.name;
    // A key with subkeys but no values gets no section, because its subkeys' sections recreate it
    // through Child; an empty leaf needs a line of its own to survive.
    if (!child.values.empty() || child.children.empty()) FormatSection(child, path, out);
    stack.push_back({&child, 0, before});
  }
  return out;
}

std::unique_ptr<RegKeyNode> ParseRegText(const std::string& text, const std::string& origin) {
  return Parser(text, origin).Run();
}

}  // namespace ql
