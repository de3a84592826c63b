// The in-process server: entry points, class factory, self-registration.
// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"

#include <olectl.h>

#include <atomic>
#include <string>
#include <string_view>

#include "QLBalanceSvc.h"
#include "common/basWinReg.h"
#include "service/com/ComRegistration.h"
#include "common/win32/Win32MessagePump.h"
#include "service/com/ServerModule.h"
// clang-format on

namespace ql::com {
namespace {

// Set once in DllMain on process attach; ModulePath and ServerModule read it, so neither gives a
// useful answer before the DLL is attached.
HMODULE g_module = nullptr;
// Live service objects, counted by ObjectCreated and ObjectDestroyed; with g_locks and the pump
// windows it decides ServerInUse, which DllCanUnloadNow answers from.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
// Guards g_typeInfo, which LoadInterfaceTypeInfo fills lazily and DllCanUnloadNow releases;
// DllMain creates the lock on attach and deletes it only on a FreeLibrary detach.
CRITICAL_SECTION g_typeInfoLock;
ITypeInfo* g_typeInfo = nullptr;

const wchar_t* const kProgId = ql::profile::kProgIdWide;

// Registry names and GUIDs are ASCII.
std::wstring Widen(std::string_view text) { return std::wstring(text.begin(), text.end()); }
// Keeps only the low byte of each character, so only ASCII text such as GUID strings survives it
// unchanged.
std::string Narrow(std::wstring_view text) {
  std::string out;
  for (wchar_t c : text) out += static_cast<char>(c);
  return out;
}

// The braced GUID form takes 38 characters plus the terminator, so 40 always holds it.
std::wstring GuidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// GetModuleFileNameW returns the full buffer size when it truncates, so the buffer doubles until
// the name fits: a 300-character path fails at 260 and fits at 520. An empty result means failure,
// which Register turns into SELFREG_E_CLASS.
std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return AnswerQuery(riid, out, {{IID_IClassFactory, this}});
  }
  // The factory is static; a reference to it keeps the server loaded.
  ULONG STDMETHODCALLTYPE AddRef() override {
    LockServer(true);
    return 2;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    LockServer(false);
    return 1;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return CreateServiceObject(riid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    com::LockServer(lock != FALSE);
    return S_OK;
  }
};

ClassFactory g_factory;

// A null name writes the key's default value; the byte size includes the terminating null. The
// result is the first failing Win32 code.
LONG SetStringValue(HKEY root, const std::wstring& key, const wchar_t* name,
                    const std::wstring& value) {
  HKEY hkey = nullptr;
  LONG rc = RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                            nullptr, &hkey, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExW(hkey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(hkey);
  return rc;
}

// REGKIND_NONE only loads the library, so RegisterTypeLib can be given the module path explicitly.
HRESULT RegisterTypeLibrary(const std::wstring& path) {
  Ref<ITypeLib> lib;
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib.Put());
  if (FAILED(hr)) return hr;
  return RegisterTypeLib(lib.Get(), const_cast<LPOLESTR>(path.c_str()), nullptr);
}

HRESULT Unregister() {
  // The keys below the ProgID and the CLSID are all ours.
  std::wstring clsidKey = L"CLSID\\" + GuidText(CLSID_clsQLSCL);
  LONG rcClass = RegDeleteTreeW(HKEY_CLASSES_ROOT, clsidKey.c_str());
  LONG rcProgId = RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
  HRESULT hrLib = UnRegisterTypeLib(LIBID_QLBalanceSvc, 1, 0, LOCALE_NEUTRAL,
                                    sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
  // A key that is already missing counts as removed, so unregistering twice still returns S_OK.
  auto gone = [](LONG rc) { return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND; };
  if (!gone(rcClass) || !gone(rcProgId)) return SELFREG_E_CLASS;
  // A library that was never registered is not an error of unregistering.
  if (FAILED(hrLib) && hrLib != TYPE_E_REGISTRYACCESS && hrLib != TYPE_E_CANTLOADLIBRARY)
    return SELFREG_E_TYPELIB;
  return S_OK;
}

HRESULT Register() {
  std::wstring path = ModulePath();
  if (path.empty()) return SELFREG_E_CLASS;
  // The names are ASCII; the path, which need not be, goes in last.
  std::string progId = ql::profile::kProgId;
  std::string clsid = Narrow(GuidText(CLSID_clsQLSCL));
  std::string libId = Narrow(GuidText(LIBID_QLBalanceSvc));
  RegistryNames names;
  names.progId = progId;
  names.clsid = clsid;
  names.libId = libId;
  // The placeholder survives ExpandRegistryText and is swapped for the wide path only after
  // widening, so a non-ASCII path never passes through the narrow text: "\"%Module%\"" with
  // C:\x\a.dll becomes "\"C:\x\a.dll\"".
  names.module = "%Module%";
  auto expand = [&](const char* text) {
    std::wstring wide = Widen(ExpandRegistryText(text, names));
    const std::wstring token = L"%Module%";
    for (auto at = wide.find(token); at != std::wstring::npos;
         at = wide.find(token, at + path.size()))
      wide.replace(at, token.size(), path);
    return wide;
  };
  // Any entry that fails rolls back everything registered so far through Unregister.
  for (const auto& entry : kClassRegistry) {
    std::wstring name = entry.name ? Widen(entry.name) : std::wstring();
    if (SetStringValue(HKEY_CLASSES_ROOT, expand(entry.key), entry.name ? name.c_str() : nullptr,
                       expand(entry.value)) != ERROR_SUCCESS) {
      Unregister();
      return SELFREG_E_CLASS;
    }
  }
  if (FAILED(RegisterTypeLibrary(path))) {
    Unregister();
    return SELFREG_E_TYPELIB;
  }
  return S_OK;
}

}  // namespace

HMODULE ServerModule() { return g_module; }
void ObjectCreated() { ++g_objects; }
void ObjectDestroyed() { --g_objects; }
void LockServer(bool lock) {
  if (lock) {
    ++g_locks;
    return;
  }
  // An unlock without its lock is the client's mistake; it must not cancel
  // a lock that someone else holds.
  long n = g_locks.load();
  // compare_exchange_weak reloads n when another thread got in first, and the loop stops at zero:
  // with one lock and two unlocks, one drops it to 0 and the other finds 0 and leaves it.
  while (n > 0 && !g_locks.compare_exchange_weak(n, n - 1)) {
  }
}
// An object's pump window goes last of all its parts, once the pump's own
// dispatch has returned; until then the module's code is still running.
bool ServerInUse() {
  return g_objects.load() > 0 || g_locks.load() > 0 || ql::Win32MessagePumpWindows() > 0;
}

// Loads once and caches; a failed load leaves the cache empty so the next call retries, and a
// cached call returns S_OK.
HRESULT LoadInterfaceTypeInfo(ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  EnterCriticalSection(&g_typeInfoLock);
  HRESULT hr = S_OK;
  if (!g_typeInfo) {
    Ref<ITypeLib> lib;
    hr = LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, lib.Put());
    Ref<ITypeInfo> found;
    if (SUCCEEDED(hr)) hr = lib->GetTypeInfoOfGuid(IID__clsQLSCL114, found.Put());
    // DispInvoke calls through the vtable, so it needs the interface view
    // of the dual interface, not its dispatch view.
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(hr)) hr = found->GetTypeAttr(&attr);
    if (SUCCEEDED(hr)) {
      TYPEKIND kind = attr->typekind;
      found->ReleaseTypeAttr(attr);
      HREFTYPE ref = 0;
      // For a dual interface, the dispatch type info's reference at -1 is the interface view; any
      // other kind is kept as found.
      if (kind == TKIND_DISPATCH && SUCCEEDED(found->GetRefTypeOfImplType(-1, &ref)))
        hr = found->GetRefTypeInfo(ref, &g_typeInfo);
      else
        found->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(&g_typeInfo));
    }
  }
  // The caller gets its own reference; the cache keeps one more until DllCanUnloadNow.
  if (g_typeInfo) {
    g_typeInfo->AddRef();
    *info = g_typeInfo;
  }
  LeaveCriticalSection(&g_typeInfoLock);
  return hr;
}

bool ReadModuleVersion(ComponentVersion* version) {
  std::wstring path = ModulePath();
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return false;
  std::string block(size, '\0');
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
      length < sizeof(VS_FIXEDFILEINFO))
    return false;
  version->major = HIWORD(fixed->dwFileVersionMS);
  version->minor = LOWORD(fixed->dwFileVersionMS);
  version->revision = HIWORD(fixed->dwFileVersionLS);
  return true;
}

}  // namespace ql::com

using namespace ql::com;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      g_module = instance;
      InitializeCriticalSection(&g_typeInfoLock);
      // Only process attach and detach matter here, so thread notifications are switched off.
      DisableThreadLibraryCalls(instance);
      break;
    case DLL_PROCESS_DETACH:
      // At process exit other DLLs may already be gone; only a FreeLibrary
      // (reserved null) may clean up.
      if (!reserved) DeleteCriticalSection(&g_typeInfoLock);
      break;
    default:
      break;
  }
  return TRUE;
}

// The one factory is static; its QueryInterface AddRef takes a server lock that the client's
// Release gives back.
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  try {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_clsQLSCL)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, out);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  try {
    // The cached type info is dropped only when nothing is in use; the next object creation
    // reloads it.
    if (ServerInUse()) return S_FALSE;
    EnterCriticalSection(&g_typeInfoLock);
    if (g_typeInfo) {
      g_typeInfo->Release();
      g_typeInfo = nullptr;
    }
    LeaveCriticalSection(&g_typeInfoLock);
    return S_OK;
  } catch (...) {
    return S_FALSE;
  }
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  // No exception may leave an exported entry, so any becomes an HRESULT.
  try {
    return Register();
  } catch (...) {
    return E_UNEXPECTED;
  }
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  try {
    return Unregister();
  } catch (...) {
    return E_UNEXPECTED;
  }
}
