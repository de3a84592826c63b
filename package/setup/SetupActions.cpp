// Custom actions of the installer packages. CheckProfileProperties runs
// before costing: it refuses bad DEVICE, PORT, BAUD, DATABITS, PARITY and
// UPOS values and hands what is to be created to WriteConfiguration, which runs
// deferred and creates the provider's log file setting and the profile only
// where they are missing, so that a repair or an upgrade never rewrites the
// customer's configuration. RemoveCreatedProfiles runs deferred at an
// uninstall with REMOVEPROFILES=1. SetModuleFolders, after costing, gives
// the type library registration its folders and Add/Remove Programs the
// install location.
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

std::wstring ClassKeyPath() {
  return FromAnsi(std::string(P::kClassRoot) + "\\" + P::kDeviceClass);
}

// The deferred action's instructions, one a line, fields split by tabs:
// "provider" and "profile KEY PORT BAUD DATABITS PARITY DATE VERSION MARK
// UPOS". UPOS, the newest field, is empty when not given; a profile line
// that ends at MARK still makes a profile, one without UposVersion.
constexpr wchar_t kField = L'\t';
constexpr std::size_t kProfileFields = 9;  // up to MARK

std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(separator, from)) != std::wstring::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

// A mark that no other install, and no hand, gives a profile.
std::wstring NewMark(MSIHANDLE install) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  wchar_t stamp[64];
  swprintf(stamp, 64, L" %08lX%08lX-%lX", static_cast<unsigned long>(now.dwHighDateTime),
           static_cast<unsigned long>(now.dwLowDateTime),
           static_cast<unsigned long>(GetCurrentProcessId()));
  return Property(install, L"ProductCode") + stamp;
}

// The launch conditions that will end this run, in their own words: a
// silent install's log may not show them. Windows' refusal (of a downgrade,
// of the x86 package on 64-bit Windows) then stays its own, apart from the
// properties this action refuses.
bool LogFailingLaunchConditions(MSIHANDLE install) {
  PMSIHANDLE database = MsiGetActiveDatabase(install);
  PMSIHANDLE view;
  if (!database ||
      MsiDatabaseOpenViewW(database, L"SELECT `Condition`, `Description` FROM `LaunchCondition`",
                           &view) != ERROR_SUCCESS ||
      MsiViewExecute(view, 0) != ERROR_SUCCESS)
    return false;
  bool failing = false;
  for (;;) {
    PMSIHANDLE row;
    if (MsiViewFetch(view, &row) != ERROR_SUCCESS) break;
    std::wstring texts[2];
    for (UINT field = 1; field <= 2; ++field) {
      DWORD size = 0;
      wchar_t empty[1] = {};
      if (MsiRecordGetStringW(row, field, empty, &size) != ERROR_MORE_DATA) continue;
      texts[field - 1].assign(size + 1, L'\0');
      size = static_cast<DWORD>(texts[field - 1].size());
      MsiRecordGetStringW(row, field, texts[field - 1].data(), &size);
      texts[field - 1].resize(size);
    }
    if (MsiEvaluateConditionW(install, texts[0].c_str()) == MSICONDITION_FALSE) {
      Log(install, L"not installed: " + texts[1]);
      failing = true;
    }
  }
  return failing;
}

UINT CheckProfileProperties(MSIHANDLE install) {
  if (LogFailingLaunchConditions(install)) return ERROR_SUCCESS;
  std::wstring work;
  // The provider entry's default log file, once: at the first install, or
  // with a profile as the tool's "Add" makes sure of it.
  const bool firstInstall =
      Property(install, L"Installed").empty() && Property(install, L"WIX_UPGRADE_DETECTED").empty();
  std::wstring device = Property(install, L"DEVICE");
  if (firstInstall || !device.empty()) work += L"provider\n";
  if (device.empty()) {
    Log(install, L"no DEVICE: no device profile");
  } else {
    ql::package::ProfileRequest request;
    std::string* ansi[] = {&request.device,   &request.port,   &request.baud,
                           &request.dataBits, &request.parity, &request.upos};
    const wchar_t* names[] = {L"DEVICE", L"PORT", L"BAUD", L"DATABITS", L"PARITY", L"UPOS"};
    for (int i = 0; i < 6; ++i) {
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
    const std::wstring fields[] = {
        L"profile",
        FromAnsi(settings.keyName),
        FromAnsi(settings.port),
        FromAnsi(settings.baud),
        FromAnsi(settings.dataBits),
        FromAnsi(settings.parity),
        FromAnsi(ql::ShortDateToday()),
        std::to_wstring(QL_TOOL_VERSION_MAJOR * 1000000 + QL_TOOL_VERSION_MINOR * 1000 +
                        QL_TOOL_VERSION_REVISION),
        NewMark(install),
        FromAnsi(settings.uposVersion)};
    for (const auto& field : fields) work += field + kField;
    work.back() = L'\n';
    Log(install, L"profile " + fields[1] + L" to be created where it is missing" +
                     (settings.uposVersion.empty() ? L"" : L", UposVersion " + fields[9]));
  }
  MsiSetPropertyW(install, L"QLWriteConfiguration", work.c_str());
  // The rollback learns what the write was to make, marks included.
  MsiSetPropertyW(install, L"QLRollbackConfiguration", work.c_str());
  return ERROR_SUCCESS;
}

bool ReadString(HKEY key, const wchar_t* name, std::wstring* out) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
      ERROR_SUCCESS)
    return false;
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  *out = value;
  return true;
}

LONG WriteString(HKEY key, const std::wstring& name, const std::wstring& value) {
  return RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// The provider key and its log file where either is missing; a stored
// path, whatever it is, stays.
void EnsureLogFile(MSIHANDLE install, const View& view) {
  std::wstring path = FromAnsi(std::string(P::kProviderRoot) + "\\" + P::kProviderName);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                      KEY_READ | KEY_WRITE | view.flag, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    Log(install, std::wstring(L"provider entry in the ") + view.bits +
                     L"-bit registry view cannot be created");
    return;
  }
  std::wstring stored;
  const std::wstring name = FromAnsi(P::kLogFile);
  if (!ReadString(key, name.c_str(), &stored)) {
    WriteString(key, name, FromAnsi(P::kDefaultLogFile));
    Log(install, std::wstring(L"default log file set in the ") + view.bits + L"-bit registry view");
  }
  RegCloseKey(key);
}

// A new profile with the values the tool's "Add" writes and the settings
// given; an existing one is the customer's and, as with "Add", left exactly
// as it is.
void CreateProfile(MSIHANDLE install, const View& view, const std::vector<std::wstring>& f) {
  const std::wstring& keyName = f[1];
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (ClassKeyPath() + L"\\" + keyName).c_str(), 0, nullptr, 0,
                      KEY_READ | KEY_WRITE | view.flag, nullptr, &key,
                      &disposition) != ERROR_SUCCESS) {
    Log(install,
        L"profile " + keyName + L" in the " + view.bits + L"-bit registry view cannot be created");
    return;
  }
  if (disposition != REG_CREATED_NEW_KEY) {
    RegCloseKey(key);
    Log(install, L"profile " + keyName + L" exists in the " + view.bits +
                     L"-bit registry view; left as it is");
    return;
  }
  std::string date;
  ToAnsi(f[6], &date);
  const std::pair<const char*, const std::wstring*> given[] = {
      {P::kSerialPort, &f[2]}, {P::kBaudRate, &f[3]}, {P::kDataBits, &f[4]}, {P::kParity, &f[5]}};
  for (const auto& [name, value] : P::NewProfileValues(std::stoi(f[7]), date)) {
    std::wstring text = FromAnsi(value);
    for (const auto& [givenName, givenValue] : given)
      if (name == givenName) text = *givenValue;
    WriteString(key, FromAnsi(name), text);
  }
  // Only when given: without it the profile is the one "Add" makes.
  if (f.size() > kProfileFields && !f[kProfileFields].empty())
    WriteString(key, FromAnsi(P::kUposVersion), f[kProfileFields]);
  WriteString(key, FromAnsi(ql::package::kPackageMarkValue), f[8]);
  RegCloseKey(key);
  HKEY list = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, FromAnsi(ql::package::kCreatedProfilesKey).c_str(), 0,
                      nullptr, 0, KEY_WRITE | view.flag, nullptr, &list,
                      nullptr) == ERROR_SUCCESS) {
    WriteString(list, keyName, f[8]);
    RegCloseKey(list);
  }
  Log(install, L"profile " + keyName + L" created in the " + view.bits + L"-bit registry view");
}

UINT WriteConfiguration(MSIHANDLE install) {
  for (const auto& line : Split(Property(install, L"CustomActionData"), L'\n')) {
    std::vector<std::wstring> f = Split(line, kField);
    for (const auto& view : kViews) {
      if (f[0] == L"provider") EnsureLogFile(install, view);
      if (f[0] == L"profile" && f.size() >= kProfileFields) CreateProfile(install, view, f);
    }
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
  // The package's own width: where Add/Remove Programs says it lives.
  MsiSetPropertyW(
      install, L"ARPINSTALLLOCATION",
      Property(install, (std::wstring(L"INSTALLFOLDER") + kViews[0].bits).c_str()).c_str());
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

// Removes the profile name below classKey when it still holds mark: one
// removed and made again by hand is the customer's, and stays.
void RemoveMarkedProfile(MSIHANDLE install, const View& view, HKEY classKey,
                         const std::wstring& name, const std::wstring& mark) {
  // A name with a backslash would reach below another key.
  if (name.empty() || name.find(L'\\') != std::wstring::npos) return;
  HKEY profile = nullptr;
  std::wstring held;
  bool ours =
      RegOpenKeyExW(classKey, name.c_str(), 0, KEY_READ | view.flag, &profile) == ERROR_SUCCESS;
  if (ours) {
    ours = !mark.empty() &&
           ReadString(profile, FromAnsi(ql::package::kPackageMarkValue).c_str(), &held) &&
           held == mark;
    RegCloseKey(profile);
    if (!ours) {
      Log(install, L"profile " + name + L" in the " + view.bits +
                       L"-bit registry view: kept, not the one the package created");
      return;
    }
  }
  LONG rc = ours ? RegDeleteTreeW(classKey, name.c_str()) : ERROR_FILE_NOT_FOUND;
  Log(install,
      L"profile " + name + L" in the " + view.bits + L"-bit registry view: " +
          (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? L"removed" : L"not removed"));
}

// Undoes what WriteConfiguration made in this install when a later step
// fails: each profile that holds this install's mark goes, and so does its
// note. The provider entry's default log file stays, as it does after
// "Add" and "Remove" in the tool.
UINT RollbackConfiguration(MSIHANDLE install) {
  for (const auto& line : Split(Property(install, L"CustomActionData"), L'\n')) {
    std::vector<std::wstring> f = Split(line, kField);
    if (f[0] != L"profile" || f.size() < kProfileFields) continue;
    for (const auto& view : kViews) {
      HKEY classKey = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ClassKeyPath().c_str(), 0,
                        KEY_READ | KEY_WRITE | DELETE | view.flag, &classKey) == ERROR_SUCCESS) {
        RemoveMarkedProfile(install, view, classKey, f[1], f[8]);
        RegCloseKey(classKey);
      }
      HKEY list = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, FromAnsi(ql::package::kCreatedProfilesKey).c_str(), 0,
                        KEY_READ | KEY_WRITE | view.flag, &list) == ERROR_SUCCESS) {
        std::wstring noted;
        if (ReadString(list, f[1].c_str(), &noted) && noted == f[8])
          RegDeleteValueW(list, f[1].c_str());
        RegCloseKey(list);
      }
    }
  }
  return ERROR_SUCCESS;
}

UINT RemoveCreatedProfiles(MSIHANDLE install) {
  std::wstring marks = FromAnsi(ql::package::kCreatedProfilesKey);
  for (const auto& view : kViews) {
    HKEY list = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, marks.c_str(), 0, KEY_READ | view.flag, &list) !=
        ERROR_SUCCESS)
      continue;
    std::vector<std::pair<std::wstring, std::wstring>> created;  // key name, mark
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD length = 256;
      if (RegEnumValueW(list, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      std::wstring mark;
      ReadString(list, std::wstring(name, length).c_str(), &mark);
      created.emplace_back(std::wstring(name, length), mark);
    }
    RegCloseKey(list);
    HKEY classKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ClassKeyPath().c_str(), 0,
                      KEY_READ | KEY_WRITE | DELETE | view.flag, &classKey) == ERROR_SUCCESS) {
      for (const auto& [name, mark] : created)
        RemoveMarkedProfile(install, view, classKey, name, mark);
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

extern "C" UINT __stdcall QLWriteConfiguration(MSIHANDLE install) {
  return Guarded<WriteConfiguration>(install);
}

extern "C" UINT __stdcall QLRollbackConfiguration(MSIHANDLE install) {
  return Guarded<RollbackConfiguration>(install);
}

extern "C" UINT __stdcall QLSetModuleFolders(MSIHANDLE install) {
  return Guarded<SetModuleFolders>(install);
}

extern "C" UINT __stdcall QLRemoveCreatedProfiles(MSIHANDLE install) {
  return Guarded<RemoveCreatedProfiles>(install);
}
