// Writes the registry rows of the installer packages as WiX include files,
// from the tables that the programs themselves use: the COM registration of
// QLBalanceSvc.dll (its GUIDs read from the IDL).
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/XmlText.h"
#include "common/basWinReg.h"
#include "service/com/ComRegistration.h"

namespace {

namespace P = ql::profile;

// Lists the one command, com, that main accepts.
void Usage(std::ostream& out) {
  out << "Usage: ql-package-wxs com --idl IDL --file FILE_ID --dir-property P --win win64|win32\n"
         "                          [--library-values yes|no]\n"
         "Prints a WiX <Include> with the registry values for a component:\n"
         "  com       the COM registration of the DLL whose File has FILE_ID; property P\n"
         "            holds its folder without the closing backslash; with\n"
         "            --library-values no, without the type library's own values (the\n"
         "            other width's component writes them in the key both views share)\n";
}

// Literal text in a formatted column: brackets would name properties.
std::string Literal(const std::string& text) {
  // Windows Installer formatted text reads [\[] and [\]] as literal brackets. For example, "A [x]"
  // becomes "A [\[]x[\]]".
  std::string out;
  for (char c : text) {
    if (c == '[') {
      out += "[\\[]";
    } else if (c == ']') {
      out += "[\\]]";
    } else {
      out += c;
    }
  }
  return out;
}

// Every value is written as a string. A null or empty name leaves out Name, so the row sets the
// key's default value.
void Row(std::ostream& out, const char* root, const std::string& key, const char* name,
         const std::string& value) {
  out << "  <RegistryValue Root=\"" << root << "\" Key=\"" << ql::XmlText(key) << "\"";
  if (name && *name) out << " Name=\"" << ql::XmlText(name) << "\"";
  out << " Type=\"string\" Value=\"" << ql::XmlText(value) << "\"/>\n";
}

// Binary mode keeps the text byte for byte. The runtime_error that is thrown is reported by main,
// which returns 1.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The uuid() and helpstring() of the IDL's library, interfaces and coclass.
struct IdlItem {
  std::string uuid, helpstring;
};
// The map is keyed by the item's name. The uuid is upper-cased and put in braces. Items without a
// uuid are skipped, and emplace keeps the first item with a name. For example, [uuid(ab…),
// helpstring("X")] coclass clsQLSCL gives items["clsQLSCL"] = {"{AB…}", "X"}.
std::map<std::string, IdlItem> ReadIdl(const std::string& path) {
  std::string text = ReadFile(path);
  std::map<std::string, IdlItem> items;
  // The attribute block may not contain brackets, so only the innermost [...] before the keyword
  // matches.
  static const std::regex item(
      R"(\[([^\[\]]*)\]\s*(library|interface|coclass|dispinterface)\s+(\w+))");
  static const std::regex uuid(R"(uuid\(\s*([0-9A-Fa-f-]{36})\s*\))");
  static const std::regex help(R"(helpstring\(\s*\"([^\"]*)\"\s*\))");
  for (std::sregex_iterator it(text.begin(), text.end(), item), end; it != end; ++it) {
    std::string attributes = (*it)[1];
    std::smatch m;
    IdlItem found;
    if (std::regex_search(attributes, m, uuid)) found.uuid = "{" + ql::ToUpperAscii(m[1]) + "}";
    if (std::regex_search(attributes, m, help)) found.helpstring = m[1];
    // "[default] interface X" inside the coclass only names X again.
    if (!found.uuid.empty()) items.emplace((*it)[3], found);
  }
  return items;
}

int Com(const std::map<std::string, std::string>& options) {
  auto idl = ReadIdl(options.at("--idl"));
  // A name missing from the IDL is inserted by operator[] as an empty item, and the uuid check
  // below then refuses it.
  const IdlItem& lib = idl["QLBalanceSvc"];
  const IdlItem& cls = idl["clsQLSCL"];
  const IdlItem& itf = idl["_clsQLSCL"];
  const IdlItem& itf114 = idl["_clsQLSCL114"];
  if (lib.uuid.empty() || cls.uuid.empty() || itf.uuid.empty() || itf114.uuid.empty())
    throw std::runtime_error("library, coclass or interface without uuid in " +
                             options.at("--idl"));
  // [#FILE_ID] is the formatted reference to the file's installed path, and [P] is the property's
  // value. Both must keep their brackets, unlike the helpstring.
  std::string module = "[#" + options.at("--file") + "]";
  std::string dir = "[" + options.at("--dir-property") + "]";
  std::string win = options.at("--win");
  if (win != "win64" && win != "win32") throw std::runtime_error("--win: win64 or win32");
  std::string progId = P::kProgId;
  std::string typeLibName = Literal(lib.helpstring);
  ql::com::RegistryNames names{progId, cls.uuid,    itf.uuid, lib.uuid,   module,
                               dir,    typeLibName, win,      itf114.uuid};
  std::cout << "<Include>\n";
  // Each table entry's key and value are expanded with the names and written under HKCR.
  auto rows = [&](const auto& table) {
    for (const auto& e : table)
      Row(std::cout, "HKCR", ql::com::ExpandRegistryText(e.key, names), e.name,
          ql::com::ExpandRegistryText(e.value, names));
  };
  rows(ql::com::kClassRegistry);
  auto library = options.find("--library-values");
  // The type library's own values are left out only when --library-values is exactly "no".
  if (library == options.end() || library->second != "no") rows(ql::com::kTypeLibraryValues);
  rows(ql::com::kTypeLibRegistry);
  std::cout << "</Include>\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With no arguments, the usage goes to stderr and the exit code is 2. With --help, it goes to
  // stdout and the exit code is 0.
  if (argc < 2 || std::string(argv[1]) == "--help") {
    Usage(argc < 2 ? std::cerr : std::cout);
    return argc < 2 ? 2 : 0;
  }
  std::string command = argv[1];
  std::map<std::string, std::string> options;
  // Arguments after the command pair up as option and value. An odd last argument is dropped, and
  // a repeated option keeps its last value.
  for (int i = 2; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  try {
    if (command == "com") return Com(options);
  } catch (const std::out_of_range&) {
    std::cerr << "ql-package-wxs: option missing\n";
  } catch (const std::exception& e) {
    std::cerr << "ql-package-wxs: " << e.what() << "\n";
    return 1;
  }
  // An unknown command also ends here.
  Usage(std::cerr);
  return 2;
}
