// Drives QLBalanceTool.exe under Wine the way an installer would, through
// real window messages: checks the main window and its profile list, that
// looking at profiles changes none of them, that the tool's message boxes
// belong to its windows, runs the raw scale test against the simulator,
// drives the scale through the control object on the device pages (and its
// live weight on a 1.14 profile), visits every page and exits.
//
//   admin_ui_driver --tool C:\path\QLBalanceTool.exe [--com N] [--profiles a,b]
//                   [--device NAME --control standard|builtin] [--device-only]
//                   [--present-com P]
//   admin_ui_driver --tool C:\path\QLBalanceTool.exe --edit NAME --baud RATE
//
// --device runs the device pages against the profile NAME (the simulator on
// COM N), through the control object that --control says the tool hosts;
// --device-only leaves out the profile, raw test and About steps. --edit
// only chooses RATE in the profile NAME, checks that the registry view of
// the driver's width (which must be the tool's) holds it, and exits: the
// caller checks the other view. --present-com P: the simulator is also COM P
// (above COM10, as an adapter would be), which the driver lists among the
// machine's ports; the device steps first set the profile to it by picking
// "COMP (present)" in the editor.
// Lines "shot NAME" on stdout ask the runner for a screenshot; it answers
// one line on stdin when the picture is taken; lines "sim> COMMAND" go to
// the simulator, whose answer comes back the same way. Ends with
// "N passed, M failed".
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The tool under test is built for the driver's own width, which its title names.
const std::string kCaption = std::string("QLBalanceTool - Quarlon Scale OPOS/SO Administrator (") +
                             std::to_string(sizeof(void*) * 8) + "-bit)";
constexpr UINT kTimeoutMs = 15000;
constexpr UINT kMnuRefreshDeviceNames = 100;
constexpr UINT kMnuHelpAbout = 102;

int passed = 0, failed = 0;
int winEvents = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "PASS" : "FAIL", what.c_str());
  std::fflush(stdout);
  (ok ? passed : failed)++;
}

DWORD toolPid = 0;
DWORD toolThreadId = 0;
HANDLE toolProcess = nullptr;

BOOL CALLBACK RepaintToolWindow(HWND hwnd, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == toolPid && IsWindowVisible(hwnd))
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  return TRUE;
}

// "800x600": the screen the tool runs on (Wine's desktop), in every
// screenshot's name.
std::string ScreenSize() {
  return std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
         std::to_string(GetSystemMetrics(SM_CYSCREEN));
}

// Every visible window of the tool is painted before the picture is taken.
std::string ScreenShot(const std::string& name) {
  EnumWindows(&RepaintToolWindow, 0);
  std::printf("shot %s-%s\n", name.c_str(), ScreenSize().c_str());
  std::fflush(stdout);
  char answer[256] = {};
  if (!std::fgets(answer, sizeof(answer), stdin)) return "no answer";
  return answer;
}

struct Search {
  std::string prop;
  HWND found = nullptr;
};

BOOL CALLBACK FindChild(HWND hwnd, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  if (GetPropA(hwnd, s->prop.c_str())) {
    s->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

// A control of the tool, by the name its form gave it.
HWND Control(HWND top, const char* name) {
  Search s{std::string("QL:") + name};
  EnumChildWindows(top, &FindChild, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

LRESULT Send(HWND hwnd, UINT msg, WPARAM wp = 0, LPARAM lp = 0) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(hwnd, msg, wp, lp, SMTO_NORMAL, kTimeoutMs, &result)) return -1;
  return static_cast<LRESULT>(result);
}

std::string Text(HWND hwnd) {
  char buffer[1024] = {};
  Send(hwnd, WM_GETTEXT, sizeof(buffer), reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

// Item texts come across processes as UTF-16 whatever the list was filled with.
std::vector<std::string> ComboItems(HWND combo) {
  std::vector<std::string> items;
  LRESULT n = Send(combo, CB_GETCOUNT);
  for (LRESULT i = 0; i < n; ++i) {
    wchar_t wide[512] = {};
    DWORD_PTR result = 0;
    SendMessageTimeoutW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(wide),
                        SMTO_NORMAL, kTimeoutMs, &result);
    char buffer[1024] = {};
    WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer, sizeof(buffer), nullptr, nullptr);
    items.emplace_back(buffer);
  }
  return items;
}

// What a user's choice in a drop-down list does: the selection moves and
// the parent hears CBN_SELCHANGE.
bool Choose(HWND top, const char* list, int index) {
  HWND combo = Control(top, list);
  if (!combo) return false;
  Send(combo, CB_SETCURSEL, static_cast<WPARAM>(index));
  Send(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
       reinterpret_cast<LPARAM>(combo));
  return Send(combo, CB_GETCURSEL) == index;
}

// The text of a drop-down list's selected item.
std::string Shown(HWND combo) {
  LRESULT at = Send(combo, CB_GETCURSEL);
  std::vector<std::string> items = ComboItems(combo);
  return at >= 0 && at < static_cast<LRESULT>(items.size()) ? items[static_cast<std::size_t>(at)]
                                                            : "<none>";
}

// Selects a tab as a click would (TCM_SETCURFOCUS notifies the parent).
void ShowPage(HWND top, int index) {
  HWND tab = Control(top, "SSTab1");
  Send(tab, TCM_SETCURFOCUS, static_cast<WPARAM>(index));
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Send(top, WM_NULL);
}

bool Await(const std::function<bool()>& done, DWORD ms = kTimeoutMs);

// Posts a message (one that may open a modal form, so it cannot be sent)
// and then makes round trips to the tool until done() holds. Each round
// trip returns only when the tool pumps messages; the tool may pump inside
// its handler (Wine talks to its desktop process on focus changes), so
// more than one can be needed, and on a loaded machine such a pump can
// outlast any number of them: then the wait goes on by time. Bounded: a
// condition that never holds fails.
bool PostAndWait(HWND top, HWND target, UINT msg, WPARAM wp, LPARAM lp,
                 const std::function<bool()>& done) {
  PostMessageA(target, msg, wp, lp);
  for (int trip = 0; trip < 200; ++trip) {
    Send(top, WM_NULL);
    if (done()) return true;
  }
  return Await(done);
}

bool SetClipboardText(const char* text) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  const std::size_t size = std::strlen(text) + 1;
  HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, size);
  bool set = false;
  if (data) {
    std::memcpy(GlobalLock(data), text, size);
    GlobalUnlock(data);
    set = SetClipboardData(CF_TEXT, data) != nullptr;
    if (!set) GlobalFree(data);
  }
  CloseClipboard();
  return set;
}

std::string StoredValue(const std::string& key, const char* value) {
  char data[256] = {};
  DWORD size = sizeof(data);
  if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &size))
    return "<missing>";
  return data;
}

const std::string kScaleKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\";

// Every key and value below path, one line each, in the registry's order.
void Snapshot(HKEY root, const std::string& path, std::vector<std::string>* lines) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  lines->push_back("[" + path + "]");
  for (DWORD i = 0;; ++i) {
    char name[256] = {};
    DWORD nameSize = sizeof(name);
    BYTE data[1024] = {};
    DWORD dataSize = sizeof(data);
    DWORD type = 0;
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS)
      break;
    std::string text(reinterpret_cast<const char*>(data), dataSize);
    text.erase(text.find_last_not_of('\0') + 1);  // a string's terminator
    lines->push_back(std::string(name) + "=" + std::to_string(type) + ":" + text);
  }
  std::vector<std::string> subkeys;
  for (DWORD i = 0;; ++i) {
    char name[256] = {};
    DWORD nameSize = sizeof(name);
    if (RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    subkeys.emplace_back(name);
  }
  RegCloseKey(key);
  for (const std::string& subkey : subkeys) Snapshot(root, path + "\\" + subkey, lines);
}

std::vector<std::string> ProfileStore() {
  std::vector<std::string> lines;
  Snapshot(HKEY_LOCAL_MACHINE, "SOFTWARE\\OLEforRetail", &lines);
  return lines;
}

// The lines of after that differ from before, for the report.
std::string Changes(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::string changes;
  for (const std::string& line : after) {
    if (std::find(before.begin(), before.end(), line) == before.end()) changes += " +" + line;
  }
  for (const std::string& line : before) {
    if (std::find(after.begin(), after.end(), line) == after.end()) changes += " -" + line;
  }
  return changes;
}

std::string ClassOf(HWND hwnd) {
  char name[64] = {};
  GetClassNameA(hwnd, name, sizeof(name));
  return name;
}

// What the installer sees of a form or page at 96 dpi in the default font:
// captions, check boxes, buttons, frame titles and the texts in the edit
// fields of drop-down lists shown whole (neither cut nor wrapped onto a
// line they have no room for), and no control lying on
// another. Frames hold controls and the status bar docks over the page
// bottom, so neither counts as overlapping. Value labels (sunken) show
// data, not captions, and are left out.
std::vector<std::string> LayoutProblems(HWND container) {
  std::vector<std::string> problems;
  HDC dc = GetDC(nullptr);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  struct Placed {
    RECT rect;
    std::string what;
  };
  std::vector<Placed> placed;
  for (HWND c = GetWindow(container, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const LONG style = GetWindowLongA(c, GWL_STYLE);
    if (!(style & WS_VISIBLE)) continue;
    const std::string cls = ClassOf(c), text = Text(c);
    const std::string what = cls + " \"" + text + "\"";
    RECT client{};
    GetClientRect(c, &client);
    const bool button = lstrcmpiA(cls.c_str(), "Button") == 0;
    const LONG kind = style & BS_TYPEMASK;
    const bool frame = button && kind == BS_GROUPBOX;
    if (lstrcmpiA(cls.c_str(), "Static") == 0 && !(style & SS_SUNKEN) &&
        (style & SS_TYPEMASK) == SS_LEFT && !text.empty()) {
      RECT need{0, 0, client.right, 0};
      DrawTextA(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
      if (need.right > client.right || need.bottom > client.bottom)
        problems.push_back(what + " needs " + std::to_string(need.right) + "x" +
                           std::to_string(need.bottom) + ", has " + std::to_string(client.right) +
                           "x" + std::to_string(client.bottom));
    } else if (button && !text.empty()) {
      RECT need{};
      DrawTextA(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_SINGLELINE);
      const bool check = kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX;
      const int room = client.right - (check   ? GetSystemMetrics(SM_CXMENUCHECK) + 4
                                       : frame ? 16
                                               : 6);
      if (need.right > room)
        problems.push_back(what + " needs " + std::to_string(need.right) + " pixels, has " +
                           std::to_string(room));
    } else if (lstrcmpiA(cls.c_str(), "ComboBox") == 0) {
      // The field shows the typed text or the chosen item: each of the
      // items must fit in it as well as what is there now.
      int room = 0;
      if ((style & 3) == CBS_DROPDOWN) {
        HWND field = GetWindow(c, GW_CHILD);
        RECT inside{};
        GetClientRect(field, &inside);
        const LRESULT margins = Send(field, EM_GETMARGINS);
        room = inside.right - LOWORD(margins) - HIWORD(margins);
      } else {
        room = client.right - GetSystemMetrics(SM_CXVSCROLL) - 2 * GetSystemMetrics(SM_CXEDGE) - 4;
      }
      std::vector<std::string> texts = ComboItems(c);
      if (!text.empty()) texts.push_back(text);
      for (const std::string& t : texts) {
        RECT need{};
        DrawTextA(dc, t.c_str(), -1, &need, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        if (need.right > room)
          problems.push_back(cls + " item \"" + t + "\" needs " + std::to_string(need.right) +
                             " pixels, has " + std::to_string(room));
      }
    }
    if (frame || cls == STATUSCLASSNAMEA) continue;
    RECT r{};
    GetWindowRect(c, &r);
    for (const Placed& p : placed) {
      RECT both{};
      if (IntersectRect(&both, &r, &p.rect)) problems.push_back(what + " lies on " + p.what);
    }
    placed.push_back({r, what});
  }
  SelectObject(dc, oldFont);
  ReleaseDC(nullptr, dc);
  return problems;
}

// The pages of the main window, in their order: each was raised above the
// ones before it, so the window order lists them last first.
std::vector<HWND> Pages(HWND top) {
  std::vector<HWND> pages;
  for (HWND c = GetWindow(top, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (ClassOf(c) == "QLBalanceToolPage") pages.insert(pages.begin(), c);
  return pages;
}

std::string RectText(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

// What the screen or a page cuts off: the window lies on the screen, and on
// every page each control lies inside the page and above its status bar.
std::vector<std::string> ClippingProblems(HWND top) {
  std::vector<std::string> problems;
  RECT w{};
  GetWindowRect(top, &w);
  if (w.left < 0 || w.top < 0 || w.right > GetSystemMetrics(SM_CXSCREEN) ||
      w.bottom > GetSystemMetrics(SM_CYSCREEN))
    problems.push_back("the window " + RectText(w) + " runs off the screen " + ScreenSize());
  for (HWND page : Pages(top)) {
    RECT p{};
    GetWindowRect(page, &p);
    LONG barTop = p.bottom;
    for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      if ((GetWindowLongA(c, GWL_STYLE) & WS_VISIBLE) && ClassOf(c) == STATUSCLASSNAMEA) {
        RECT r{};
        GetWindowRect(c, &r);
        barTop = r.top;
      }
    }
    for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      if (!(GetWindowLongA(c, GWL_STYLE) & WS_VISIBLE)) continue;
      RECT r{};
      GetWindowRect(c, &r);
      const std::string what = ClassOf(c) + " \"" + Text(c) + "\" " + RectText(r);
      if (r.left < p.left || r.top < p.top || r.right > p.right || r.bottom > p.bottom)
        problems.push_back(what + " runs off its page " + RectText(p));
      else if (ClassOf(c) != STATUSCLASSNAMEA && r.bottom > barTop)
        problems.push_back(what + " lies under the status bar");
    }
  }
  return problems;
}

// A message box of the tool by its title.
HWND FindBox(const char* title) { return FindWindowA("#32770", title); }

// Whether box belongs to owner and keeps it disabled.
bool OwnedBy(HWND box, HWND owner) {
  return box && GetWindow(box, GW_OWNER) == owner && !IsWindowEnabled(owner);
}

int IndexOf(const std::vector<std::string>& items, const std::string& item) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i] == item) return static_cast<int>(i);
  return -1;
}

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) { ++winEvents; }

// Waits for the tool's window to appear: woken by the tool's window events,
// or by its end; gives up after 30 s.
HWND WaitForWindow(HANDLE process, DWORD pid, const char* caption) {
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_SHOW, nullptr, &OnWinEvent,
                                       pid, 0, WINEVENT_OUTOFCONTEXT);
  const ULONGLONG deadline = GetTickCount64() + 30000;
  HWND found = nullptr;
  while (!(found = FindWindowA(nullptr, caption))) {
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    DWORD r = MsgWaitForMultipleObjects(1, &process, FALSE, static_cast<DWORD>(deadline - now),
                                        QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) break;  // the tool has ended
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  if (hook) UnhookWinEvent(hook);
  // Start-up ends with the list filled; wait until the tool is idle again.
  if (found) Send(found, WM_NULL);
  return found;
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

std::string FileVersion(const std::string& path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  std::vector<char> data(size ? size : 1);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!size || !GetFileVersionInfoA(path.c_str(), 0, size, data.data()) ||
      !VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || !fixed)
    return "none";
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS));
}

// Lines on stdout go to the simulator; its answer comes back on stdin.
std::string Sim(const std::string& command) {
  std::printf("sim> %s\n", command.c_str());
  std::fflush(stdout);
  char answer[256] = {};
  if (!std::fgets(answer, sizeof(answer), stdin)) return "no answer";
  std::string text = answer;
  text.erase(text.find_last_not_of("\r\n") + 1);
  return text;
}

// Waits until done() holds, woken by the tool's window events (texts,
// states, windows shown and gone) and at the latest every 100 ms, since not
// every change raises one. Bounded: false when done() never holds.
bool Await(const std::function<bool()>& done, DWORD ms) {
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_VALUECHANGE, nullptr,
                                       &OnWinEvent, toolPid, 0, WINEVENT_OUTOFCONTEXT);
  const ULONGLONG deadline = GetTickCount64() + ms;
  bool held = done();
  while (!held) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 100));
    const DWORD r = MsgWaitForMultipleObjects(1, &toolProcess, FALSE, slice, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    held = done();
    if (r == WAIT_OBJECT_0) break;  // the tool has ended
  }
  if (hook) UnhookWinEvent(hook);
  return held;
}

// A panel's text: the status bar writes it into memory of the tool's own
// process, which is read from there.
std::string PanelText(HWND bar, int panel) {
  constexpr SIZE_T kSize = 512;
  if (!bar) return "<no bar>";
  void* remote =
      VirtualAllocEx(toolProcess, nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!remote) return "<no memory in the tool>";
  std::string text = "<unread>";
  const WPARAM index = static_cast<WPARAM>(panel - 1);
  if (LOWORD(Send(bar, SB_GETTEXTLENGTHA, index)) < kSize &&
      Send(bar, SB_GETTEXTA, index, reinterpret_cast<LPARAM>(remote)) != -1) {
    char buffer[kSize] = {};
    SIZE_T read = 0;
    if (ReadProcessMemory(toolProcess, remote, buffer, kSize - 1, &read)) text = buffer;
  }
  VirtualFreeEx(toolProcess, remote, 0, MEM_RELEASE);
  return text;
}

// The five panels of the device pages' status bars, when the three agree.
std::string Status(HWND top) {
  std::string bars[3];
  const char* names[] = {"sbrStatus(0)", "sbrStatus(1)", "sbrStatus(3)"};
  for (int b = 0; b < 3; ++b) {
    HWND bar = Control(top, names[b]);
    for (int panel = 1; panel <= 5; ++panel)
      bars[b] += (panel > 1 ? " | " : "") + PanelText(bar, panel);
  }
  if (bars[1] != bars[0] || bars[2] != bars[0])
    return "bars differ: " + bars[0] + " / " + bars[1] + " / " + bars[2];
  return bars[0];
}

// A panel's rectangle, written by the status bar into the tool's memory.
RECT PanelRect(HWND bar, int panel) {
  RECT rect{};
  void* remote =
      VirtualAllocEx(toolProcess, nullptr, sizeof(RECT), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!remote) return rect;
  if (Send(bar, SB_GETRECT, static_cast<WPARAM>(panel - 1), reinterpret_cast<LPARAM>(remote)) > 0)
    ReadProcessMemory(toolProcess, remote, &rect, sizeof(rect), nullptr);
  VirtualFreeEx(toolProcess, remote, 0, MEM_RELEASE);
  return rect;
}

// The panels of the device pages' status bars show their texts whole.
std::vector<std::string> StatusProblems(HWND top) {
  std::vector<std::string> problems;
  HDC dc = GetDC(nullptr);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  for (const char* name : {"sbrStatus(0)", "sbrStatus(1)", "sbrStatus(3)"}) {
    HWND bar = Control(top, name);
    for (int panel = 1; panel <= 5; ++panel) {
      const std::string text = PanelText(bar, panel);
      const RECT r = PanelRect(bar, panel);
      RECT need{};
      DrawTextA(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
      const int room = r.right - r.left - 6;  // the panel's borders and margins
      if (need.right > room)
        problems.push_back(std::string(name) + " panel " + std::to_string(panel) + " \"" + text +
                           "\" needs " + std::to_string(need.right) + " pixels, has " +
                           std::to_string(room));
    }
  }
  SelectObject(dc, oldFont);
  ReleaseDC(nullptr, dc);
  return problems;
}

// The window that is active in the tool's thread.
HWND ToolActiveWindow() {
  GUITHREADINFO gui{};
  gui.cbSize = sizeof(gui);
  return GetGUIThreadInfo(toolThreadId, &gui) ? gui.hwndActive : nullptr;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool Checked(HWND box) { return Send(box, BM_GETCHECK) == BST_CHECKED; }

struct BoxSearch {
  HWND found = nullptr;
};

BOOL CALLBACK FindToolBox(HWND hwnd, LPARAM lp) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != toolPid || !IsWindowVisible(hwnd) || ClassOf(hwnd) != "#32770") return TRUE;
  reinterpret_cast<BoxSearch*>(lp)->found = hwnd;
  return FALSE;
}

// A message box of the tool, whatever its title.
HWND ToolBox() {
  BoxSearch search;
  EnumWindows(&FindToolBox, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A box's text on one line.
std::string BoxText(HWND box) {
  std::string text = box ? Text(GetDlgItem(box, 0xFFFF)) : "";
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

// Answers a box with its first button (OK or Yes) and waits until it is gone.
void Dismiss(HWND top, HWND box) {
  HWND button = GetDlgItem(box, IDOK);
  if (!button) button = GetDlgItem(box, IDYES);
  if (button) PostAndWait(top, button, BM_CLICK, 0, 0, [&] { return !IsWindow(box); });
}

// A step that shows no box: one that shows up fails with its text.
void NoBox(HWND top, const std::string& step) {
  HWND box = ToolBox();
  if (!box) return;
  char title[256] = {};
  GetWindowTextA(box, title, sizeof(title));
  Check(false, step + " shows no box [\"" + title + "\": " + BoxText(box) + "]");
  Dismiss(top, box);
}

// A user's click on a button or box of the tool: posted, since the handler
// may show a box or run long (a read waits for the scale, pumping
// messages); then waits until done() holds or a box shows.
bool ClickAndAwait(HWND top, const char* control, const std::function<bool()>& done,
                   DWORD ms = kTimeoutMs) {
  HWND target = Control(top, control);
  if (!target) return false;
  PostMessageA(target, BM_CLICK, 0, 0);
  Await([&] { return done() || ToolBox() != nullptr; }, ms);
  const bool held = done();
  NoBox(top, std::string("a click on ") + control);
  return held;
}

// A click on a label, as the mouse gives it.
void ClickLabel(HWND label) {
  PostMessageA(label, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  PostMessageA(label, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
}

// The control of the tool that has the keyboard focus, by its name among
// names (an editable list counts for its field); "" for another.
std::string FocusedOf(HWND top, const std::vector<const char*>& names) {
  GUITHREADINFO gui{};
  gui.cbSize = sizeof(gui);
  if (!GetGUIThreadInfo(toolThreadId, &gui) || !gui.hwndFocus) return "";
  for (const char* name : names) {
    HWND control = Control(top, name);
    if (control && (gui.hwndFocus == control || GetParent(gui.hwndFocus) == control)) return name;
  }
  return "";
}

// The tool's window in front, so that typed keys reach it as a person's do.
bool ToFront(HWND window) {
  if (GetForegroundWindow() != window) SetForegroundWindow(window);
  return Await([&] { return GetForegroundWindow() == window; }, 3000);
}

void KeyEvent(WORD key, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = key;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyA(key, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof(in));
}

// A key typed on the keyboard (SendInput, as a person's key arrives: through
// the system's input queue to whatever has the focus), with modifiers held.
void Type(std::initializer_list<WORD> held, WORD key) {
  for (WORD m : held) KeyEvent(m, false);
  KeyEvent(key, false);
  KeyEvent(key, true);
  for (auto m = held.end(); m != held.begin();) KeyEvent(*--m, true);
}

// Letters and digits typed one by one.
void TypeText(const std::string& text) {
  for (char c : text) Type({}, static_cast<WORD>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
}

// A key typed into the tool's main window: Tab, or a letter with Alt held.
void PressKey(HWND top, WPARAM key, bool alt) {
  ToFront(top);
  if (alt) {
    Type({VK_MENU}, static_cast<WORD>(key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key));
  } else {
    Type({}, static_cast<WORD>(key));
  }
}

// A mouse click in the middle of a window, through the system's input.
void ClickWith(HWND window, bool right = false) {
  RECT r{};
  GetWindowRect(window, &r);
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  const LONG x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  INPUT in[3] = {};
  for (INPUT& i : in) i.type = INPUT_MOUSE;
  in[0].mi.dx = x * 65535 / (w - 1);
  in[0].mi.dy = y * 65535 / (h - 1);
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
  in[2].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
  // The pointer first, as a hand moves it: the press goes to the window
  // under it once it is there.
  SendInput(1, &in[0], sizeof(INPUT));
  Await(
      [&] {
        POINT at{};
        return GetCursorPos(&at) && std::abs(at.x - x) <= 1 && std::abs(at.y - y) <= 1;
      },
      2000);
  SendInput(2, &in[1], sizeof(INPUT));
}

// Wine now and then loses a click that comes while it moves the pointer
// into another window: a click whose effect does not show is given again,
// three times at most.
bool ClickUntil(HWND window, bool right, const std::function<bool()>& shows) {
  for (int i = 0; i < 3; ++i) {
    ClickWith(window, right);
    if (Await(shows, 2000)) return true;
  }
  return false;
}

// Whether the clipboard changed since sequence: read without opening it,
// which the tool's own copy needs to do.
bool ClipboardChangedSince(DWORD sequence) { return GetClipboardSequenceNumber() != sequence; }

// The clipboard's text, "" when it has none.
std::string ClipboardText() {
  std::string text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_TEXT)) {
    if (const auto* chars = static_cast<const char*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

void EmptyTheClipboard() {
  if (!OpenClipboard(nullptr)) return;
  EmptyClipboard();
  CloseClipboard();
}

// A drop-down list's item chosen with the mouse and the keyboard: a click
// opens the list, End goes to its last item, Enter takes it.
void ChooseLastByInput(HWND top, HWND list) {
  ToFront(top);
  ClickUntil(list, false, [&] { return Send(list, CB_GETDROPPEDSTATE) != 0; });
  Type({}, VK_END);
  Type({}, VK_RETURN);
  Await([&] { return Send(list, CB_GETDROPPEDSTATE) == 0; }, 3000);
}

constexpr const char* kBuiltInDescription = "QLBalance built-in OPOS Scale Control Object";
constexpr const char* kPanelCaption = "Scale Interactive Test Panel";

// The service object's test panel shows its labels whole in the fonts it
// gives them (MS Sans Serif 8.25, bold or not; Courier New 8.25 for the
// capacity), for every text a label takes, and its capacity caption does
// not run into the capacity box. The weight display is left out.
std::vector<std::string> PanelProblems(HWND panel) {
  std::vector<std::string> problems;
  HDC dc = GetDC(nullptr);
  const int height = -static_cast<int>(8.25 * GetDeviceCaps(dc, LOGPIXELSY) / 72.0 + 0.5);
  auto font = [&](const char* face, bool bold) {
    return CreateFontA(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                       0, 0, face);
  };
  HFONT normal = font("MS Sans Serif", false), bold = font("MS Sans Serif", true),
        courier = font("Courier New", false);
  const struct {
    int id;
    HFONT font;
    const char* other;  // a text the label shows at other times
  } labels[] = {{102, bold, nullptr},    {103, bold, nullptr},   {105, bold, nullptr},
                {106, normal, nullptr},  {107, bold, nullptr},   {108, normal, nullptr},
                {109, normal, "MOTION"}, {112, normal, nullptr}, {113, courier, nullptr}};
  for (const auto& l : labels) {
    HWND label = GetDlgItem(panel, l.id);
    if (!label) {
      problems.push_back("no label " + std::to_string(l.id));
      continue;
    }
    RECT client{};
    GetClientRect(label, &client);
    HGDIOBJ old = SelectObject(dc, l.font);
    for (const std::string& text : {Text(label), std::string(l.other ? l.other : "")}) {
      if (text.empty()) continue;
      SIZE size{};
      GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
      if (size.cx > client.right)
        problems.push_back("\"" + text + "\" needs " + std::to_string(size.cx) + " pixels, has " +
                           std::to_string(client.right));
    }
    SelectObject(dc, old);
  }
  RECT caption{}, box{}, both{};
  GetWindowRect(GetDlgItem(panel, 112), &caption);
  GetWindowRect(GetDlgItem(panel, 113), &box);
  if (IntersectRect(&both, &caption, &box)) problems.push_back("\"Capacity:\" lies on its box");
  for (HFONT f : {normal, bold, courier}) DeleteObject(f);
  ReleaseDC(nullptr, dc);
  return problems;
}

// CheckHealth(OPOS_CH_INTERACTIVE): the service object's modal test panel
// belongs to the main window, reads well, and on Close hands the
// activation back to the main window.
void InteractiveHealthCheck(HWND top) {
  Choose(top, "lstCheckHealth", 2);
  PostMessageA(Control(top, "cmdCheckHealth"), BM_CLICK, 0, 0);
  HWND panel = nullptr;
  Await([&] {
    panel = FindWindowA(nullptr, kPanelCaption);
    // Live: the first poll has shown the capacity read from the scale.
    return panel && IsWindowVisible(panel) &&
           Text(GetDlgItem(panel, 113)).find_first_of("0123456789") != std::string::npos;
  });
  Check(panel && IsWindowVisible(panel), "CheckHealth(OPOS_CH_INTERACTIVE) shows the test panel");
  if (!panel || !IsWindowVisible(panel)) return;
  Check(GetWindow(panel, GW_OWNER) == top && !IsWindowEnabled(top),
        "the panel belongs to the main window and keeps it disabled");
  const std::vector<std::string> problems = PanelProblems(panel);
  Check(problems.empty(), "the test panel reads well [" + Join(problems) + "]");
  ScreenShot("3a-test-panel");
  PostAndWait(top, GetDlgItem(panel, 111), BM_CLICK, 0, 0,
              [&] { return !IsWindowVisible(panel) && IsWindowEnabled(top); });
  Await([&] { return ToolActiveWindow() == top; }, 3000);
  Check(!IsWindowVisible(panel) && ToolActiveWindow() == top,
        "Close ends the panel and the main window is active again");
  NoBox(top, "the interactive health check");
}

// The device pages against the profile device: open, claim, enable, read
// synchronously and asynchronously, the vendor commands, close.
// The machine's serial ports as Windows lists them, where the tool looks.
bool ListPresentPort(int number) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                      REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const std::string name = "COM" + std::to_string(number);
  const std::string device = "\\Device\\QLSimAdapter" + std::to_string(number);
  const LONG rc =
      RegSetValueExA(key, device.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                     static_cast<DWORD>(name.size() + 1));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

void DeviceSteps(HWND top, const std::string& device, bool builtIn, int presentCom) {
  const std::string description = Text(Control(top, "lblCODescription"));
  const std::string notice = Text(Control(top, "lblCONotice"));
  if (builtIn) {
    Check(description == kBuiltInDescription &&
              StartsWith(notice, "No OPOS Scale control object (OPOS.Scale) is installed"),
          "\"Control Object:\" names the built-in control object, with the notice [" + description +
              "; " + notice + "]");
  } else {
    Check(!description.empty() && description != kBuiltInDescription && notice.empty(),
          "\"Control Object:\" names the standard control object [" + description + "; " +
              Text(Control(top, "lblCOVersion")) + "]");
  }

  // "Specific" and "Advanced" say it too, where the built-in one is in use.
  const std::string note =
      builtIn ? "The built-in control object is in use: point-of-sale programs need the standard "
                "OPOS Scale control object (OPOS.Scale) installed."
              : "";
  for (const char* label : {"lblBuiltInNote(1)", "lblBuiltInNote(3)"})
    Check(Text(Control(top, label)) == note, std::string(label) +
                                                 " says what the control object in use means [" +
                                                 Text(Control(top, label)) + "]");

  ShowPage(top, 0);
  HWND profiles = Control(top, "lstProfiles");
  Check(Choose(top, "lstProfiles", IndexOf(ComboItems(profiles), device)),
        "profile " + device + " selected");
  std::string port = "COM5";
  if (presentCom > 0) {
    // The installer picks the adapter's port where the list shows it present.
    port = "COM" + std::to_string(presentCom);
    const std::string item = port + " (present)";
    const int index = IndexOf(ComboItems(Control(top, "lstSerialPort")), item);
    Check(index >= 10, "the port list offers \"" + item + "\" after COM10 [" +
                           Join(ComboItems(Control(top, "lstSerialPort"))) + "]");
    Choose(top, "lstSerialPort", index);
    Check(StoredValue(kScaleKey + device, "SerialPort") == port &&
              Shown(Control(top, "lstSerialPort")) == item,
          "picking it stores " + port + " in " + device);
  }

  ShowPage(top, 2);
  Check(StartsWith(Status(top), "Opened: NO | Claimed: NO | Enabled: NO | RC: "),
        "the status bars start closed [" + Status(top) + "]");
  HWND openResult = Control(top, "lblOpenResult");
  ClickAndAwait(top, "cmdOpen", [&] { return !Text(openResult).empty(); });
  Check(Text(openResult) == "OPOS_SUCCESS" &&
            StartsWith(Status(top), "Opened: YES | Claimed: NO | Enabled: NO | RC: OPOS_SUCCESS"),
        "Open: OpenResult OPOS_SUCCESS [" + Text(openResult) + "; " + Status(top) + "]");
  Check(!Text(Control(top, "lblDeviceName")).empty() &&
            !Text(Control(top, "lblDeviceDescription")).empty() &&
            StartsWith(Text(Control(top, "lblServiceObjectDescription")), "QLBalanceSvc"),
        "Open shows the device and its service object [" + Text(Control(top, "lblDeviceName")) +
            "; " + Text(Control(top, "lblServiceObjectDescription")) + "]");
  for (const char* line : {"lblUnderTest(0)", "lblUnderTest(1)", "lblUnderTest(3)"}) {
    const std::string text = Text(Control(top, line));
    Check(StartsWith(text, "Profile " + device + " (open): " + port + ", "),
          std::string(line) + " names the open profile with its port [" + text + "]");
  }
  // The keyboard: Open has the focus after its click; Tab goes on to the
  // claim's time-out, ClaimDevice and DeviceEnabled.
  {
    const std::vector<const char*> names = {"cmdOpen", "lstClaimTimeout", "cmdClaimDevice",
                                            "chkDeviceEnabled", "cmdRefreshState"};
    std::string walk = FocusedOf(top, names);
    for (int i = 0; i < 3; ++i) {
      const std::string before = FocusedOf(top, names);
      PressKey(top, VK_TAB, false);
      // A sent round trip can overtake the posted key: wait for the focus.
      Await([&] { return FocusedOf(top, names) != before; }, 3000);
      walk += " > " + FocusedOf(top, names);
    }
    Check(walk == "cmdOpen > lstClaimTimeout > cmdClaimDevice > chkDeviceEnabled",
          "Tab goes Open, the claim time-out, ClaimDevice, DeviceEnabled [" + walk + "]");
  }
  // A baud rate chosen while the device is open takes effect at the next
  // Open: the line says what is in effect and what is stored.
  {
    ShowPage(top, 0);
    HWND baudList = Control(top, "lstBaudRate");
    const int was = static_cast<int>(Send(baudList, CB_GETCURSEL));
    const std::string inEffect = StoredValue(kScaleKey + device, "BaudRate");
    ChooseLastByInput(top, baudList);
    ShowPage(top, 2);
    const std::string line = Text(Control(top, "lblUnderTest(0)"));
    Check(StoredValue(kScaleKey + device, "BaudRate") == "19200" &&
              line.find(inEffect + " baud (stored 19200, in effect " + inEffect +
                        " until Close and Open)") != std::string::npos,
          "19200 chosen while open: the line marks it stored, " + inEffect + " in effect [" + line +
              "]");
    ScreenShot("3d-stored-while-open");
    ShowPage(top, 0);
    Choose(top, "lstBaudRate", was);
    ShowPage(top, 2);
    Check(StoredValue(kScaleKey + device, "BaudRate") == inEffect,
          inEffect + " stored again [" + Text(Control(top, "lblUnderTest(0)")) + "]");
  }
  HWND state = Control(top, "lblState");
  ClickAndAwait(top, "cmdRefreshState", [&] { return Text(state) == "OPOS_S_IDLE"; });
  Check(Text(state) == "OPOS_S_IDLE", "refresh shows the state [" + Text(state) + "]");

  // Only a chosen time-out counts: none at first, none once text is typed.
  HWND timeout = Control(top, "lstClaimTimeout");
  Check(Text(timeout) == "'Timeout' parameter" && Send(timeout, CB_GETCURSEL) == -1,
        "the claim time-out shows 'Timeout' parameter, no item chosen [" + Text(timeout) + "]");
  HWND missing = nullptr;
  PostAndWait(top, Control(top, "cmdClaimDevice"), BM_CLICK, 0, 0,
              [&] { return (missing = FindBox("Method parameter missing")) != nullptr; });
  Check(OwnedBy(missing, top),
        "ClaimDevice without a time-out: \"Method parameter missing\" [" + BoxText(missing) + "]");
  if (missing) Dismiss(top, missing);
  Choose(top, "lstClaimTimeout", 11);
  Check(Text(timeout) == "1 Sec", "choosing \"1 Sec\" shows it [" + Text(timeout) + "]");
  HWND typed = GetWindow(timeout, GW_CHILD);
  // A typed number of milliseconds is a time-out; typed text that is none is not.
  PostAndWait(top, typed, WM_CHAR, 'x', 0,
              [&] { return Text(timeout).find('x') != std::string::npos; });
  Check(Text(timeout).find('x') != std::string::npos && Send(timeout, CB_GETCURSEL) == -1,
        "typing x keeps the typed text, no item chosen [" + Text(timeout) + "]");
  missing = nullptr;
  PostAndWait(top, Control(top, "cmdClaimDevice"), BM_CLICK, 0, 0,
              [&] { return (missing = FindBox("Method parameter missing")) != nullptr; });
  Check(missing != nullptr, "ClaimDevice after typing x: \"Method parameter missing\"");
  if (missing) Dismiss(top, missing);
  Choose(top, "lstClaimTimeout", 11);
  HWND claimed = Control(top, "lblClaimed");
  ClickAndAwait(top, "cmdClaimDevice", [&] { return Text(claimed) == "TRUE"; });
  Check(Text(claimed) == "TRUE" &&
            StartsWith(Status(top), "Opened: YES | Claimed: YES | Enabled: NO | RC: OPOS_SUCCESS"),
        "ClaimDevice(1 Sec): Claimed TRUE [" + Text(claimed) + "; " + Status(top) + "]");

  HWND enabled = Control(top, "chkDeviceEnabled");
  ClickAndAwait(top, "chkDeviceEnabled", [&] { return Checked(enabled); });
  Check(Checked(enabled) &&
            StartsWith(Status(top), "Opened: YES | Claimed: YES | Enabled: YES | RC: OPOS_SUCCESS"),
        "DeviceEnabled ticked and enabled [" + Status(top) + "]");
  Check(Text(Control(top, "lblWeightUnit")) == "SCAL_WU_KILOGRAM",
        "enabling shows the weight unit [" + Text(Control(top, "lblWeightUnit")) + "]");
  InteractiveHealthCheck(top);
  HWND dataEvents = Control(top, "chkDataEventEnabled");
  ClickAndAwait(top, "chkDataEventEnabled", [&] { return Checked(dataEvents); });
  Check(Checked(dataEvents), "DataEventEnabled ticked [" + Status(top) + "]");
  ScreenShot("3-common");

  ShowPage(top, 3);
  HWND readTimeout = Control(top, "lstReadWeightTimeout");
  Check(Text(readTimeout) == "OPOS_FOREVER",
        "the read time-out starts on OPOS_FOREVER [" + Text(readTimeout) + "]");
  Choose(top, "lstReadWeightTimeout", 12);  // 2 Sec
  HWND weight = Control(top, "lblWeight");
  HWND read = Control(top, "cmdReadWeight");
  ClickAndAwait(top, "cmdReadWeight",
                [&] { return !Text(weight).empty() && IsWindowEnabled(read); });
  Check(Text(weight) == "1250" && StartsWith(Status(top),
                                             "Opened: YES | Claimed: YES | "
                                             "Enabled: YES | RC: OPOS_SUCCESS"),
        "synchronous ReadWeight shows 1250 [" + Text(weight) + "; " + Status(top) + "]");
  HWND inUnit = Control(top, "lblWeightInUnit");
  Check(Text(inUnit) == "1.250 kg", "beside it, 1.250 kg [" + Text(inUnit) + "]");
  // Alt+W reads the weight again, as the caption's underlined letter says.
  Check(Sim("weight 1.400") == "ok", "the scale now weighs 1.400");
  PressKey(top, 'w', true);
  Await([&] { return Text(weight) == "1400" && IsWindowEnabled(read); });
  Check(Text(weight) == "1400", "Alt+W clicks ReadWeight [" + Text(weight) + "]");
  NoBox(top, "Alt+W");
  ScreenShot("4-specific");
  // Ctrl+C copies the weight with its unit.
  EmptyTheClipboard();
  const DWORD sequence = GetClipboardSequenceNumber();
  ToFront(top);
  Type({VK_CONTROL}, 'C');
  Await([&] { return ClipboardChangedSince(sequence); }, 3000);
  Await([&] { return ClipboardText() == "1400 (1.400 kg)"; }, 3000);
  Check(ClipboardText() == "1400 (1.400 kg)",
        "Ctrl+C on \"Specific\" copies the weight [" + ClipboardText() + "]");

  HWND async = Control(top, "chkAsyncMode");
  // A read that fails: the status bars name the failed call before its box,
  // which names it too.
  Check(Sim("motion on") == "ok", "the scale is in motion");
  Choose(top, "lstReadWeightTimeout", 1);  // 0
  PostMessageA(read, BM_CLICK, 0, 0);
  HWND readBox = nullptr;
  Await([&] { return (readBox = ToolBox()) != nullptr; });
  const std::string atBox = Status(top);
  Check(readBox && BoxText(readBox).find("ReadWeight(0) failed: OPOS_E_FAILURE, extended code "
                                         "QL_ESCAL_NOTSTABLE (1).") != std::string::npos,
        "the read's box names the failed call and its codes [" + BoxText(readBox) + "]");
  Check(atBox.find("RC: OPOS_E_FAILURE | RCE: QL_ESCAL_NOTSTABLE") != std::string::npos,
        "while the box is up, the status bars show the failed read [" + atBox + "]");
  ScreenShot("4a-read-error");
  if (readBox) Dismiss(top, readBox);
  Check(Sim("motion off") == "ok", "the scale settles");
  Choose(top, "lstReadWeightTimeout", 12);  // 2 Sec
  ClickAndAwait(top, "chkAsyncMode", [&] { return Checked(async); });
  Check(Checked(async), "AsyncMode ticked [" + Status(top) + "]");
  Check(Sim("weight 2.000") == "ok", "the scale now weighs 2.000");
  ClickAndAwait(top, "cmdReadWeight", [&] { return Text(weight) == "2000"; });
  Await([&] { return Text(inUnit) == "2.000 kg"; }, 3000);
  Check(Text(weight) == "2000" && IsWindowEnabled(read) && Text(inUnit) == "2.000 kg",
        "asynchronous ReadWeight: 2000 (2.000 kg) arrives with the data event [" + Text(weight) +
            "; " + Text(inUnit) + "]");
  Check(!Checked(dataEvents), "the data event leaves DataEventEnabled cleared in the box");
  ClickAndAwait(top, "chkAsyncMode", [&] { return !Checked(async); });
  Check(!Checked(async), "AsyncMode cleared again [" + Status(top) + "]");

  ShowPage(top, 4);
  Check(Sim("unitprice 1.99") == "ok", "the scale's unit price is 1.99");
  HWND latch = Control(top, "chkLatch");
  ClickAndAwait(top, "chkLatch", [&] { return Checked(latch); });
  Check(Checked(latch) && StartsWith(Status(top),
                                     "Opened: YES | Claimed: YES | Enabled: YES | "
                                     "RC: OPOS_SUCCESS | RCE: "
                                     "QL_MFG_TRANSACTIONLATCHENABLED"),
        "Enable Transaction Latch [" + Status(top) + "]");
  HWND protocol = Control(top, "lblProtocol");
  ClickAndAwait(top, "cmdProto", [&] { return !Text(protocol).empty(); });
  Check(Text(protocol) == "QL_MFG_OPOSPROTO" &&
            Status(top).find("RCE: QL_MFG_OPOSPROTO") != std::string::npos,
        "Get Scale Protocol names the protocol [" + Text(protocol) + "; " + Status(top) + "]");
  HWND sales = Control(top, "lblTransactionSalesPrice");
  ClickAndAwait(top, "cmdGetTransaction", [&] { return !Text(sales).empty(); });
  const std::string transaction = Text(Control(top, "lblTransactionWeight")) + " " +
                                  Text(Control(top, "lblTransactionUnitPrice")) + " " + Text(sales);
  Check(transaction == "2000 1.99 3.98",
        "Get Transaction shows weight, unit price and sales price [" + transaction + "; " +
            Status(top) + "]");
  // The longest extended code name there is, in panel 5 of every bar.
  ClickAndAwait(top, "chkLatch", [&] { return !Checked(latch); });
  Check(Status(top).find("RCE: QL_MFG_TRANSACTIONLATCHDISABLED") != std::string::npos,
        "Disable Transaction Latch [" + Status(top) + "]");
  const std::vector<std::string> panels = StatusProblems(top);
  Check(panels.empty(), "the status bars show their panels whole [" + Join(panels) + "]");
  ScreenShot("5-advanced");

  ShowPage(top, 2);
  HWND deviceName = Control(top, "lblDeviceName");
  ClickAndAwait(top, "cmdClose", [&] { return Text(deviceName).empty(); });
  // The codes shown are the Close's own, not what the closed control object
  // answers afterwards; the state it reports is closed.
  Check(Text(deviceName).empty() && Text(state) == "OPOS_S_CLOSED" && !Checked(enabled) &&
            StartsWith(Status(top), "Opened: NO | Claimed: NO | Enabled: NO | RC: OPOS_SUCCESS"),
        "Close empties the pages [" + Status(top) + "]");
  ClickLabel(state);
  Await([&] { return !Text(state).empty(); });
  Check(Text(state) == "OPOS_S_CLOSED",
        "a click on the State label reads the state again [" + Text(state) + "]");
}

// The "Scale Profile" and "Scale Test" pages: the profile list and editor,
// the dialogs and their boxes, the raw exchange with the scale.
void ProfileAndScaleTestSteps(HWND top, const std::vector<std::string>& shown,
                              const std::string& profiles, const std::vector<std::string>& seeded,
                              int com, DWORD toolThread) {
  HWND list = Control(top, "lstProfiles");
  // Looking at profiles changes none of them, whichever was shown before; a
  // stored text that no item stands for is shown as it is. Ends on the
  // first profile, which the steps below edit.
  const char* lookAt[] = {"frontscale", "backscale", "frontscale", "backscale"};
  std::vector<std::string> frontShows;  // each time frontscale is shown
  for (const char* profile : lookAt) {
    Choose(top, "lstProfiles", IndexOf(shown, profile));
    if (std::strcmp(profile, "frontscale") != 0) continue;
    std::vector<std::string> states;
    for (const char* control :
         {"lstSerialPort", "lstBaudRate", "lstParity", "lstInitialWeightUnits"})
      states.push_back(Shown(Control(top, control)));
    bool ticked = Send(Control(top, "chkInitialCapDisplay"), BM_GETCHECK) == BST_CHECKED;
    states.emplace_back(ticked ? "ticked" : "cleared");
    frontShows.push_back("(" + Join(states) + ")");
    if (frontShows.size() == 1) {
      // Stored texts that no item stands for are items of their own, shown
      // whole in the closed lists as in the open ones.
      const std::vector<std::string> problems = LayoutProblems(Pages(top)[0]);
      Check(problems.empty(),
            "\"Scale Profile\" reads well with the stored values [" + Join(problems) + "]");
      HWND baud = Control(top, "lstBaudRate");
      RECT r{};
      GetWindowRect(baud, &r);
      Check(Send(baud, CB_GETDROPPEDWIDTH) >= r.right - r.left,
            "the open list is as wide as the closed one at least");
      Send(baud, CB_SHOWDROPDOWN, TRUE);
      ScreenShot("1c-stored-values");
      Send(baud, CB_SHOWDROPDOWN, FALSE);
    }
  }
  const std::string asStored = "(com3 (stored),38400 (stored),None,Stones (stored),cleared)";
  Check(frontShows == std::vector<std::string>{asStored, asStored},
        "frontscale shows its stored values as they are, each time [" + Join(frontShows) + "]");
  const std::vector<std::string> looked = ProfileStore();
  Check(!seeded.empty() && looked == seeded,
        "showing the profiles back and forth leaves the registry as seeded [" +
            Changes(seeded, looked) + " ]");

  // The editor stores each choice at once.
  std::string first = shown.empty() ? "" : shown[0];
  Choose(top, "lstBaudRate", 4);
  Choose(top, "lstParity", 0);
  Check(StoredValue(kScaleKey + first, "BaudRate") == "19200" &&
            StoredValue(kScaleKey + first, "Parity") == "None",
        "choosing 19200 and None stores them in " + first);

  // Typing into a numeric box: the focus selects the text, digits replace it,
  // a digit beyond 256 is refused with a message, leaving the box stores.
  if (HWND box = Control(top, "txtInitialMaxDisplayTextChars")) {
    HWND page = GetParent(box);
    const WPARAM id = static_cast<WPARAM>(GetDlgCtrlID(box));
    Send(page, WM_COMMAND, MAKEWPARAM(id, EN_SETFOCUS), reinterpret_cast<LPARAM>(box));
    PostMessageA(box, WM_CHAR, '2', 0);
    PostMessageA(box, WM_CHAR, 'x', 0);
    PostMessageA(box, WM_CHAR, '5', 0);
    HWND refused = nullptr;
    PostAndWait(top, box, WM_CHAR, '7', 0,
                [&] { return (refused = FindWindowA(nullptr, "Invalid entry")) != nullptr; });
    Check(refused != nullptr, "typing 2, x, 5, 7 shows \"Invalid entry\" for the 7");
    Check(OwnedBy(refused, top), "the box belongs to the main window and disables it");
    if (refused)
      PostAndWait(top, GetDlgItem(refused, IDOK), BM_CLICK, 0, 0,
                  [&] { return !IsWindow(refused); });
    Check(Text(box) == "25", "the box keeps 25 [" + Text(box) + "]");
    Send(page, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), reinterpret_cast<LPARAM>(box));
    Check(StoredValue(kScaleKey + first, "Initial_MaxDisplayTextChars") == "25",
          "leaving the box stores 25");

    // A paste is filtered like typing: letters among the digits are refused.
    Check(SetClipboardText("12abc99999"), "the clipboard holds 12abc99999");
    Send(page, WM_COMMAND, MAKEWPARAM(id, EN_SETFOCUS), reinterpret_cast<LPARAM>(box));
    HWND pasteRefused = nullptr;
    PostAndWait(top, box, WM_PASTE, 0, 0,
                [&] { return (pasteRefused = FindWindowA(nullptr, "Invalid entry")) != nullptr; });
    Check(pasteRefused != nullptr, "pasting 12abc99999 shows \"Invalid entry\"");
    if (pasteRefused)
      PostAndWait(top, GetDlgItem(pasteRefused, IDOK), BM_CLICK, 0, 0,
                  [&] { return !IsWindow(pasteRefused); });
    Send(page, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), reinterpret_cast<LPARAM>(box));
    Check(
        Text(box) == "25" && StoredValue(kScaleKey + first, "Initial_MaxDisplayTextChars") == "25",
        "the box and the profile keep 25 [" + Text(box) + "]");
  }

  // The tool's boxes belong to the window they speak for: an empty name to
  // the new-device dialog, an invalid one to the main window.
  HWND named = nullptr;
  PostAndWait(top, Control(top, "btnAdd"), BM_CLICK, 0, 0,
              [&] { return (named = FindWindowA(nullptr, "New Device")) != nullptr; });
  Check(named != nullptr, "Add opens \"New Device\"");
  if (named) {
    const std::vector<std::string> problems = LayoutProblems(named);
    Check(problems.empty(), "\"New Device\" reads well [" + Join(problems) + "]");
    HWND box = nullptr;
    PostAndWait(top, Control(named, "Command1"), BM_CLICK, 0, 0,
                [&] { return (box = FindBox("QLBalanceTool")) != nullptr; });
    Check(OwnedBy(box, named) && !IsWindowEnabled(top),
          "OK with no name: the box belongs to \"New Device\", which it disables");
    if (box)
      PostAndWait(top, GetDlgItem(box, IDOK), BM_CLICK, 0, 0, [&] { return !IsWindow(box); });
    SendMessageA(Control(named, "txtDevName"), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>("front\\back"));
    box = nullptr;
    PostAndWait(top, Control(named, "Command1"), BM_CLICK, 0, 0,
                [&] { return (box = FindBox("New Instance Error")) != nullptr; });
    Check(box && Text(GetDlgItem(box, 0xFFFF)) == "Invalid Device Name.",
          "a name with a backslash shows \"Invalid Device Name.\"");
    Check(OwnedBy(box, top), "the box belongs to the main window and disables it");
    ScreenShot("1a-owned-box");
    if (box)
      PostAndWait(top, GetDlgItem(box, IDOK), BM_CLICK, 0, 0,
                  [&] { return !IsWindow(box) && IsWindowEnabled(top); });
    Check(IsWindowEnabled(top) && Join(ComboItems(list)) == profiles,
          "closing it enables the main window; no profile was added");
  }

  // A new profile through the new-device dialog, typed: Alt+A, the name,
  // Enter. The new profile is the one selected, and the next edit is its.
  HWND add = nullptr;
  const std::string earlier = Shown(list);
  const std::string earlierBaud = StoredValue(kScaleKey + earlier, "BaudRate");
  PressKey(top, 'a', true);
  Await([&] { return (add = FindWindowA(nullptr, "New Device")) != nullptr; });
  Check(add != nullptr, "Alt+A opens \"New Device\"");
  if (add) {
    // Typed keys go where the focus is: into the name field once the dialog
    // is shown in front with the focus there.
    HWND field = Control(add, "txtDevName");
    Await([&] { return IsWindowVisible(add) != FALSE; }, 3000);
    ToFront(add);
    Await(
        [&] {
          GUITHREADINFO gui{};
          gui.cbSize = sizeof(gui);
          return GetForegroundWindow() == add && GetGUIThreadInfo(toolThreadId, &gui) &&
                 gui.hwndFocus == field;
        },
        3000);
    for (char c : std::string("Wine Scale")) {
      const std::size_t had = Text(field).size();
      TypeText(std::string(1, c));
      Await([&] { return Text(field).size() > had; }, 2000);
    }
    Await([&] { return Text(Control(add, "txtDevName")) == "wine scale"; }, 3000);
    Type({}, VK_RETURN);
    std::vector<std::string> now;
    Await([&] {
      now = ComboItems(list);
      return IndexOf(now, "wine scale") >= 0 && Shown(list) == "wine scale";
    });
    Check(IndexOf(now, "wine scale") >= 0,
          "the list shows the new profile in small letters [" + Join(now) + "]");
    Check(Shown(list) == "wine scale" && Text(Control(top, "lblProgID")) == "QLBalanceSvc.clsQLSCL",
          "the new profile is the one selected [" + Shown(list) + "]");
    Check(StoredValue(kScaleKey + "wine scale", "ModelNumber") == "RXT-41" &&
              StoredValue("SOFTWARE\\OLEforRetail\\ServiceInfo\\Quarlon", "LogFile") ==
                  "c:\\OposAdmin.log",
          "the new profile and the provider entry are in the registry");
    ChooseLastByInput(top, Control(top, "lstBaudRate"));
    Check(StoredValue(kScaleKey + "wine scale", "BaudRate") == "19200" &&
              StoredValue(kScaleKey + earlier, "BaudRate") == earlierBaud,
          "19200 chosen after Add is stored in the new profile, " + earlier + " keeps " +
              earlierBaud + " [" + StoredValue(kScaleKey + "wine scale", "BaudRate") + "; " +
              StoredValue(kScaleKey + earlier, "BaudRate") + "]");
  }

  // The log file dialog keeps the main window disabled while it is open.
  HWND logDialog = nullptr;
  PostAndWait(top, Control(top, "btnSetLogFile"), BM_CLICK, 0, 0,
              [&] { return (logDialog = FindWindowA(nullptr, "Log File")) != nullptr; });
  Check(logDialog != nullptr && !IsWindowEnabled(top),
        "Set Log File opens \"Log File\" with the main window disabled");
  if (logDialog) {
    Check(Text(Control(logDialog, "txtLogFile")) == "c:\\OposAdmin.log",
          "the dialog starts from the shown path");
    const std::vector<std::string> problems = LayoutProblems(logDialog);
    Check(problems.empty(), "\"Log File\" reads well [" + Join(problems) + "]");
    SendMessageA(Control(logDialog, "txtLogFile"), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>("c:\\logs\\scale.log"));
    ScreenShot("1b-log-file");
    PostAndWait(top, Control(logDialog, "btnOk"), BM_CLICK, 0, 0,
                [&] { return IsWindowEnabled(top) != FALSE; });
    Check(IsWindowEnabled(top) && Text(Control(top, "lblLogFile")) == "c:\\logs\\scale.log" &&
              StoredValue("SOFTWARE\\OLEforRetail\\ServiceInfo\\Quarlon", "LogFile") ==
                  "c:\\logs\\scale.log",
          "OK stores and shows the new path and enables the main window");
  }

  // Removing the new profile, answering Yes.
  std::vector<std::string> before = ComboItems(list);
  if (int at = IndexOf(before, "wine scale"); at >= 0) {
    HWND combo = list;
    Send(combo, CB_SETCURSEL, static_cast<WPARAM>(at));
    Send(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
         reinterpret_cast<LPARAM>(combo));
    HWND ask = nullptr;
    PostAndWait(top, Control(top, "btnRemove"), BM_CLICK, 0, 0,
                [&] { return (ask = FindWindowA(nullptr, "Delete Device Instance")) != nullptr; });
    Check(ask != nullptr, "Remove asks \"Delete Device Instance\"");
    Check(OwnedBy(ask, top), "the question belongs to the main window and disables it");
    if (ask)
      PostAndWait(top, GetDlgItem(ask, IDYES), BM_CLICK, 0, 0,
                  [&] { return Join(ComboItems(list)) == profiles; });
    Check(Join(ComboItems(list)) == profiles &&
              StoredValue(kScaleKey + "wine scale", "ModelNumber") == "<missing>",
          "Yes deletes the profile [" + Join(ComboItems(list)) + "]");
  }

  // The raw test starts from the selected profile's port and settings.
  Choose(top, "lstProfiles", IndexOf(ComboItems(list), shown.empty() ? "" : shown[0]));
  std::string profileSettings, testSettings;
  // The editor also marks a port the machine lacks; the raw test lists ports only.
  for (const char* setting : {"lstSerialPort", "lstBaudRate", "lstDataBits", "lstParity"}) {
    std::string value = Shown(Control(top, setting));
    if (EndsWith(value, " (not present)")) value.resize(value.size() - 14);
    profileSettings += value + " ";
  }
  ShowPage(top, 1);
  for (const char* setting : {"lstScaleTestSerialPort", "lstScaleTestBaudRate",
                              "lstScaleTestDataBits", "lstScaleTestParity"})
    testSettings += Shown(Control(top, setting)) + " ";
  Check(testSettings == profileSettings,
        "Scale Test starts with the profile's port and settings [" + testSettings + "]");
  bool chosen = Choose(top, "lstScaleTestSerialPort", com - 1) &&
                Choose(top, "lstScaleTestBaudRate", 3) &&     // 9600
                Choose(top, "lstScaleTestDataBits", 1) &&     // 8
                Choose(top, "lstScaleTestParity", 0) &&       // None
                Choose(top, "lstScaleTestScaleFunction", 0);  // Request weight
  Check(chosen, "port, settings and \"Request weight\" selected");
  HWND send = Control(top, "cmdScaleTestSend");
  Send(send, BM_CLICK);  // returns when the exchange is over
  // The first line names the port and settings the reply came through.
  const std::string from = "From COM" + std::to_string(com) + " at 9600,n,8,1:\r\n";
  std::string reply = Text(Control(top, "lblScaleTestScaleResponse"));
  Check(reply.rfind(from, 0) == 0, "the reply names its port and settings [" + reply + "]");
  if (reply.rfind(from, 0) == 0) reply.erase(0, from.size());
  Check(reply.rfind("<LF>", 0) == 0 && reply.size() > 13 &&
            reply.compare(reply.size() - 9, 9, "<CR><ETX>") == 0,
        "reply label shows <LF>...<CR><ETX> [" + reply + "]");
  Check(IsWindowEnabled(send) != FALSE, "Send is enabled again");
  GUITHREADINFO gui{};
  gui.cbSize = sizeof(gui);
  Check(GetGUIThreadInfo(toolThread, &gui) && gui.hwndFocus == send,
        "Send has the keyboard focus again");
  ScreenShot("2-scale-test");
  // The response copied through its context menu: a right click, then C.
  {
    EmptyTheClipboard();
    HWND label = Control(top, "lblScaleTestScaleResponse");
    ToFront(top);
    HWND menu = nullptr;
    ClickUntil(label, true, [&] {
      menu = FindWindowA("#32768", nullptr);
      return menu && IsWindowVisible(menu);
    });
    Check(menu && IsWindowVisible(menu), "a right click on the response opens a menu");
    ScreenShot("2b-copy-menu");
    const DWORD sequence = GetClipboardSequenceNumber();
    Type({}, 'C');
    Await([&] { return ClipboardChangedSince(sequence); }, 3000);
    Await([&] { return ClipboardText() == Text(label); }, 3000);
    Check(ClipboardText() == Text(label),
          "its Copy takes the response with its port [" + ClipboardText() + "]");
  }

  // A silent scale: the reply label says that nothing came in time.
  Check(Sim("once silent") == "ok", "the scale will not answer the next command");
  Send(send, BM_CLICK);
  reply = Text(Control(top, "lblScaleTestScaleResponse"));
  Check(reply == from + "No reply came from the scale within 1000 ms.",
        "a silent scale: the label says no reply came [" + reply + "]");

  // A port that is not there: the box names the call and the system's reason.
  Check(Choose(top, "lstScaleTestSerialPort", 8), "COM9 (linked to nothing) selected");
  HWND box = nullptr;
  PostAndWait(top, send, BM_CLICK, 0, 0,
              [&] { return (box = FindBox("Communications Error")) != nullptr; });
  const std::string text = BoxText(box);
  Check(OwnedBy(box, top) && StartsWith(text, "QL_OpenSerialPort failed to open COM: 9 ") &&
            text.find("COM9") != std::string::npos,
        "an absent port: the box gives the system's reason [" + text + "]");
  if (box) Dismiss(top, box);
  reply = Text(Control(top, "lblScaleTestScaleResponse"));
  Check(reply == "From COM9 at 9600,n,8,1:\r\nNothing was sent: the port could not be opened.",
        "after a good reply, a port that fails shows its own port and no reply [" + reply + "]");
  ScreenShot("2a-scale-test-no-port");
  Choose(top, "lstScaleTestSerialPort", com - 1);
}

// The profile the device pages open, chosen on "Scale Profile".
bool SelectProfile(HWND top, const std::string& name) {
  ShowPage(top, 0);
  return Choose(top, "lstProfiles", IndexOf(ComboItems(Control(top, "lstProfiles")), name));
}

// Opened, claimed and enabled, with a read waiting for ever on a scale in
// motion: the read time-out list is left on OPOS_FOREVER.
void StartEndlessRead(HWND top, const std::string& device) {
  Check(SelectProfile(top, device), "profile " + device + " selected again");
  ShowPage(top, 2);
  HWND openResult = Control(top, "lblOpenResult");
  HWND claimed = Control(top, "lblClaimed");
  HWND enabled = Control(top, "chkDeviceEnabled");
  ClickAndAwait(top, "cmdOpen", [&] { return Text(openResult) == "OPOS_SUCCESS"; });
  ClickAndAwait(top, "cmdClaimDevice", [&] { return Text(claimed) == "TRUE"; });
  ClickAndAwait(top, "chkDeviceEnabled", [&] { return Checked(enabled); });
  Check(StartsWith(Status(top), "Opened: YES | Claimed: YES | Enabled: YES"),
        "opened, claimed and enabled again [" + Status(top) + "]");
  ShowPage(top, 3);
  Choose(top, "lstReadWeightTimeout", 0);  // OPOS_FOREVER
  Check(Sim("motion on") == "ok", "the scale is in motion");
  HWND read = Control(top, "cmdReadWeight");
  PostMessageA(read, BM_CLICK, 0, 0);
  Await([&] { return !IsWindowEnabled(read); });
  Check(!IsWindowEnabled(read) && !Await([&] { return IsWindowEnabled(read); }, 1000),
        "ReadWeight with OPOS_FOREVER still waits after a second");
  Check(StartsWith(Status(top),
                   "Opened: YES | Claimed: YES | Enabled: YES | Reading... | "
                   "Esc or Close (Alt+L) ends the wait") &&
            !IsWindowEnabled(Control(top, "cmdGetTransaction")) &&
            !IsWindowEnabled(Control(top, "chkLatch")) && IsWindowEnabled(Control(top, "cmdClose")),
        "the pages say that a read waits and that Close ends it; only Close is available [" +
            Status(top) + "]");
  ScreenShot("4b-reading");
}

// "Close" while the read waits: the control object closes the service
// object from inside its own call, the wait ends, the pages say closed.
void CloseButtonDuringRead(HWND top, const std::string& device) {
  StartEndlessRead(top, device);
  HWND read = Control(top, "cmdReadWeight");
  PostMessageA(Control(top, "cmdClose"), BM_CLICK, 0, 0);
  Await([&] { return IsWindowEnabled(read) && StartsWith(Status(top), "Opened: NO"); }, 10000);
  HWND box = nullptr;
  Await([&] { return (box = ToolBox()) != nullptr; }, 2000);
  Check(box == nullptr, "no box after Close [" + BoxText(box) + "]");
  if (box) Dismiss(top, box);
  Check(IsWindowEnabled(read) && StartsWith(Status(top), "Opened: NO | Claimed: NO | Enabled: NO"),
        "Close during the read ends it and closes the device [" + Status(top) + "]");
  Check(Sim("motion off") == "ok", "the scale settles");
}

// The window's close box while a read waits for ever on a scale in motion:
// the device is closed, which ends the wait, and then the window; the
// program ends on its own. Returns how the wait for its end went.
DWORD CloseBoxDuringRead(HWND top, const std::string& device) {
  StartEndlessRead(top, device);
  PostMessageA(top, WM_CLOSE, 0, 0);
  // The read ends with the close: no box, neither the service object's
  // about the closed port nor the page's read error.
  HWND box = nullptr;
  Await([&] { return (box = ToolBox()) != nullptr; }, 3000);
  Check(box == nullptr, "no box after the close [" + BoxText(box) + "]");
  if (box) Dismiss(top, box);
  const DWORD waited = WaitForSingleObject(toolProcess, 20000);
  DWORD code = 999;
  GetExitCodeProcess(toolProcess, &code);
  std::string left;
  if (waited != WAIT_OBJECT_0) {
    left = "; still open [" + Status(top) + "; box: " + BoxText(ToolBox()) + "]";
    ScreenShot("7-not-closed");
  }
  Check(
      waited == WAIT_OBJECT_0 && code == 0,
      "the close box ends the read and then the program, exit code " + std::to_string(code) + left);
  return waited;
}

constexpr const char* kNoPortProfile = "noport";
constexpr UINT kMnuFileSaveReport = 103;
constexpr const char* kReportPath = "C:\\qlbalance-report.txt";

// The lines of a text file, without their line ends.
std::vector<std::string> FileLines(const char* path) {
  std::vector<std::string> lines;
  FILE* f = std::fopen(path, "rb");
  if (!f) return lines;
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    std::string text = line;
    text.erase(text.find_last_not_of("\r\n") + 1);
    lines.push_back(text);
  }
  std::fclose(f);
  return lines;
}

// The first line that holds every one of parts, in that order; "" if none.
std::string LineWith(const std::vector<std::string>& lines, std::vector<std::string> parts) {
  for (const std::string& line : lines) {
    std::size_t at = 0;
    bool all = true;
    for (const std::string& part : parts) {
      at = line.find(part, at);
      if (at == std::string::npos) {
        all = false;
        break;
      }
      at += part.size();
    }
    if (all) return line;
  }
  return "";
}

bool IsTime(const std::string& text) {
  return text.size() == 8 && text[2] == ':' && text[5] == ':' &&
         std::all_of(text.begin(), text.end(), [](char c) { return c == ':' || std::isdigit(c); });
}

// File > "Save test report...", typed (Alt+F, S): the dialog offers a name
// with the profile under test and the time; the report, line by line: the
// verdict, the machine, Windows, the tool's width, the service and control
// objects, each profile the session opened (two here) with its values, and
// every call, the raw test's exchanges and the Closes among them.
void SaveReportSteps(HWND top, const std::string& device, bool builtIn, bool rawTested) {
  DeleteFileA(kReportPath);
  ToFront(top);
  Type({VK_MENU}, 'F');
  Type({}, 'S');
  HWND dialog = nullptr;
  Await([&] { return (dialog = FindWindowA("#32770", "Save test report")) != nullptr; });
  Check(OwnedBy(dialog, top), "File > Save test report... asks for a file, over the main window");
  if (!dialog) return;
  const std::string offered = Text(GetDlgItem(dialog, 0x47c));
  const std::string stem = "QLBalanceTool report " + Shown(Control(top, "lstProfiles")) + " ";
  Check(StartsWith(offered, stem) && EndsWith(offered, ".txt") &&
            offered.size() == stem.size() + 15 + 4,
        "the name offered carries the profile under test and the time [" + offered + "]");
  SetDlgItemTextA(dialog, 0x47c, kReportPath);  // the file name field
  ToFront(dialog);
  Type({}, VK_RETURN);
  Await([&] { return !IsWindow(dialog) && IsWindowEnabled(top); });
  NoBox(top, "saving the report");
  const std::vector<std::string> lines = FileLines(kReportPath);
  const std::string co = Text(Control(top, "lblCODescription"));
  const std::string bits = std::to_string(sizeof(void*) * 8) + "-bit";
  std::size_t at = 0;
  auto next = [&]() -> std::string { return at < lines.size() ? lines[at++] : "<end of file>"; };
  auto line = [&](bool ok, const std::string& what, const std::string& text) {
    Check(ok, "report line " + std::to_string(at) + ", " + what + " [" + text + "]");
  };
  std::string l = next();
  line(l == "QLBalanceTool test report", "the title", l);
  l = next();
  line(l.empty(), "blank", l);
  l = next();
  const std::size_t passedAt = l.find("; passed: ");
  const std::string passedList =
      passedAt == std::string::npos ? "" : ", " + l.substr(passedAt + 10) + ",";
  line(StartsWith(l, "Verdict: ") && l.find(" calls failed: ") != std::string::npos &&
           l.find("ReadWeight (OPOS_E_FAILURE)") != std::string::npos &&
           l.find("ClaimDevice (") != std::string::npos &&
           passedList.find(", Open,") != std::string::npos,
       "the verdict names what failed and what passed", l);
  l = next();
  line(StartsWith(l, "Machine: ") && l.size() > 9, "the machine", l);
  l = next();
  line(StartsWith(l, "Windows: Windows ") && l.find(", 64-bit (Wine ") != std::string::npos,
       "Windows, its width and Wine", l);
  l = next();
  line(StartsWith(l, "Date: ") && IsTime(l.substr(l.size() - 8)), "the date", l);
  l = next();
  line(l == "QLBalanceTool version: 2.0.0 (" + bits + ")", "the tool's version and width", l);
  l = next();
  line(l == "Program width: " + bits + ": the " + bits + " registry view and control object",
       "the registry view and control object tested", l);
  l = next();
  line(StartsWith(l, "Service object: QLBalanceSvc"), "the service object", l);
  l = next();
  line(l == "Service object version: 1006000", "its version", l);
  l = next();
  line(l == "Control object: " + co + (builtIn ? " (built-in)" : " (OPOS.Scale)"),
       "the control object", l);
  l = next();
  line(StartsWith(l, "Control object version: ") && l.size() > 24, "its version", l);
  const char* values[] = {"SerialPort",
                          "BaudRate",
                          "DataBits",
                          "Parity",
                          "ModelNumber",
                          "Initial_WeightUnits",
                          "Initial_MaximumWeight",
                          "Initial_MaxDisplayTextChars",
                          "Initial_CapDisplay",
                          "Initial_CapDisplayText",
                          "Initial_CapPriceCalculating",
                          "Initial_CapTareWeight",
                          "Initial_CapZeroScale"};
  std::vector<std::string> profiles;
  while (at < lines.size() && StartsWith(lines[at], "Profile: ")) {
    l = next();
    const std::size_t open = l.find(" (values at Open, ");
    line(open != std::string::npos && EndsWith(l, ")") && IsTime(l.substr(l.size() - 9, 8)),
         "a profile the session opened, with the time", l);
    if (open != std::string::npos) profiles.push_back(l.substr(9, open - 9));
    for (const char* value : values) {
      l = next();
      line(StartsWith(l, std::string("  ") + value + ": "), std::string("its ") + value, l);
    }
  }
  Check(IndexOf(profiles, device) >= 0 && IndexOf(profiles, kNoPortProfile) >= 0,
        "the report has the values of both profiles the session opened [" + Join(profiles) + "]");
  l = next();
  line(l.empty(), "blank", l);
  l = next();
  line(l == "Device calls (time, call, arguments, result, extended code, shown):",
       "the calls' heading", l);
  std::vector<std::string> calls;
  while (at < lines.size()) {
    l = next();
    const std::size_t open = l.find('('), close = l.find(")  ");
    line(IsTime(l.substr(0, 8)) && l.compare(8, 2, "  ") == 0 && open != std::string::npos &&
             close != std::string::npos && close > open,
         "a call: time, call(arguments), result", l);
    calls.push_back(l.size() > 10 ? l.substr(10) : l);
  }
  const struct {
    std::vector<std::string> parts;
    const char* what;
  } expected[] = {
      {{"Open(" + device + ")  OPOS_SUCCESS  QL_NOERROR"}, "the Open"},
      {{"ClaimDevice(1 Sec)  OPOS_SUCCESS  QL_NOERROR  shown: TRUE"}, "the claim"},
      {{"DeviceEnabled =(True)  OPOS_SUCCESS"}, "enabling"},
      {{"ReadWeight(2 Sec)  OPOS_SUCCESS  QL_NOERROR  shown: 1250 (1.250 kg)"}, "the read"},
      {{"ReadWeight(0)  OPOS_E_FAILURE  QL_ESCAL_NOTSTABLE"}, "the failed read"},
      {{"Open(" + std::string(kNoPortProfile) + ")  OPOS_SUCCESS"}, "the second profile's Open"},
      {{"ClaimDevice(OPOS_FOREVER)  OPOS_E_CLOSED", "shown: ended by Close"},
       "the claim that Close ended"},
      {{"Close()  OPOS_SUCCESS"}, "a Close"},
      {{"ReadWeight(OPOS_FOREVER)  ", "shown: ended by Close"}, "a read that Esc ended"},
  };
  for (const auto& e : expected) {
    const std::string found = LineWith(calls, e.parts);
    Check(!found.empty(), std::string("the report has ") + e.what + " [" + found + "]");
  }
  if (rawTested) {
    for (const auto& e :
         {std::vector<std::string>{"Scale Test COM5(9600,n,8,1, W<CR>)  reply    shown: <LF>"},
          std::vector<std::string>{"Scale Test COM5(9600,n,8,1, W<CR>)  no reply  No reply came"},
          std::vector<std::string>{"Scale Test COM9(9600,n,8,1, W<CR>)  port not opened  "}}) {
      const std::string found = LineWith(calls, e);
      Check(!found.empty(), "the report has the raw exchange " + e[0] + " [" + found + "]");
    }
  }
  Check(lines.size() < 400, "the report is bounded [" + std::to_string(lines.size()) + " lines]");
}

// A profile set to UnifiedPOS 1.14 with the editor: StatusNotify, ticked by
// a click before enabling, brings the live weight to "Specific", which
// follows the scale; Close hides it again. The profile is set back to 1.6.
void LiveWeightSteps(HWND top, const std::string& device) {
  Check(SelectProfile(top, device), "profile " + device + " selected for the live weight");
  HWND upos = Control(top, "lstUposVersion");
  ChooseLastByInput(top, upos);
  Check(StoredValue(kScaleKey + device, "UposVersion") == "1.14" && Shown(upos) == "1.14",
        "UposVersion 1.14 chosen in the editor is stored [" + Shown(upos) + "]");
  ShowPage(top, 2);
  HWND openResult = Control(top, "lblOpenResult");
  HWND claimed = Control(top, "lblClaimed");
  ClickAndAwait(top, "cmdOpen", [&] { return Text(openResult) == "OPOS_SUCCESS"; });
  Choose(top, "lstClaimTimeout", 11);  // 1 Sec
  ClickAndAwait(top, "cmdClaimDevice", [&] { return Text(claimed) == "TRUE"; });
  Check(StartsWith(Status(top), "Opened: YES | Claimed: YES | Enabled: NO | RC: OPOS_SUCCESS"),
        "the 1.14 device opens and is claimed [" + Status(top) + "]");
  ShowPage(top, 3);
  HWND notify = Control(top, "chkStatusNotify");
  HWND live = Control(top, "lblLiveWeight");
  Check(notify && live && IsWindowVisible(notify) && IsWindowVisible(live) && !Checked(notify),
        "a device with CapStatusUpdate shows StatusNotify, not ticked, and the live weight");
  ToFront(top);
  ClickUntil(notify, false, [&] { return Checked(notify); });
  Check(Checked(notify) && Status(top).find("RC: OPOS_SUCCESS") != std::string::npos,
        "StatusNotify ticked by a click [" + Status(top) + "]");
  ShowPage(top, 2);
  HWND enabled = Control(top, "chkDeviceEnabled");
  ClickAndAwait(top, "chkDeviceEnabled", [&] { return Checked(enabled); });
  Check(Checked(enabled), "DeviceEnabled ticked [" + Status(top) + "]");
  ShowPage(top, 3);
  Check(Sim("weight 1.750") == "ok", "the scale now weighs 1.750");
  Await([&] { return Text(live) == "stable weight 1.750 kg"; });
  Check(Text(live) == "stable weight 1.750 kg",
        "the live weight shows the scale's weight [" + Text(live) + "]");
  ScreenShot("4d-live-weight");
  Check(Sim("motion on") == "ok", "the scale is in motion");
  Await([&] { return Text(live) == "unstable"; });
  Check(Text(live) == "unstable", "the live weight says unstable [" + Text(live) + "]");
  Check(Sim("motion off") == "ok", "the scale settles");
  Await([&] { return Text(live) == "stable weight 1.750 kg"; });
  Check(Text(live) == "stable weight 1.750 kg", "and stable again [" + Text(live) + "]");
  ShowPage(top, 2);
  HWND deviceName = Control(top, "lblDeviceName");
  ClickAndAwait(top, "cmdClose", [&] { return Text(deviceName).empty(); });
  ShowPage(top, 3);
  Check(!IsWindowVisible(notify) && !IsWindowVisible(live) && Text(live).empty(),
        "Close hides StatusNotify and clears the live weight [" + Text(live) + "]");
  ShowPage(top, 0);
  Choose(top, "lstUposVersion", 0);
  Check(StoredValue(kScaleKey + device, "UposVersion") == "1.6",
        "UposVersion 1.6 stored again [" + Shown(upos) + "]");
}

// A profile on COM9, which the prefix links to nothing, written as the
// tool's Add would leave it with 8N1 chosen.
bool WriteNoPortProfile() {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kScaleKey + kNoPortProfile).c_str(), 0, nullptr, 0,
                      KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const char* values[][2] = {{"", "QLBalanceSvc.clsQLSCL"},
                             {"SerialPort", "COM9"},
                             {"BaudRate", "9600"},
                             {"DataBits", "8"},
                             {"Parity", "None"},
                             {"ModelNumber", "RXT-41"},
                             {"Initial_MaximumWeight", "30000"},
                             {"Initial_MaxDisplayTextChars", "16"}};
  bool written = true;
  for (const auto& v : values)
    written = written && RegSetValueExA(key, v[0], 0, REG_SZ, reinterpret_cast<const BYTE*>(v[1]),
                                        static_cast<DWORD>(std::strlen(v[1]) + 1)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

// Opened on the absent port, then ClaimDevice with OPOS_FOREVER: the claim
// waits for the port, quietly, for as long as it takes.
void StartEndlessClaim(HWND top, bool immediateFirst) {
  if (IndexOf(ComboItems(Control(top, "lstProfiles")), kNoPortProfile) < 0) {
    Check(WriteNoPortProfile(), "a profile on the absent port COM9 is written");
    Send(top, WM_COMMAND, kMnuRefreshDeviceNames);
  }
  Check(SelectProfile(top, kNoPortProfile), "profile noport (COM9, no port) selected");
  ShowPage(top, 2);
  HWND openResult = Control(top, "lblOpenResult");
  ClickAndAwait(top, "cmdOpen", [&] { return Text(openResult) == "OPOS_SUCCESS"; });
  Check(StartsWith(Status(top), "Opened: YES | Claimed: NO"),
        "noport opens [" + Text(openResult) + "; " + Status(top) + "]");
  if (immediateFirst) {
    // The service object's box about the port belongs to the main window,
    // which it keeps disabled, and hands the activation back to it.
    Choose(top, "lstClaimTimeout", 1);  // 0 (immediate)
    PostMessageA(Control(top, "cmdClaimDevice"), BM_CLICK, 0, 0);
    HWND portBox = nullptr;
    Await([&] { return (portBox = ToolBox()) != nullptr; });
    Check(OwnedBy(portBox, top),
          "ClaimDevice(0) on the absent port: the service object's box belongs to the main "
          "window [" +
              BoxText(portBox) + "]");
    ScreenShot("3c-port-box");
    if (portBox) Dismiss(top, portBox);
    // Then the tool says why the claim was refused.
    HWND refusal = nullptr;
    Await([&] { return (refusal = ToolBox()) != nullptr && refusal != portBox; }, 3000);
    Check(BoxText(refusal).find("ClaimDevice(0) failed: ") != std::string::npos,
          "the refused claim says why [" + BoxText(refusal) + "]");
    if (refusal) Dismiss(top, refusal);
    Await([&] { return ToolActiveWindow() == top; }, 3000);
    Check(ToolActiveWindow() == top, "after the box the main window is active again");
  }
  Choose(top, "lstClaimTimeout", 0);  // OPOS_FOREVER
  PostMessageA(Control(top, "cmdClaimDevice"), BM_CLICK, 0, 0);
  HWND box = nullptr;
  Await([&] { return (box = ToolBox()) != nullptr; }, 2000);
  Check(
      box == nullptr && StartsWith(Status(top), "Opened: YES | Claimed: NO"),
      "ClaimDevice(OPOS_FOREVER) on the absent port still waits after two seconds, with no box [" +
          BoxText(box) + "; " + Status(top) + "]");
  if (box) Dismiss(top, box);
  Check(Status(top) ==
                "Opened: YES | Claimed: NO | Enabled: NO | Claiming... | Esc or Close (Alt+L) "
                "ends the wait" &&
            !IsWindowEnabled(Control(top, "cmdOpen")) &&
            !IsWindowEnabled(Control(top, "cmdClaimDevice")) &&
            IsWindowEnabled(Control(top, "cmdClose")),
        "the pages say that a claim waits and that Close ends it; only Close is available [" +
            Status(top) + "]");
  ScreenShot("3b-claim-waiting");
}

// Close during the waiting claim closes the device and ends the claim: the
// pages say closed, no box comes, and the next Open is taken, which it
// would not be while the claim was still under way.
void EndWaitingClaimWithClose(HWND top) {
  PostMessageA(Control(top, "cmdClose"), BM_CLICK, 0, 0);
  Await([&] { return StartsWith(Status(top), "Opened: NO"); }, 10000);
  HWND box = nullptr;
  Await([&] { return (box = ToolBox()) != nullptr; }, 2000);
  Check(box == nullptr, "no box after Close during the claim [" + BoxText(box) + "]");
  if (box) Dismiss(top, box);
  Check(StartsWith(Status(top), "Opened: NO | Claimed: NO | Enabled: NO"),
        "Close during the claim closes the device [" + Status(top) + "]");
  HWND openResult = Control(top, "lblOpenResult");
  ClickAndAwait(top, "cmdOpen", [&] { return StartsWith(Status(top), "Opened: YES"); });
  Check(StartsWith(Status(top), "Opened: YES | Claimed: NO") && Text(openResult) == "OPOS_SUCCESS",
        "the claim has ended: Open is taken again [" + Status(top) + "]");
  HWND deviceName = Control(top, "lblDeviceName");
  ClickAndAwait(top, "cmdClose", [&] { return Text(deviceName).empty(); });
  Check(StartsWith(Status(top), "Opened: NO"), "and closed again [" + Status(top) + "]");
}

// Esc and Alt+L, typed, end a claim (on the absent port) and a read (of a
// scale in motion) that wait for ever, whichever page is shown: the device
// is closed and no box comes.
void EndWaitKeySteps(HWND top, const std::string& device) {
  const char* pageNames[] = {"Scale Profile", "Scale Test", "Common", "Specific", "Advanced"};
  bool shot = false;
  for (bool read : {false, true}) {
    Check(SelectProfile(top, read ? device : kNoPortProfile),
          std::string("profile ") + (read ? device : kNoPortProfile) + " selected");
    if (read) Check(Sim("motion on") == "ok", "the scale is in motion");
    for (int page = 0; page < 5; ++page) {
      for (bool esc : {true, false}) {
        const std::string what = std::string(esc ? "Esc" : "Alt+L") + " during a " +
                                 (read ? "read" : "claim") + " on \"" + pageNames[page] + "\"";
        ShowPage(top, 2);
        ClickAndAwait(top, "cmdOpen", [&] { return StartsWith(Status(top), "Opened: YES"); });
        HWND wait = nullptr;
        if (read) {
          Choose(top, "lstClaimTimeout", 11);  // 1 Sec
          HWND claimed = Control(top, "lblClaimed");
          ClickAndAwait(top, "cmdClaimDevice", [&] { return Text(claimed) == "TRUE"; });
          HWND enabled = Control(top, "chkDeviceEnabled");
          ClickAndAwait(top, "chkDeviceEnabled", [&] { return Checked(enabled); });
          ShowPage(top, 3);
          Choose(top, "lstReadWeightTimeout", 0);  // OPOS_FOREVER
          wait = Control(top, "cmdReadWeight");
        } else {
          Choose(top, "lstClaimTimeout", 0);  // OPOS_FOREVER
          wait = Control(top, "cmdClaimDevice");
        }
        // Started from the keyboard, as the caption's underlined letter says.
        PressKey(top, read ? 'w' : 'c', true);
        const std::string waiting = read ? "Reading..." : "Claiming...";
        Await([&] { return Status(top).find(waiting) != std::string::npos; }, 5000);
        Check(Status(top).find(waiting) != std::string::npos,
              std::string(read ? "Alt+W" : "Alt+C") + " starts " + waiting + " [" + Status(top) +
                  "]");
        ShowPage(top, page);
        const bool waited = Status(top).find(waiting) != std::string::npos;
        if (!shot && page == 3) {
          ScreenShot(read ? "4c-read-waiting-keys" : "3e-claim-waiting-keys");
        }
        if (esc) {
          PressKey(top, VK_ESCAPE, false);
        } else {
          PressKey(top, 'l', true);
        }
        Await([&] { return StartsWith(Status(top), "Opened: NO"); }, 10000);
        HWND box = nullptr;
        Await([&] { return (box = ToolBox()) != nullptr; }, 500);
        Check(waited && StartsWith(Status(top), "Opened: NO | Claimed: NO | Enabled: NO") &&
                  box == nullptr && IsWindowEnabled(wait),
              what + " ends it and closes the device [" + Status(top) + "; " + BoxText(box) + "]");
        if (box) Dismiss(top, box);
      }
      if (page == 3) shot = true;
    }
    shot = false;
    if (read) Check(Sim("motion off") == "ok", "the scale settles");
  }
  // Outside a wait, Esc closes nothing.
  ShowPage(top, 2);
  ClickAndAwait(top, "cmdOpen", [&] { return StartsWith(Status(top), "Opened: YES"); });
  PressKey(top, VK_ESCAPE, false);
  Check(!Await([&] { return !StartsWith(Status(top), "Opened: YES"); }, 1000),
        "with nothing waiting, Esc leaves the device open [" + Status(top) + "]");
  HWND deviceName = Control(top, "lblDeviceName");
  ClickAndAwait(top, "cmdClose", [&] { return Text(deviceName).empty(); });
}

// An adapter plugged in while the tool runs: the raw test offers its port
// when its page is shown again, and on File > Refresh Device Names (typed:
// Alt+F, R) while the page is shown.
void AdapterSteps(HWND top, int presentCom) {
  const std::string first = "COM" + std::to_string(presentCom) + " (present)";
  const std::string second = "COM" + std::to_string(presentCom + 2) + " (present)";
  HWND ports = Control(top, "lstScaleTestSerialPort");
  ShowPage(top, 1);
  Check(IndexOf(ComboItems(ports), first) < 0,
        "before the adapter, the raw test does not offer " + first);
  ShowPage(top, 0);
  Check(ListPresentPort(presentCom), "an adapter appears: COM" + std::to_string(presentCom));
  ShowPage(top, 1);
  Check(IndexOf(ComboItems(ports), first) >= 10,
        "the raw test's page shown again offers " + first + " [" + Join(ComboItems(ports)) + "]");
  Check(ListPresentPort(presentCom + 2),
        "a second adapter appears: COM" + std::to_string(presentCom + 2));
  ToFront(top);
  Type({VK_MENU}, 'F');
  Type({}, 'R');
  Await([&] { return IndexOf(ComboItems(ports), second) >= 0; }, 5000);
  Check(IndexOf(ComboItems(ports), second) >= 10, "File > Refresh Device Names, typed, offers " +
                                                      second + " [" + Join(ComboItems(ports)) +
                                                      "]");
  ScreenShot("2c-adapter-offered");
}

// One edit, as an installer makes it on the Scale Profile page.
void EditSteps(HWND top, const std::string& profile, const std::string& baud) {
  const int at = IndexOf(ComboItems(Control(top, "lstProfiles")), profile);
  Check(at >= 0 && Choose(top, "lstProfiles", at), "the list shows the profile " + profile);
  const int rate = IndexOf(ComboItems(Control(top, "lstBaudRate")), baud);
  Check(rate >= 0 && Choose(top, "lstBaudRate", rate), "the baud rate list offers " + baud);
  const std::string stored = StoredValue(kScaleKey + profile, "BaudRate");
  Check(stored == baud, "choosing " + baud + " stores it in this width's view [" + stored + "]");
}

}  // namespace

int main(int argc, char** argv) {
  std::string tool, profiles, device, control = "standard", edit, baud;
  int com = 5, presentCom = 0;
  bool deviceOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      std::printf(
          "usage: admin_ui_driver --tool PATH [--com N] [--profiles a,b]\n"
          "                       [--device NAME --control standard|builtin] [--device-only]\n"
          "                       [--present-com P]\n"
          "       admin_ui_driver --tool PATH --edit NAME --baud RATE\n");
      return 0;
    }
    if (a == "--tool" && i + 1 < argc)
      tool = argv[++i];
    else if (a == "--com" && i + 1 < argc)
      com = std::atoi(argv[++i]);
    else if (a == "--profiles" && i + 1 < argc)
      profiles = argv[++i];
    else if (a == "--device" && i + 1 < argc)
      device = argv[++i];
    else if (a == "--control" && i + 1 < argc)
      control = argv[++i];
    else if (a == "--device-only")
      deviceOnly = true;
    else if (a == "--present-com" && i + 1 < argc)
      presentCom = std::atoi(argv[++i]);
    else if (a == "--edit" && i + 1 < argc)
      edit = argv[++i];
    else if (a == "--baud" && i + 1 < argc)
      baud = argv[++i];
  }
  // A Unix path reaches Wine's programs through its Z: drive.
  if (!tool.empty() && tool[0] == '/') {
    for (char& c : tool)
      if (c == '/') c = '\\';
    tool = "Z:" + tool;
  }
  if (tool.empty() || com < 1 || com > 10 || (control != "standard" && control != "builtin") ||
      (deviceOnly && device.empty()) || edit.empty() != baud.empty() ||
      (presentCom != 0 && (presentCom < 11 || presentCom > 256))) {
    std::printf(
        "admin_ui_driver: --tool is required, --com 1 to 10, --control standard or builtin, "
        "--device-only with --device, --edit with --baud, --present-com 11 to 256\n"
        "0 passed, 1 failed\n");
    return 2;
  }
  Check(FileVersion(tool) == "2.0.0", "version resource says 2.0.0 (" + FileVersion(tool) + ")");

  const std::vector<std::string> seeded = ProfileStore();

  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  std::string cmd = "\"" + tool + "\"";
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    Check(false, "QLBalanceTool starts");
    std::printf("%d passed, %d failed\n", passed, failed);
    return 1;
  }
  toolPid = pi.dwProcessId;
  toolThreadId = pi.dwThreadId;
  toolProcess = pi.hProcess;
  HWND top = WaitForWindow(pi.hProcess, pi.dwProcessId, kCaption.c_str());
  Check(top != nullptr,
        "main window found by its caption (after " + std::to_string(winEvents) + " window events)");
  if (!top) {
    TerminateProcess(pi.hProcess, 3);
    std::printf("%d passed, %d failed\n", passed, failed);
    return 1;
  }

  if (!edit.empty()) {
    EditSteps(top, edit, baud);
    PostMessageA(top, WM_CLOSE, 0, 0);
    const DWORD waited = WaitForSingleObject(pi.hProcess, 20000);
    Check(waited == WAIT_OBJECT_0, "the tool closes");
    if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 4);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
  }

  HWND list = Control(top, "lstProfiles");
  std::vector<std::string> shown = ComboItems(list);
  Check(Join(shown) == profiles, "profile list shows the stored profiles [" + Join(shown) + "]");
  Check(Text(Control(top, "lblProgID")) == "QLBalanceSvc.clsQLSCL",
        "details of the first profile are shown");
  Check(IsWindowEnabled(Control(top, "btnRemove")) != FALSE, "Remove is enabled");
  ScreenShot("1-scale-profile");
  {
    const std::vector<HWND> pages = Pages(top);
    Check(pages.size() == 5, "five pages [" + std::to_string(pages.size()) + "]");
    const char* names[] = {"Scale Profile", "Scale Test", "Common", "Specific", "Advanced"};
    for (std::size_t i = 0; i < pages.size() && i < 5; ++i) {
      const std::vector<std::string> problems = LayoutProblems(pages[i]);
      Check(problems.empty(),
            std::string("page \"") + names[i] + "\" reads well [" + Join(problems) + "]");
    }
    // A till's 800x600 screen shows the window whole, status bars included.
    const std::vector<std::string> clipped = ClippingProblems(top);
    RECT w{};
    GetWindowRect(top, &w);
    Check(clipped.empty(), "on the " + ScreenSize() + " screen nothing is cut off, the window " +
                               RectText(w) + " [" + Join(clipped) + "]");
  }

  if (!deviceOnly) ProfileAndScaleTestSteps(top, shown, profiles, seeded, com, pi.dwThreadId);
  // The adapter (the simulator as COM P) appears while the tool runs.
  if (presentCom > 0 && !deviceOnly) {
    AdapterSteps(top, presentCom);
  } else if (presentCom > 0) {
    Check(ListPresentPort(presentCom),
          "COM" + std::to_string(presentCom) + " listed among the machine's serial ports");
  }

  Check(
      Control(top, "sbrStatus(0)") && Control(top, "sbrStatus(1)") && Control(top, "sbrStatus(3)"),
      "status bars of the Common, Specific and Advanced pages exist");
  if (!device.empty()) {
    DeviceSteps(top, device, control == "builtin", presentCom);
    if (!deviceOnly) CloseButtonDuringRead(top, device);
    // Close ends a claim that waits for ever for a port that is not there.
    StartEndlessClaim(top, true);
    EndWaitingClaimWithClose(top);
    EndWaitKeySteps(top, device);
    SaveReportSteps(top, device, control == "builtin", !deviceOnly);
    LiveWeightSteps(top, device);
  } else {
    const char* pages[] = {"3-common", "4-specific", "5-advanced"};
    for (int i = 0; i < 3; ++i) {
      ShowPage(top, 2 + i);
      ScreenShot(pages[i]);
    }
  }

  HWND about = nullptr;
  if (!deviceOnly) {
    Send(top, WM_COMMAND, kMnuHelpAbout);
    about = FindWindowA(nullptr, "About QLBalanceTool");
    Check(about != nullptr, "Help > About shows \"About QLBalanceTool\"");
  }
  if (about) {
    Check(Text(Control(about, "lblVersion")) == "Version: 2.0.0", "About box says Version: 2.0.0");
    // It credits the control object that the device pages go through.
    const std::string comment = Text(Control(about, "lblComment"));
    const std::string hosted = Text(Control(top, "lblCODescription"));
    const bool builtInCredit = comment.find("ScaleControl") != std::string::npos;
    Check((!hosted.empty() && comment.find(hosted) != std::string::npos) ||
              (control == "builtin" && builtInCredit),
          "the About box credits the control object in use [" + hosted + "; " + comment + "]");
    Check(control == "builtin" || !builtInCredit,
          "the About box does not credit the built-in control object while the standard one is "
          "hosted");
    const std::vector<std::string> problems = LayoutProblems(about);
    Check(problems.empty(), "the About box reads well [" + Join(problems) + "]");
    ScreenShot("6-about");
    Send(Control(about, "cmdOK"), BM_CLICK);
    Check(!IsWindowVisible(about), "OK closes the About box");
  }
  ShowPage(top, 0);

  DWORD waited = WAIT_TIMEOUT;
  if (deviceOnly) {
    waited = CloseBoxDuringRead(top, device);
  } else {
    // File > Exit, found through the menu itself.
    UINT exitId = 101;
    if (HMENU menu = GetMenu(top)) {
      if (HMENU file = GetSubMenu(menu, 0)) {
        for (int i = 0; i < GetMenuItemCount(file); ++i) {
          char item[64] = {};
          GetMenuStringA(file, static_cast<UINT>(i), item, sizeof item, MF_BYPOSITION);
          if (std::string(item) == "E&xit") exitId = GetMenuItemID(file, i);
        }
      }
    }
    // While a claim waits for ever for its port: Exit closes the device,
    // which ends the claim, and then the window. The claim refused before
    // it is a failure no saved report holds: closing offers to save it.
    if (!device.empty()) StartEndlessClaim(top, true);
    PostMessageA(top, WM_COMMAND, exitId, 0);
    HWND box = nullptr;
    Await([&] { return (box = ToolBox()) != nullptr; }, 3000);
    if (device.empty()) {
      Check(box == nullptr, "no box after File > Exit [" + BoxText(box) + "]");
      if (box) Dismiss(top, box);
    } else {
      Check(OwnedBy(box, top) &&
                BoxText(box).find("The test report holds failures that have not been saved.") !=
                    std::string::npos,
            "File > Exit with an unsaved failure offers to save the report [" + BoxText(box) + "]");
      ScreenShot("8-unsaved-failures");
      if (box) {
        ToFront(box);
        Type({}, 'N');  // No: close without saving
      }
    }
    waited = WaitForSingleObject(pi.hProcess, 20000);
    DWORD code = 999;
    GetExitCodeProcess(pi.hProcess, &code);
    Check(waited == WAIT_OBJECT_0 && code == 0,
          std::string("File > Exit ends ") + (device.empty() ? "" : "the waiting claim and ") +
              "the program with exit code " + std::to_string(code));
  }
  if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 4);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
