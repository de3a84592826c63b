// Custom actions of the installer packages. CheckProfileProperties runs
// before costing: it refuses bad DEVICE, PORT, BAUD, DATABITS and PARITY
// values and turns good ones into the properties that the profile and
// provider components are conditioned on and write. RemoveCreatedProfiles
// runs deferred at an uninstall with REMOVEPROFILES=1. SetModuleFolders,
// after costing, gives the type library registration its folders.
// windows.h first: msi.h builds on its types.
// clang-format off
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
// clang-format on

#include <string>
#include <vector>

#include "QLVersion.h"
#include "common/Locale.h"
#include "common/basWinReg.h"
#include "package/ProfileProperties.h"

namespace {

namespace P = ql::profile;

void Log(MSIHANDLE install, const std::wstring& text, INSTALLMESSAGE kind = INSTALLMESSAGE_INFO) {
  PMSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 0, L"QLBalanceSetup: [1]");
  MsiRecordSetStringW(record, 1, text.c_str());
  MsiProcessMessage(install, kind, record);
}

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
  DWORD size = 0;
  wchar_t empty[1] = {};
  if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA) return {};
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return {};
  value.resize(size);
  return value;
}

// The tool names keys through the ANSI registry calls; a name that the
// code page cannot carry is one that it could never have created.
bool ToAnsi(const std::wstring& text, std::string* out) {
  if (text.empty()) return out->clear(), true;
  BOOL lossy = FALSE;
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, &lossy);
  if (n <= 0 || lossy) return false;
  out->assign(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out->data(), n,
                      nullptr, &lossy);
  return !lossy;
}

std::wstring FromAnsi(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

struct View {
  REGSAM flag;
  const wchar_t* bits;  // suffix of the properties, and how the log names the view
};
// A 64-bit package writes both registry views, a 32-bit one its own.
#ifdef _WIN64
const View kViews[] = {{KEY_WOW64_64KEY, L"64"}, {KEY_WOW64_32KEY, L"32"}};
#else
const View kViews[] = {{0, L"32"}};
#endif

bool KeyExists(const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

std::wstring ClassKeyPath() {
  return FromAnsi(std::string(P::kClassRoot) + "\\" + P::kDeviceClass);
}

UINT CheckProfileProperties(MSIHANDLE install) {
  // The launch condition refuses a downgrade too, but says nothing in a
  // silent install's log; this runs before it and says why.
  if (!Property(install, L"WIX_DOWNGRADE_DETECTED").empty()) {
    Log(install, L"refused: " + Property(install, L"QL_DOWNGRADE_MESSAGE"), INSTALLMESSAGE_ERROR);
    return ERROR_INSTALL_FAILURE;
  }
  // The provider entry, as the tool makes sure of it before a profile:
  // created with the default log file where it is missing, else left alone.
  std::wstring provider = FromAnsi(std::string(P::kProviderRoot) + "\\" + P::kProviderName);
  for (const auto& view : kViews) {
    if (!KeyExists(provider, view.flag))
      MsiSetPropertyW(install, (std::wstring(L"QL_PROVIDER") + view.bits).c_str(), L"1");
  }

  std::wstring device = Property(install, L"DEVICE");
  if (device.empty()) {
    Log(install, L"no DEVICE: no device profile");
    return ERROR_SUCCESS;
  }
  ql::package::ProfileRequest request;
  std::string* ansi[] = {&request.device, &request.port, &request.baud, &request.dataBits,
                         &request.parity};
  const wchar_t* names[] = {L"DEVICE", L"PORT", L"BAUD", L"DATABITS", L"PARITY"};
  for (int i = 0; i < 5; ++i) {
    if (!ToAnsi(Property(install, names[i]), ansi[i])) {
      Log(install,
          std::wstring(L"refused: ") + names[i] + L" holds characters that the tool cannot store",
          INSTALLMESSAGE_ERROR);
      return ERROR_INSTALL_FAILURE;
    }
  }
  ql::package::ProfileSettings settings;
  std::string error;
  if (!ql::package::CheckProfileRequest(request, &settings, &error)) {
    Log(install, L"refused: " + FromAnsi(error), INSTALLMESSAGE_ERROR);
    return ERROR_INSTALL_FAILURE;
  }
  std::wstring keyName = FromAnsi(settings.keyName);
  MsiSetPropertyW(install, L"QL_PORT", FromAnsi(settings.port).c_str());
  MsiSetPropertyW(install, L"QL_BAUD", FromAnsi(settings.baud).c_str());
  MsiSetPropertyW(install, L"QL_DATABITS", FromAnsi(settings.dataBits).c_str());
  MsiSetPropertyW(install, L"QL_PARITY", FromAnsi(settings.parity).c_str());
  MsiSetPropertyW(install, L"QL_DATE", FromAnsi(ql::ShortDateToday()).c_str());
  MsiSetPropertyW(install, L"QL_ADMINVERSION",
                  std::to_wstring(QL_TOOL_VERSION_MAJOR * 1000000 + QL_TOOL_VERSION_MINOR * 1000 +
                                  QL_TOOL_VERSION_REVISION)
                      .c_str());
  // An existing profile is the customer's: as with the tool's "Add", it is
  // left exactly as it is (in that view).
  for (const auto& view : kViews) {
    if (KeyExists(ClassKeyPath() + L"\\" + keyName, view.flag)) {
      Log(install, L"profile " + keyName + L" exists in the " + view.bits +
                       L"-bit registry view; left as it is");
      continue;
    }
    MsiSetPropertyW(install, (std::wstring(L"QL_PROFILE") + view.bits).c_str(), keyName.c_str());
    Log(install,
        L"profile " + keyName + L" to be created in the " + view.bits + L"-bit registry view");
  }
  return ERROR_SUCCESS;
}

// RegisterTypeLib names the DLL's folder without the closing backslash
// that a directory property has.
UINT SetModuleFolders(MSIHANDLE install) {
  for (const auto& view : kViews) {
    std::wstring folder = Property(install, (std::wstring(L"INSTALLFOLDER") + view.bits).c_str());
    if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    MsiSetPropertyW(install, (std::wstring(L"QL_MODULEDIR") + view.bits).c_str(), folder.c_str());
  }
  return ERROR_SUCCESS;
}

// Deletes a key that holds nothing any more; another product's values or
// keys beside ours keep it.
void DeleteIfEmpty(const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
    return;
  DWORD subkeys = 1, values = 1;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                   nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (subkeys == 0 && values == 0) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), view, 0);
}

UINT RemoveCreatedProfiles(MSIHANDLE install) {
  std::wstring marks = FromAnsi(ql::package::kCreatedProfilesKey);
  for (const auto& view : kViews) {
    HKEY list = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, marks.c_str(), 0, KEY_READ | view.flag, &list) !=
        ERROR_SUCCESS)
      continue;
    std::vector<std::wstring> created;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD length = 256;
      if (RegEnumValueW(list, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      created.emplace_back(name, length);
    }
    RegCloseKey(list);
    HKEY classKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ClassKeyPath().c_str(), 0,
                      KEY_READ | KEY_WRITE | DELETE | view.flag, &classKey) == ERROR_SUCCESS) {
      for (const auto& name : created) {
        // A value name with a backslash would reach below another key.
        if (name.empty() || name.find(L'\\') != std::wstring::npos) continue;
        LONG rc = RegDeleteTreeW(classKey, name.c_str());
        Log(install,
            L"profile " + name + L" in the " + view.bits + L"-bit registry view: " +
                (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? L"removed" : L"not removed"));
      }
      RegCloseKey(classKey);
    }
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, marks.c_str(), view.flag, 0);
    std::wstring parent = marks;
    for (auto cut = parent.rfind(L'\\'); cut != std::wstring::npos && cut > 9;
         cut = parent.rfind(L'\\')) {
      parent.resize(cut);  // each parent below SOFTWARE
      DeleteIfEmpty(parent, view.flag);
    }
  }
  return ERROR_SUCCESS;
}

template <UINT (*action)(MSIHANDLE)>
UINT Guarded(MSIHANDLE install) {
  try {
    return action(install);
  } catch (...) {
    Log(install, L"internal error", INSTALLMESSAGE_ERROR);
    return ERROR_INSTALL_FAILURE;
  }
}

}  // namespace

extern "C" UINT __stdcall QLCheckProfileProperties(MSIHANDLE install) {
  return Guarded<CheckProfileProperties>(install);
}

extern "C" UINT __stdcall QLSetModuleFolders(MSIHANDLE install) {
  return Guarded<SetModuleFolders>(install);
}

extern "C" UINT __stdcall QLRemoveCreatedProfiles(MSIHANDLE install) {
  return Guarded<RemoveCreatedProfiles>(install);
}
