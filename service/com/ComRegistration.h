// What registering QLBalanceSvc.dll writes below HKEY_CLASSES_ROOT. The
// server's DllRegisterServer and the installer packages both expand these
// tables, so the two registrations cannot differ.
#pragma once

#include <string>
#include <string_view>

namespace ql::com {

// Keys and values may hold %ProgId%, %Clsid%, %Iid%, %Iid114% and %LibId% (GUIDs in
// braces), %Module% (the DLL's full path), %ModuleDir% (its folder),
// %TypeLibName% (the library's help string) and %Win% (win32 or win64, the
// DLL's width). A null name is the key's default value.
struct RegistryEntry {
  const char* key;
  const char* name;
  const char* value;
};

// The class and its ProgID, written one by one by DllRegisterServer.
inline constexpr RegistryEntry kClassRegistry[] = {
    {"%ProgId%", nullptr, "%ProgId%"},
    {"%ProgId%\\Clsid", nullptr, "%Clsid%"},
    {"CLSID\\%Clsid%", nullptr, "%ProgId%"},
    {"CLSID\\%Clsid%\\InprocServer32", nullptr, "%Module%"},
    {"CLSID\\%Clsid%\\InprocServer32", "ThreadingModel", "Apartment"},
    {"CLSID\\%Clsid%\\ProgID", nullptr, "%ProgId%"},
    {"CLSID\\%Clsid%\\TypeLib", nullptr, "%LibId%"},
    {"CLSID\\%Clsid%\\Version", nullptr, "1.0"},
};

// The type library and its dual interface, as RegisterTypeLib writes them
// for the library embedded in the DLL (whose flags are 8: it has a disk
// image). The DLL calls RegisterTypeLib; a package, which must not run the
// DLL, writes these. The library's own values sit beside the entries of
// each width in one key that both registry views share.
inline constexpr RegistryEntry kTypeLibraryValues[] = {
    {"TypeLib\\%LibId%\\1.0", nullptr, "%TypeLibName%"},
    {"TypeLib\\%LibId%\\1.0\\FLAGS", nullptr, "8"},
    {"TypeLib\\%LibId%\\1.0\\HELPDIR", nullptr, "%ModuleDir%"},
};
inline constexpr RegistryEntry kTypeLibRegistry[] = {
    {"TypeLib\\%LibId%\\1.0\\0\\%Win%", nullptr, "%Module%"},
    {"Interface\\%Iid%", nullptr, "_clsQLSCL"},
    {"Interface\\%Iid%\\ProxyStubClsid", nullptr, "{00020424-0000-0000-C000-000000000046}"},
    {"Interface\\%Iid%\\ProxyStubClsid32", nullptr, "{00020424-0000-0000-C000-000000000046}"},
    {"Interface\\%Iid%\\TypeLib", nullptr, "%LibId%"},
    {"Interface\\%Iid%\\TypeLib", "Version", "1.0"},
    {"Interface\\%Iid114%", nullptr, "_clsQLSCL114"},
    {"Interface\\%Iid114%\\ProxyStubClsid", nullptr, "{00020424-0000-0000-C000-000000000046}"},
    {"Interface\\%Iid114%\\ProxyStubClsid32", nullptr, "{00020424-0000-0000-C000-000000000046}"},
    {"Interface\\%Iid114%\\TypeLib", nullptr, "%LibId%"},
    {"Interface\\%Iid114%\\TypeLib", "Version", "1.0"},
};

// The keys that unregistering deletes with everything below them.
inline constexpr const char* kRegistryTrees[] = {"%ProgId%", "CLSID\\%Clsid%", "TypeLib\\%LibId%",
                                                 "Interface\\%Iid%", "Interface\\%Iid114%"};

struct RegistryNames {
  std::string_view progId, clsid, iid, libId, module, moduleDir, typeLibName, win;
  std::string_view iid114;  // the interface of the UnifiedPOS 1.14 members
};

// The text with every %Name% replaced; an unknown name stays as it is.
inline std::string ExpandRegistryText(std::string_view text, const RegistryNames& names) {
  const struct {
    std::string_view token, value;
  } tokens[] = {{"%ProgId%", names.progId},
                {"%Clsid%", names.clsid},
                {"%Iid114%", names.iid114},
                {"%Iid%", names.iid},
                {"%LibId%", names.libId},
                {"%Module%", names.module},
                {"%ModuleDir%", names.moduleDir},
                {"%TypeLibName%", names.typeLibName},
                {"%Win%", names.win}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& t : tokens) {
      if (text.substr(i, t.token.size()) == t.token) {
        out += t.value;
        i += t.token.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace ql::com
