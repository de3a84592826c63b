// QLBalanceTool: the installer's program for Quarlon scale device profiles
// and for testing the scale.
// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"
#include <commctrl.h>
// clang-format on

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "admin/AdminApp.h"
#include "admin/win32/MainForm.h"
#include "common/Dialogs.h"
#include "common/Locale.h"
#include "common/MessagePump.h"
#include "common/Registry.h"
#include "common/SerialPort.h"
#include "common/win32/Win32Dialogs.h"
#include "contract/ServiceObjectFactory.h"
#include "control/ScaleControl.h"
#include "control/com/ComServiceObject.h"
#include "control/com/StandardScaleControl.h"

namespace {

constexpr const char* kUsage =
    "Usage: QLBalanceTool [--help]\r\n"
    "\r\n"
    "Quarlon Scale OPOS/SO Administrator: creates, edits and removes the scale\r\n"
    "device profiles in the registry, keeps the OPOS log file path, tests the\r\n"
    "scale through its serial port, and tests it through the OPOS Scale control\r\n"
    "object as a point-of-sale application would (the Common, Specific and\r\n"
    "Advanced pages).\r\n"
    "\r\n"
    "  --help   show this text and exit\r\n";

// A GUI program has no console of its own: write to an inherited or
// redirected output, else to the console it was started from, else a box.
void ShowUsage() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  const DWORD length = static_cast<DWORD>(std::strlen(kUsage));
  if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN &&
      WriteFile(out, kUsage, length, &written, nullptr))
    return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    HANDLE console =
        CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      WriteFile(console, kUsage, length, &written, nullptr);
      CloseHandle(console);
      return;
    }
  }
  MessageBoxA(nullptr, kUsage, ql::admin::kProgramName, MB_OK | MB_ICONINFORMATION);
}

// The report's "Windows" line: the version Windows itself reports (not the
// one a manifest lets the program see), the system's width, and Wine where
// the tool runs under it.
std::string WindowsVersionText() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  std::string text = "Windows";
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto getVersion = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (getVersion && getVersion(&info) == 0)
    text += " " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
            "." + std::to_string(info.dwBuildNumber);
  BOOL wow64 = FALSE;
  const bool system64 =
      sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
  text += system64 ? ", 64-bit" : ", 32-bit";
  using WineVersionFn = const char*(CDECL*)();
  auto wine = reinterpret_cast<WineVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  if (wine) text += std::string(" (Wine ") + wine() + ")";
  return text;
}

bool WantsHelp() {
  for (int i = 1; i < __argc; ++i) {
    if (std::strcmp(__argv[i], "--help") == 0 || std::strcmp(__argv[i], "/?") == 0) return true;
  }
  return false;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  if (WantsHelp()) {
    ShowUsage();
    return 0;
  }
  // The control objects live in this thread's apartment; their events come
  // through its message loop.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  struct Uninitialize {
    ~Uninitialize() { CoUninitialize(); }
  } uninitialize;
  try {
    INITCOMMONCONTROLSEX icc{
        sizeof(icc), ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    ql::admin::win32::Win32Form::RegisterClasses(instance);

    // The program's boxes belong to its windows while the main window exists.
    ql::admin::win32::MainForm* boxOwner = nullptr;
    auto registry = ql::CreateSystemRegistry();
    auto dialogs = ql::CreateOwnedDialogs(
        [&boxOwner]() -> void* { return boxOwner ? boxOwner->BoxOwner() : nullptr; });
    auto pump = ql::CreateSystemMessagePump();
    auto port = ql::CreateSystemSerialPort();
    ql::admin::AdminApp app(*registry, *dialogs, ql::admin::win32::ReadOwnVersion());
    app.decimalSeparator = ql::DecimalSeparator();
    char machine[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD machineSize = sizeof(machine);
    if (GetComputerNameA(machine, &machineSize)) app.machine = machine;
    app.windowsVersion = WindowsVersionText();
    // The built-in control object creates the service object through COM,
    // as the standard one would.
    ql::ServiceObjectFactory serviceObjects;
    ql::com::RegisterComServiceObject(serviceObjects, ql::profile::kProgId);
    auto controlObjects = [&] {
      HRESULT failure = S_OK;
      auto standard = ql::com::CreateStandardScaleControl(&failure);
      const std::string whyNot =
          standard || ql::com::IsNotInstalled(failure) ? "" : ql::com::DescribeHresult(failure);
      return ql::admin::ChooseControlObject(
          std::move(standard), whyNot, [&]() -> std::unique_ptr<ql::OPOSScale> {
            return std::make_unique<ql::ScaleControl>(*registry, serviceObjects);
          });
    };
    ql::admin::win32::MainForm mainForm(app, *port, *pump, controlObjects);
    boxOwner = &mainForm;
    int exitCode = mainForm.Run();
    boxOwner = nullptr;
    return exitCode;
  } catch (const std::exception& e) {
    MessageBoxA(nullptr, e.what(), ql::admin::kProgramName, MB_OK | MB_ICONHAND);
    return 1;
  }
}
