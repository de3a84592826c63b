/*
 * Builds a hidden dialog from an in-memory template and, during WM_INITDIALOG, lays out the scale
 * panel's frame, picture, labels and two buttons in twips scaled to the screen's DPI. ShowModal
 * shows it centred and runs its own message loop until it is hidden. While that loop runs, the
 * thread's other windows are disabled. Clicks on Zero and Close, and closing the window, go to
 * onZero_ and onClose_, inside a hold taken from hold_. Control, SetCaption, Caption and
 * SetVisible reach the labels by Label. Without an interactive desktop no window is made, and
 * every method then does nothing.
 */
#include "service/com/InteractiveTestPanelWindow.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/Dialogs.h"

namespace ql::com {
namespace {

// Positions are in twips; the frame's offset is added to its controls.
struct ControlLayout {
  // The control's ID; LayoutOf uses it to find the colours for WM_CTLCOLORSTATIC.
  int id;
  const char* windowClass;
  const char* caption;
  int left, top, width, height;
  // Selects one of the four fonts that CreateControls makes.
  enum Font { Normal, Bold, Display, Capacity } font;
  COLORREF text;  // CLR_INVALID: the system's colour
  COLORREF back;  // CLR_INVALID: the dialog's background
  // Created without WS_VISIBLE; SetVisible shows it later.
  bool hidden;
};

// Added to every control's left and top; at 96 dpi, 240 twips is 16 pixels.
constexpr int kFrameLeft = 240, kFrameTop = 240;
// At 96 dpi the client area is MulDiv(6825, 96, 1440) = 455 by 195 pixels.
constexpr int kClientWidth = 6825, kClientHeight = 2925;
// Consecutive IDs from 100 up to kCapacity = 113, clear of IDCANCEL (2), which the dialog also
// receives.
enum : int {
  kFrame = 100,
  kImage,
  kQuarlon,
  kWeight,
  kWeightDisplay,
  kCenterZero,
  kOvercapacity,
  kUOM,
  kUndercapacity,
  kStable,
  kZero,
  kClose,
  kCAP,
  kCapacity
};
const COLORREF kDarkRed = RGB(192, 0, 0);

// Creation order matters: kCAP comes before kCapacity so its widening is known when the capacity
// box is placed. The frame and the picture are not listed, so they keep the default colours.
const ControlLayout kControls[] = {
    {kQuarlon, "STATIC", "QUARLON", 120, 240, 1410, 195, ControlLayout::Bold, RGB(0, 0, 255),
     CLR_INVALID, false},
    {kWeight, "STATIC", "WEIGHT", 2550, 600, 765, 195, ControlLayout::Bold, CLR_INVALID,
     CLR_INVALID, false},
    {kWeightDisplay, "STATIC", "     88888", 1320, 840, 3210, 660, ControlLayout::Display,
     RGB(0, 192, 0), RGB(64, 64, 64), false},
    {kCenterZero, "STATIC", ">0<", 960, 960, 330, 195, ControlLayout::Bold, kDarkRed, CLR_INVALID,
     true},
    {kOvercapacity, "STATIC", "OVERCAPACITY", 4560, 840, 1230, 195, ControlLayout::Normal, kDarkRed,
     CLR_INVALID, true},
    {kUOM, "STATIC", "KG", 4560, 1080, 270, 195, ControlLayout::Bold, CLR_INVALID, CLR_INVALID,
     false},
    {kUndercapacity, "STATIC", "UNDERCAPACITY", 4560, 1320, 1365, 195, ControlLayout::Normal,
     kDarkRed, CLR_INVALID, true},
    {kStable, "STATIC", "STABLE", 1320, 1560, 615, 195, ControlLayout::Normal, RGB(0, 0, 192),
     CLR_INVALID, false},
    {kZero, "BUTTON", "&Zero", 3675, 1560, 855, 375, ControlLayout::Normal, CLR_INVALID,
     CLR_INVALID, false},
    {kClose, "BUTTON", "&Close", 5160, 1920, 855, 375, ControlLayout::Normal, CLR_INVALID,
     CLR_INVALID, false},
    {kCAP, "STATIC", "Capacity:", 120, 2070, 660, 195, ControlLayout::Normal, CLR_INVALID,
     CLR_INVALID, false},
    {kCapacity, "STATIC", "  XXXXX   ", 840, 2040, 1110, 270, ControlLayout::Capacity, CLR_INVALID,
     RGB(224, 224, 224), false},
};

// Linear search; returns null for any ID that kControls does not list.
const ControlLayout* LayoutOf(int id) {
  for (const auto& c : kControls)
    if (c.id == id) return &c;
  return nullptr;
}

// Pixel width of text in font, or 0 without a device context; the previous font is put back before
// the DC is released.
int TextWidth(HWND hwnd, HFONT font, const char* text) {
  HDC dc = GetDC(hwnd);
  if (!dc) return 0;
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size.cx;
}

// Horizontal DPI, falling back to 96 when there is no DC or the value is not positive.
int Dpi(HWND hwnd) {
  HDC dc = GetDC(hwnd);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc) ReleaseDC(hwnd, dc);
  return dpi > 0 ? dpi : 96;
}

// 1440 twips to the inch; 855 twips at 120 dpi is MulDiv(855, 120, 1440) = 71 pixels.
int TwipsToPixels(int twips, int dpi) { return MulDiv(twips, dpi, 1440); }

HFONT MakeFont(const char* face, double points, bool bold, int dpi) {
  LOGFONTA lf{};
  // A negative height asks for that character height; 8.25 pt at 96 dpi is 8.25 * 96 / 72 + 0.5 =
  // 11.5, truncated to -11.
  lf.lfHeight = -static_cast<LONG>(points * dpi / 72.0 + 0.5);
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lstrcpynA(lf.lfFaceName, face, LF_FACESIZE);
  return CreateFontIndirectA(&lf);
}

// Image1: a 26 x 19 pixel, 256-colour picture (a blue plate on a scale).
HBITMAP MakeImage() {
  // The header with a full 256-entry palette, matching biClrUsed.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  } info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = 26;
  // With a negative height, row 0 of bits is the top row, so y below is the screen row.
  info.header.biHeight = -19;  // top-down
  info.header.biPlanes = 1;
  info.header.biBitCount = 8;
  info.header.biCompression = BI_RGB;
  info.header.biClrUsed = 256;
  info.colours[0] = {192, 192, 192, 0};  // background
  info.colours[1] = {255, 0, 0, 0};      // blue (BGR order)
  info.colours[2] = {64, 64, 64, 0};     // dark grey
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  // A failed section is returned as it is, which leaves the picture empty.
  if (!bitmap || !bits) return bitmap;
  // 26 one-byte pixels round up to 28, the next multiple of four.
  constexpr int kStride = 28;  // rows are padded to four bytes
  auto* p = static_cast<std::uint8_t*>(bits);
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 26; ++x) {
      std::uint8_t c = 0;
      // Later rules overwrite earlier ones, so the display is drawn over the body.
      if (y >= 2 && y <= 4 && x >= 3 && x <= 22) c = 1;    // the plate
      if (y >= 5 && y <= 9 && x >= 12 && x <= 13) c = 2;   // the column
      if (y >= 10 && y <= 17 && x >= 2 && x <= 23) c = 2;  // the body
      if (y >= 12 && y <= 15 && x >= 6 && x <= 19) c = 1;  // the display
      p[y * kStride + x] = c;
    }
  return bitmap;
}

// An empty dialog template: the controls are placed in twips afterwards.
std::vector<WORD> PanelTemplate() {
  // A DLGTEMPLATE as WORDs: style, extended style, control count, position and size, menu, class,
  // title, then the point size and face that DS_SETFONT requires. text stores each byte as one
  // UTF-16 unit, which leaves ASCII unchanged.
  std::vector<WORD> t;
  auto dword = [&](DWORD d) {
    t.push_back(LOWORD(d));
    t.push_back(HIWORD(d));
  };
  auto text = [&](const char* s) {
    while (*s) t.push_back(static_cast<WORD>(static_cast<unsigned char>(*s++)));
    t.push_back(0);
  };
  dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
  dword(0);                                    // extended style
  t.push_back(0);                              // no template controls
  for (int i = 0; i < 4; ++i) t.push_back(0);  // x, y, cx, cy: set later
  t.push_back(0);                              // no menu
  t.push_back(0);                              // the dialog class
  text(InteractiveTestPanelWindow::kCaption);
  t.push_back(8);  // point size of the form's font
  text("MS Sans Serif");
  return t;
}

}  // namespace

// hold_ is kept for DialogProc, which calls it around the owner's handlers.
InteractiveTestPanelWindow::InteractiveTestPanelWindow(std::function<std::shared_ptr<void>()> hold)
    : hold_(std::move(hold)) {
  // A panel nobody can see would hold CheckHealth until the process ends.
  if (!ProcessHasInteractiveDesktop()) return;
  std::vector<WORD> tmpl = PanelTemplate();
  HINSTANCE module = nullptr;
  // Finds the module containing this code without adding a reference, so the dialog belongs to it
  // rather than the host executable.
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&InteractiveTestPanelWindow::DialogProc), &module);
  // WM_INITDIALOG arrives before this returns, so hwnd_ and the controls already exist by then.
  // The template has no WS_VISIBLE, so the panel starts hidden. hwnd_ is null if creation fails.
  hwnd_ = CreateDialogIndirectParamA(module, reinterpret_cast<LPCDLGTEMPLATEA>(tmpl.data()),
                                     nullptr, &InteractiveTestPanelWindow::DialogProc,
                                     reinterpret_cast<LPARAM>(this));
}

// DWLP_USER is cleared first, so messages sent while the window is destroyed find no object. The
// GDI objects are deleted only after the controls using them are gone.
InteractiveTestPanelWindow::~InteractiveTestPanelWindow() {
  if (hwnd_) {
    SetWindowLongPtrA(hwnd_, DWLP_USER, 0);
    DestroyWindow(hwnd_);
  }
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(fontBold_), static_cast<HGDIOBJ>(fontDisplay_),
                    static_cast<HGDIOBJ>(fontCapacity_), static_cast<HGDIOBJ>(fontNormal_),
                    static_cast<HGDIOBJ>(brushDisplay_), static_cast<HGDIOBJ>(brushCapacity_),
                    static_cast<HGDIOBJ>(image_)})
    if (o) DeleteObject(o);
}

// lp on WM_INITDIALOG is the this passed to CreateDialogIndirectParamA. Returning FALSE leaves the
// focus unset.
INT_PTR CALLBACK InteractiveTestPanelWindow::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrA(hwnd, DWLP_USER, lp);
    auto* self = reinterpret_cast<InteractiveTestPanelWindow*>(lp);
    self->hwnd_ = hwnd;
    self->CreateControls();
    return FALSE;
  }
  auto* self = reinterpret_cast<InteractiveTestPanelWindow*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  // Messages before WM_INITDIALOG, or after the destructor cleared the pointer, get the default
  // handling.
  if (!self) return FALSE;
  if (msg != WM_COMMAND && msg != WM_CLOSE) return self->Handle(msg, wp, lp);
  // These run the owner's handlers; the hold may be the last reference to
  // the owner and this panel, so nothing of them is touched after it goes.
  std::shared_ptr<void> hold;
  try {
    // If hold_ throws, the handler still runs without a hold. The hold is released when this
    // function returns, after Handle.
    if (self->hold_) hold = self->hold_();
  } catch (...) {
  }
  return self->Handle(msg, wp, lp);
}

void InteractiveTestPanelWindow::CreateControls() {
  // These fonts and brushes are made once per window and freed by the destructor.
  int dpi = Dpi(hwnd_);
  fontNormal_ = MakeFont("MS Sans Serif", 8.25, false, dpi);
  fontBold_ = MakeFont("MS Sans Serif", 8.25, true, dpi);
  fontDisplay_ = MakeFont("Courier New", 26.25, true, dpi);
  fontCapacity_ = MakeFont("Courier New", 8.25, false, dpi);
  brushDisplay_ = CreateSolidBrush(RGB(64, 64, 64));
  brushCapacity_ = CreateSolidBrush(RGB(224, 224, 224));

  // Turns the client size into the window size, caption and border included.
  RECT r{0, 0, TwipsToPixels(kClientWidth, dpi), TwipsToPixels(kClientHeight, dpi)};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrA(hwnd_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(hwnd_, GWL_EXSTYLE)));
  SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  HINSTANCE module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(hwnd_, GWLP_HINSTANCE));
  HWND frame = CreateWindowExA(
      0, "BUTTON", "", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, TwipsToPixels(kFrameLeft, dpi),
      TwipsToPixels(kFrameTop, dpi), TwipsToPixels(6255, dpi), TwipsToPixels(2415, dpi), hwnd_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFrame)), module, nullptr);
  // The frame is created first and is not in kControls; each later control is raised above it.
  SendMessageA(frame, WM_SETFONT, reinterpret_cast<WPARAM>(fontNormal_), FALSE);
  // Image1 beside the maker's name, its size in pixels.
  image_ = MakeImage();
  // The picture is given the bitmap's own 26 by 19 pixels, not twips.
  HWND picture = CreateWindowExA(
      0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_BITMAP, TwipsToPixels(kFrameLeft + 120, dpi),
      TwipsToPixels(kFrameTop + 600, dpi), 26, 19, hwnd_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kImage)), module, nullptr);
  SendMessageA(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image_));
  SetWindowPos(picture, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The font that stands in for MS Sans Serif may be wider than it: a caption
  // label grows to the right until its texts fit, and the capacity box moves
  // with its caption.
  int capacityShift = 0;
  for (const auto& c : kControls) {
    // Only BUTTON starts with B among the classes used.
    bool button = c.windowClass[0] == 'B';
    DWORD style = WS_CHILD | (c.hidden ? 0 : WS_VISIBLE) |
                  (button ? (WS_TABSTOP | BS_PUSHBUTTON) : SS_LEFT | SS_NOPREFIX);
    HFONT font = c.font == ControlLayout::Bold       ? fontBold_
                 : c.font == ControlLayout::Display  ? fontDisplay_
                 : c.font == ControlLayout::Capacity ? fontCapacity_
                                                     : fontNormal_;
    int x = TwipsToPixels(kFrameLeft + c.left, dpi), w = TwipsToPixels(c.width, dpi);
    if (c.id == kCapacity) x += capacityShift;
    // The weight display and the capacity box keep their fixed widths. STABLE is also sized for
    // MOTION.
    if (!button && c.font != ControlLayout::Display && c.id != kCapacity) {
      const int need = std::max(TextWidth(hwnd_, font, c.caption),
                                c.id == kStable ? TextWidth(hwnd_, font, "MOTION") : 0) +
                       1;
      if (need > w) {
        if (c.id == kCAP) capacityShift = need - w;
        w = need;
      }
    }
    HWND h = CreateWindowExA(0, c.windowClass, c.caption, style, x,
                             TwipsToPixels(kFrameTop + c.top, dpi), w, TwipsToPixels(c.height, dpi),
                             hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), module,
                             nullptr);
    SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Over the frame in z-order, so the group box does not paint over them.
    SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

// For WM_CTLCOLORSTATIC the returned brush fills the control and SetBkColor fills behind its text,
// so the two are chosen to match.
INT_PTR InteractiveTestPanelWindow::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CTLCOLORSTATIC: {
      // The frame and the picture have no layout, so FALSE leaves them to the default colouring.
      const ControlLayout* c = LayoutOf(GetDlgCtrlID(reinterpret_cast<HWND>(lp)));
      if (!c) return FALSE;
      HDC dc = reinterpret_cast<HDC>(wp);
      if (c->text != CLR_INVALID) SetTextColor(dc, c->text);
      HBRUSH brush = c->id == kWeightDisplay ? brushDisplay_
                     : c->id == kCapacity    ? brushCapacity_
                                             : GetSysColorBrush(COLOR_BTNFACE);
      SetBkColor(dc, c->back != CLR_INVALID ? c->back : GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<INT_PTR>(brush);
    }
    case WM_COMMAND:
      // Only button clicks are handled; other notifications fall to the default.
      if (HIWORD(wp) != BN_CLICKED) return FALSE;
      if (LOWORD(wp) == kZero) {
        if (onZero_) onZero_();
        return TRUE;
      }
      // IsDialogMessage turns Escape into IDCANCEL; the title bar's close button arrives as
      // WM_CLOSE below.
      if (LOWORD(wp) == kClose || LOWORD(wp) == IDCANCEL) {
        // Escape, the Close button and the title bar all end the test.
        if (onClose_)
          onClose_();
        else
          Hide();
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      if (onClose_)
        onClose_();
      else
        Hide();
      return TRUE;
    default:
      return FALSE;
  }
}

namespace {

// The thread's other top-level windows are disabled while the panel is
// modal, as a modal form disables the rest of its program.
struct DisabledWindows {
  // The panel itself, which is never disabled.
  HWND except;
  std::vector<HWND> windows;
};

// Only windows that are visible and enabled are disabled and recorded, so ShowModal re-enables
// exactly those. TRUE keeps the enumeration going.
BOOL CALLBACK DisableOne(HWND h, LPARAM lp) {
  auto* d = reinterpret_cast<DisabledWindows*>(lp);
  if (h != d->except && IsWindowVisible(h) && IsWindowEnabled(h)) {
    EnableWindow(h, FALSE);
    d->windows.push_back(h);
  }
  return TRUE;
}

// Takes the first visible, enabled window of the thread that has no owner, returning FALSE to stop
// there.
BOOL CALLBACK FirstEnabledTopLevel(HWND h, LPARAM lp) {
  if (!IsWindowVisible(h) || !IsWindowEnabled(h) || GetWindow(h, GW_OWNER)) return TRUE;
  *reinterpret_cast<HWND*>(lp) = h;
  return FALSE;
}

}  // namespace

// This thread's active window first, otherwise the first suitable top-level window, otherwise
// null.
HWND CallerWindow() {
  if (HWND active = GetActiveWindow()) return active;
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FirstEnabledTopLevel, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Does nothing if no window was created. The loop ends when the panel is hidden by onClose_ or
// Hide, when WM_QUIT arrives, or when GetMessageA fails.
void InteractiveTestPanelWindow::ShowModal() {
  if (!hwnd_) return;
  // Owned while it is up, so that it stays above the host's window and
  // hands the activation back to it when it goes; no longer owned once
  // hidden, since the owner's end would destroy it with the owner.
  HWND owner = CallerWindow();
  // The panel may itself be the active window, and it cannot own itself.
  if (owner == hwnd_) owner = nullptr;
  SetWindowLongPtrA(hwnd_, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  DisabledWindows disabled{hwnd_, {}};
  EnumThreadWindows(GetCurrentThreadId(), DisableOne, reinterpret_cast<LPARAM>(&disabled));
  RECT r{};
  GetWindowRect(hwnd_, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  // Centred on the primary screen at its current size.
  SetWindowPos(hwnd_, HWND_TOP, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0, 0, SWP_NOSIZE);
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  MSG msg;
  while (IsWindowVisible(hwnd_)) {
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      // GetMessageA has consumed WM_QUIT, so it is posted again with the same exit code.
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the host's own loop
      Hide();
      break;
    }
    if (got < 0) break;
    // IsDialogMessageA provides Tab navigation, access keys and Escape.
    if (!IsDialogMessageA(hwnd_, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  // A window may have been destroyed while the panel was up.
  for (HWND other : disabled.windows)
    if (IsWindow(other)) EnableWindow(other, TRUE);
  if (owner && IsWindow(owner)) SetActiveWindow(owner);
  SetWindowLongPtrA(hwnd_, GWLP_HWNDPARENT, 0);
}

void InteractiveTestPanelWindow::Hide() {
  if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
}

bool InteractiveTestPanelWindow::Visible() const { return hwnd_ && IsWindowVisible(hwnd_); }

// Maps the Label to its control ID. Returns null without a window, or if GetDlgItem finds no such
// child.
HWND InteractiveTestPanelWindow::Control(Label label) const {
  if (!hwnd_) return nullptr;
  int id = 0;
  switch (label) {
    case Label::WeightDisplay:
      id = kWeightDisplay;
      break;
    case Label::CenterZero:
      id = kCenterZero;
      break;
    case Label::Stable:
      id = kStable;
      break;
    case Label::Overcapacity:
      id = kOvercapacity;
      break;
    case Label::UOM:
      id = kUOM;
      break;
    case Label::Undercapacity:
      id = kUndercapacity;
      break;
    case Label::Capacity:
      id = kCapacity;
      break;
  }
  return GetDlgItem(hwnd_, id);
}

void InteractiveTestPanelWindow::SetCaption(Label label, const std::string& text) {
  if (HWND h = Control(label)) SetWindowTextA(h, text.c_str());
}

std::string InteractiveTestPanelWindow::Caption(Label label) const {
  HWND h = Control(label);
  if (!h) return {};
  int n = GetWindowTextLengthA(h);
  // One extra character for the terminator GetWindowTextA writes; the string is then cut back to
  // n.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  GetWindowTextA(h, text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  return text;
}

void InteractiveTestPanelWindow::SetVisible(Label label, bool visible) {
  if (HWND h = Control(label)) ShowWindow(h, visible ? SW_SHOW : SW_HIDE);
}

}  // namespace ql::com
