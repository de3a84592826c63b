// qlbalance on Windows: profiles from this width's registry view, the ports
// the machine lists, and the installed OPOS control object (or, with
// --direct, the service object created through COM without it).
// clang-format off
#include "common/win32/ComSupport.h"
// clang-format on

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "common/Dialogs.h"
#include "common/basWinReg.h"
#include "control/ScaleControl.h"
#include "control/com/ComServiceObject.h"
#include "control/com/StandardScaleControl.h"

namespace {

std::string SystemText(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n && text ? std::string(text, n) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  return out;
}

// Opens and closes the port at once. The service objects of this machine
// mark a port they hold with a named object (Wine lets a second process
// open a port); Windows itself refuses a second opener.
ql::cli::PortProbe ProbePort(int n) {
  const std::string name = "COM" + std::to_string(n);
  HANDLE claim = CreateMutexA(nullptr, FALSE, ("QLBalanceSerialPort" + name).c_str());
  const bool taken = claim && GetLastError() == ERROR_ALREADY_EXISTS;
  if (claim) CloseHandle(claim);
  if (taken) return {ql::cli::PortState::Held, "in use by a service object"};
  const std::string path = "\\\\.\\" + name;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return {ql::cli::PortState::Free, ""};
  }
  const DWORD code = GetLastError();
  const bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
  return {held ? ql::cli::PortState::Held : ql::cli::PortState::Absent, SystemText(code)};
}

// The interactive health check's time limit: a thread timer, which the
// panel's own message loop dispatches, closes every visible window of this
// thread (a console program has none but the panel).
UINT_PTR windowLimitTimer = 0;
bool windowLimitReached = false;

BOOL CALLBACK CloseIfVisible(HWND window, LPARAM) {
  if (IsWindowVisible(window)) PostMessageA(window, WM_CLOSE, 0, 0);
  return TRUE;
}

void CALLBACK WindowLimitReached(HWND, UINT, UINT_PTR, DWORD) {
  KillTimer(nullptr, windowLimitTimer);
  windowLimitTimer = 0;
  windowLimitReached = true;
  EnumThreadWindows(GetCurrentThreadId(), CloseIfVisible, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // The service object in this process writes its boxes to the trace log:
  // a remote shell has no one to answer them.
  SetEnvironmentVariableA("QLBALANCE_NO_DIALOGS", "1");
  _putenv("QLBALANCE_NO_DIALOGS=1");
  std::vector<std::string> args(argv + 1, argv + argc);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::cerr << "qlbalance: COM cannot be started\n";
    return ql::cli::kExitFailure;
  }
  struct Uninitialize {
    ~Uninitialize() { CoUninitialize(); }
  } uninitialize;
  try {
    std::unique_ptr<ql::Registry> registry = ql::CreateSystemRegistry();
    ql::ServiceObjectFactory serviceObjects;
    ql::com::RegisterComServiceObject(serviceObjects, ql::profile::kProgId);
    ql::cli::Platform platform{*registry, sizeof(void*) == 8 ? "x64" : "x86", false, {}, {}, {}, {},
                               {}};
    platform.desktop = ql::ProcessHasInteractiveDesktop();
    platform.presentPorts = [&] {
      std::vector<int> ports;
      basWinReg(*registry).ListSerialPorts(&ports);
      return ports;
    };
    platform.probePort = ProbePort;
    platform.armWindowLimit = [](std::uint32_t ms) {
      windowLimitReached = false;
      windowLimitTimer = SetTimer(nullptr, 0, ms, WindowLimitReached);
    };
    platform.disarmWindowLimit = [] {
      if (windowLimitTimer) KillTimer(nullptr, windowLimitTimer);
      windowLimitTimer = 0;
      return windowLimitReached;
    };
    platform.makeControl = [&](bool direct, std::string* which,
                               std::string* why) -> std::unique_ptr<ql::OPOSScale> {
      if (direct) {
        *which = "built-in, direct to the service object";
        return std::make_unique<ql::ScaleControl>(*registry, serviceObjects);
      }
      HRESULT failure = S_OK;
      auto standard = ql::com::CreateStandardScaleControl(&failure);
      if (standard) {
        *which = "OPOS.Scale";
        return standard;
      }
      *why = ql::com::IsNotInstalled(failure)
                 ? "no OPOS Scale control object (OPOS.Scale) is installed for this width; "
                   "--direct reads through the service object alone"
                 : "OPOS.Scale could not be started: " + ql::com::DescribeHresult(failure);
      return nullptr;
    };
    return ql::cli::Run(args, platform, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "qlbalance: " << e.what() << "\n";
    return ql::cli::kExitFailure;
  }
}
