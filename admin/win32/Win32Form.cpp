/*
 * Builds a top-level window and its child controls, keeps them in a registry keyed by name, and
 * turns Win32 notifications into named calls on `events`. `RegisterClasses` must run before any
 * form is built, because the constructor and `Add` use the registered classes. The constructor
 * passes `this` as the create parameter. `WndProc` stores it in the window's user data at
 * WM_NCCREATE and forwards messages to `Handle`. `Add` gives each control an id from 1000 up and
 * records it in `controls_` and `idNames_`, so `Handle` can map a notification back to a name. The
 * View setters look controls up by name, and `settingText_` and `typedInto_` keep text set by the
 * program from being reported back as user edits.
 */
#include "admin/win32/Win32Form.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>

namespace ql::admin::win32 {

namespace {
// Pages use the form's window procedure too, so notifications from controls placed on a page reach
// `Handle`.
constexpr const char* kFormClass = "QLBalanceToolForm";
constexpr const char* kPageClass = "QLBalanceToolPage";
// A combo box's window height includes its dropped list, so this value is the height of the open
// list, not of the field.
constexpr int kComboDropHeight = 220;

// This is a stock object, so it is not created or owned here; the handle is cached on first use.
HFONT GuiFont() {
  static HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  return font;
}

// Created on first call and kept for the whole process; the negative height -13 selects the font
// by its character height.
HFONT FixedFont() {
  static HFONT font =
      CreateFontA(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "Courier New");
  return font;
}

// Static controls break lines only at CR LF; the texts use lone CR or LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A CR LF pair is copied once and its LF skipped, so "a\nb\r\nc\r" becomes "a\r\nb\r\nc\r\n"
    // with no doubled breaks.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      ++i;
    } else if (c == '\r' || c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The text a paste would insert: the clipboard's ANSI text, "" when it has none.
std::string ClipboardText(HWND owner) {
  std::string text;
  // A clipboard held by another window gives "", the same result as a clipboard with no text.
  if (!OpenClipboard(owner)) return text;
  if (HANDLE data = GetClipboardData(CF_TEXT)) {
    if (const auto* chars = static_cast<const char*>(GlobalLock(data))) {
      // The length is bounded by the block size, so a block with no terminator is not read past
      // its end.
      text.assign(chars, strnlen(chars, GlobalSize(data)));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// These are the STATIC kinds that show program text, which is passed through WithCrLf; Line is
// STATIC too but has no text.
bool IsLabel(Kind kind) {
  return kind == Kind::Label || kind == Kind::ValueLabel || kind == Kind::FixedLabel ||
         kind == Kind::PropertyLabel;
}

// This is null for messages before WM_NCCREATE and after the destructor has cleared the user data.
Win32Form* FormOf(HWND hwnd) {
  return reinterpret_cast<Win32Form*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}
}  // namespace

// Both classes use WndProc and the button-face background; only the form class has an icon.
void Win32Form::RegisterClasses(HINSTANCE instance) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &Win32Form::WndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
  wc.lpszClassName = kFormClass;
  RegisterClassExA(&wc);
  wc.lpszClassName = kPageClass;
  wc.hIcon = nullptr;
  RegisterClassExA(&wc);
}

// AdjustWindowRectEx grows the requested client rectangle by the frame, the caption and, when
// `menu` is set, the menu bar, so the client area comes out as width x height. The window is shown
// only if `style` holds WS_VISIBLE.
Win32Form::Win32Form(std::string_view name, const std::string& caption, int width, int height,
                     DWORD style, HWND owner, HMENU menu)
    : name_(name) {
  RECT r{0, 0, width, height};
  AdjustWindowRectEx(&r, style, menu != nullptr, 0);
  hwnd_ = CreateWindowExA(0, kFormClass, caption.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                          r.right - r.left, r.bottom - r.top, owner, menu,
                          GetModuleHandleA(nullptr), this);
}

// The user data is cleared first, so messages sent during DestroyWindow go to DefWindowProc and
// `events.destroyed` is not called from the destructor.
Win32Form::~Win32Form() {
  if (hwnd_ && IsWindow(hwnd_)) {
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

// Messages that arrive before WM_NCCREATE find no form and get the default handling.
LRESULT CALLBACK Win32Form::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  Win32Form* form = FormOf(hwnd);
  if (form) return form->Handle(hwnd, msg, wp, lp);
  return DefWindowProcA(hwnd, msg, wp, lp);
}

LRESULT Win32Form::Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wp);
      const int code = HIWORD(wp);
      // A command with no control handle and code 0 comes from a menu. IDOK and IDCANCEL are kept
      // out because IsDialogMessage sends them the same way for Enter and Esc.
      if (lp == 0 && code == 0 && id != IDOK && id != IDCANCEL) {
        if (events.menu) events.menu(static_cast<UINT>(id));
        return 0;
      }
      if (id == IDOK || id == IDCANCEL) {
        // Enter and Esc click the named buttons only if they exist and are enabled. An empty name
        // never matches, because unnamed controls are stored as "#id", so by default the keys do
        // nothing.
        const std::string& button = id == IDOK ? okButton_ : cancelButton_;
        const ControlInfo* info = Find(button);
        if (info && IsWindowEnabled(info->hwnd) && events.click) events.click(info->name);
        return 0;
      }
      const ControlInfo* info = FindById(id);
      if (!info) break;
      std::string control = info->name;  // the handler may destroy the form
      switch (info->kind) {
        case Kind::Button:
        case Kind::DefaultButton:
        case Kind::Check:
          if (code == BN_CLICKED && events.click) events.click(control);
          break;
        case Kind::Combo:
        case Kind::EditCombo:
          if (code == CBN_SELCHANGE && events.select) {
            events.select(control, static_cast<int>(SendMessageA(info->hwnd, CB_GETCURSEL, 0, 0)));
          } else if (code == CBN_EDITCHANGE && !settingText_ && events.select) {
            // Typed text leaves no item selected; a presenter that takes typed
            // numbers reads the field's text when it needs it.
            typedInto_ = control;
            // While this call runs, `typedInto_` names the combo, so a SetSelection(control, -1)
            // made from the handler keeps the typed text instead of showing the placeholder.
            events.select(control, -1);
            typedInto_.clear();
          }
          break;
        case Kind::PropertyLabel:
          if (code == STN_CLICKED && events.click) events.click(control);
          break;
        case Kind::Edit:
        case Kind::ReadOnlyEdit:
        case Kind::NumericEdit:
          if ((code == EN_SETFOCUS || code == EN_KILLFOCUS) && events.focus)
            events.focus(control, code == EN_SETFOCUS);
          break;
        default:
          break;
      }
      return 0;
    }
    case WM_CONTEXTMENU:
      // Sent up from a control, or to the page under a label that lets
      // clicks through: the point finds the control.
      {
        // The casts to short keep negative screen coordinates for monitors left of or above the
        // primary one. An lp of -1 means the menu was opened from the keyboard, so the cursor
        // position is used.
        POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        if (lp == -1) GetCursorPos(&at);
        ContextMenu(reinterpret_cast<HWND>(wp), at);
        return 0;
      }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      const ControlInfo* info = FindById(static_cast<int>(hdr->idFrom));
      // A right click on the status bar arrives here as NM_RCLICK and opens the same copy menu.
      if (info && info->kind == Kind::StatusBar && hdr->code == NM_RCLICK) {
        POINT at{};
        GetCursorPos(&at);
        ContextMenu(info->hwnd, at);
        return TRUE;
      }
      if (info && info->kind == Kind::Tab && hdr->code == TCN_SELCHANGE) {
        int index = TabCtrl_GetCurSel(info->hwnd);
        std::string tab = info->name;
        // The page is switched before the select event, so the handler sees the new page already
        // visible.
        ShowTabPage(tab, index);
        if (events.select) events.select(tab, index);
      }
      return 0;
    }
    case WM_CLOSE:
      // Pages share this procedure, so only the form's own close box reaches `closeRequest`.
      // Without a handler, DefWindowProc destroys the window.
      if (hwnd != hwnd_) break;
      if (events.closeRequest) {
        events.closeRequest();
        return 0;
      }
      break;
    case WM_DESTROY:
      if (hwnd == hwnd_ && events.destroyed) events.destroyed();
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Subclass procedure of NumericEdit fields; `data` is the form. For example, with "12.5" and "2."
// selected, the callback gets start 1 and length 2. Returning 0 swallows the key or paste. Control
// characters such as backspace also arrive as WM_CHAR.
LRESULT CALLBACK Win32Form::EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                     DWORD_PTR data) {
  auto* form = reinterpret_cast<Win32Form*>(data);
  // Without a keyPress or paste handler, the message passes straight to the edit control.
  const bool typed = msg == WM_CHAR && form->events.keyPress;
  const bool pasted = msg == WM_PASTE && form->events.paste;
  if (typed || pasted) {
    const ControlInfo* info = form->FindById(GetDlgCtrlID(hwnd));
    if (info) {
      DWORD start = 0, end = 0;
      SendMessageA(hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
      std::string text = form->GetText(info->name);
      const bool kept =
          typed ? form->events.keyPress(info->name, static_cast<char>(wp), text, start, end - start)
                : form->events.paste(info->name, ClipboardText(hwnd), text, start, end - start);
      if (!kept) return 0;
    }
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

// The kind picks the window class, the styles and the font. Controls are created visible except
// pages, which ShowTabPage shows.
HWND Win32Form::Add(HWND parent, std::string_view name, Kind kind, const std::string& text, int x,
                    int y, int w, int h) {
  if (!parent) parent = hwnd_;
  const char* cls = "STATIC";
  DWORD style = WS_CHILD | WS_VISIBLE;
  DWORD exStyle = 0;
  switch (kind) {
    case Kind::Page:
      cls = kPageClass;
      // Not WS_CLIPCHILDREN: group boxes leave their inside to the page.
      style = WS_CHILD | WS_CLIPSIBLINGS;
      exStyle = WS_EX_CONTROLPARENT;
      break;
    case Kind::Frame:
      cls = "BUTTON";
      style |= BS_GROUPBOX;
      break;
    case Kind::Label:
      style |= SS_LEFT | SS_NOPREFIX;
      break;
    case Kind::ValueLabel:
    case Kind::FixedLabel:
      style |= SS_LEFT | SS_NOPREFIX | SS_SUNKEN;
      break;
    case Kind::PropertyLabel:
      style |= SS_LEFT | SS_NOPREFIX | SS_SUNKEN | SS_NOTIFY;
      break;
    case Kind::Line:
      style |= SS_ETCHEDHORZ;
      break;
    case Kind::Button:
      cls = "BUTTON";
      style |= BS_PUSHBUTTON | WS_TABSTOP;
      break;
    case Kind::DefaultButton:
      cls = "BUTTON";
      style |= BS_DEFPUSHBUTTON | WS_TABSTOP;
      break;
    case Kind::Check:
      cls = "BUTTON";
      style |= BS_CHECKBOX | BS_LEFTTEXT | BS_RIGHT | WS_TABSTOP;
      break;
    case Kind::Combo:
      cls = "COMBOBOX";
      style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
      // The caller's height is replaced by the height of the open list.
      h = kComboDropHeight;
      break;
    case Kind::EditCombo:
      cls = "COMBOBOX";
      style |= CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP;
      h = kComboDropHeight;
      break;
    case Kind::Edit:
    case Kind::NumericEdit:
      cls = "EDIT";
      style |= ES_AUTOHSCROLL | WS_TABSTOP;
      exStyle = WS_EX_CLIENTEDGE;
      break;
    case Kind::ReadOnlyEdit:
      cls = "EDIT";
      style |= ES_AUTOHSCROLL | ES_READONLY | WS_TABSTOP;
      exStyle = WS_EX_CLIENTEDGE;
      break;
    case Kind::Tab:
      cls = WC_TABCONTROLA;
      style |= WS_CLIPSIBLINGS | WS_TABSTOP;
      break;
    case Kind::StatusBar:
      cls = STATUSCLASSNAMEA;
      style |= CCS_BOTTOM;
      break;
  }
  // Ids are never reused, and pages and unnamed controls use them too.
  const int id = nextId_++;
  HWND hwnd = CreateWindowExA(exStyle, cls, text.c_str(), style, x, y, w, h, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              GetModuleHandleA(nullptr), this);
  if (!hwnd) return nullptr;
  // WM_NCCREATE has already stored `this` from the create parameter; this sets the same value
  // again for the page.
  if (kind == Kind::Page) SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // FixedLabel and NumericEdit get the fixed-pitch font, and every other control gets the GUI
  // font.
  bool fixed = kind == Kind::FixedLabel || kind == Kind::NumericEdit;
  SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(fixed ? FixedFont() : GuiFont()), TRUE);
  if (kind == Kind::StatusBar) {
    // The record panels as wide as their longest texts; the codes get the
    // rest, which the longest extended code name needs.
    int parts[5] = {};
    int right = 0, panel = 0;
    for (const char* widest :
         {"Opened: YES", "Claimed: YES", "Enabled: YES", "RC: OPOS_E_NOTCLAIMED"})
      parts[panel++] = right += TextWidth(widest) + 16;
    parts[4] = -1;
    SendMessageA(hwnd, SB_SETPARTS, 5, reinterpret_cast<LPARAM>(parts));
  }
  if (kind == Kind::NumericEdit)
    SetWindowSubclass(hwnd, &Win32Form::EditProc, 1, reinterpret_cast<DWORD_PTR>(this));
  // The window was created with the raw text; labels are rewritten with CR LF breaks so their
  // lines break.
  if (IsLabel(kind)) SetWindowTextA(hwnd, WithCrLf(text).c_str());
  // Unnamed controls, such as the pages AddTabPages creates, get keys like "#1003", so they cannot
  // collide with names given by callers.
  std::string key(name.empty() ? "#" + std::to_string(id) : std::string(name));
  // Lets UI tests and accessibility tools find a control by its name.
  if (!name.empty()) SetPropA(hwnd, ("QL:" + key).c_str(), reinterpret_cast<HANDLE>(1));
  // A second control with the same name replaces the first's entry, and the first's id still maps
  // to that name. A frame records no frame of its own, so frames do not nest.
  ControlInfo& info = controls_[key] =
      ControlInfo{key, kind, hwnd, kind == Kind::Frame ? std::string() : currentFrame_,
                  kind == Kind::EditCombo ? text : std::string()};
  idNames_[id] = key;
  // An EditCombo starts out showing its creation text as the placeholder.
  if (kind == Kind::EditCombo) ShowPlaceholder(info);
  return hwnd;
}

// Measured on a screen DC in the GUI font; the result is 0 when no DC can be had.
int Win32Form::TextWidth(const std::string& text) {
  SIZE size{};
  if (HDC dc = GetDC(nullptr)) {
    HGDIOBJ old = SelectObject(dc, GuiFont());
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
  }
  return static_cast<int>(size.cx);
}

int Win32Form::CaptionColumn(std::initializer_list<const char*> captions) {
  int widest = 0;
  // Pixels to spare: a label breaks its line when the text only just fits.
  for (const char* caption : captions) widest = std::max(widest, TextWidth(caption) + 2);
  return widest;
}

// DT_CALCRECT only measures: it sets `need.bottom` to the wrapped height and draws nothing.
int Win32Form::TextHeight(const std::string& text, int width) {
  RECT need{0, 0, width, 0};
  if (HDC dc = GetDC(nullptr)) {
    HGDIOBJ old = SelectObject(dc, GuiFont());
    DrawTextA(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
  }
  return static_cast<int>(need.bottom) + 2;
}

int Win32Form::ListWidth(const std::vector<std::string>& texts) {
  int widest = 0;
  for (const std::string& text : texts) widest = std::max(widest, TextWidth(text));
  // The arrow button, the borders and the margins of an edit field.
  return widest + GetSystemMetrics(SM_CXVSCROLL) + 4 * GetSystemMetrics(SM_CXEDGE) + 14;
}

int Win32Form::ButtonWidth(std::initializer_list<const char*> captions) {
  // A 40 px caption gives 42 + 20 = 62, which is raised to the 64 px minimum.
  return std::max(CaptionColumn(captions) + 20, 64);
}

int Win32Form::AddCaption(HWND parent, std::string_view name, const std::string& text, int x,
                          int y) {
  const int width = CaptionColumn({text.c_str()});
  // The label is 16 pixels high, so it holds one line.
  Add(parent, name, Kind::Label, text, x, y, width, 16);
  return x + width;
}

// Pages are siblings of the tab control, placed over its display area in its parent's coordinates.
// Only the first page is shown at the end.
std::vector<HWND> Win32Form::AddTabPages(std::string_view tab,
                                         const std::vector<std::string>& captions) {
  const ControlInfo* info = Find(tab);
  std::vector<HWND> pages;
  if (!info) return pages;
  for (std::size_t i = 0; i < captions.size(); ++i) {
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<char*>(captions[i].c_str());
    SendMessageA(info->hwnd, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item));
  }
  RECT r;
  GetClientRect(info->hwnd, &r);
  TabCtrl_AdjustRect(info->hwnd, FALSE, &r);
  POINT origin{r.left, r.top};
  MapWindowPoints(info->hwnd, GetParent(info->hwnd), &origin, 1);
  HWND parent = GetParent(info->hwnd);
  std::string tabName = info->name;
  for (std::size_t i = 0; i < captions.size(); ++i) {
    HWND page =
        Add(parent, "", Kind::Page, "", origin.x, origin.y, r.right - r.left, r.bottom - r.top);
    // Moving each page to the top of the z-order puts it above the tab control, which clips its
    // siblings, so the page is drawn over the tab's display area.
    SetWindowPos(page, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    pages.push_back(page);
  }
  tabPages_[tabName] = pages;
  ShowTabPage(tabName, 0);
  return pages;
}

void Win32Form::ShowTabPage(std::string_view tab, int index) {
  auto it = tabPages_.find(tab);
  if (it == tabPages_.end()) return;
  // An index outside the pages hides every page.
  for (std::size_t i = 0; i < it->second.size(); ++i)
    ShowWindow(it->second[i], static_cast<int>(i) == index ? SW_SHOW : SW_HIDE);
}

void Win32Form::AddTooltip(std::string_view control, const char* text) {
  const ControlInfo* info = Find(control);
  if (!info) return;
  // The tooltip window is created on the first call and owned by the form; each later call adds a
  // tool to it.
  if (!tooltip_) {
    tooltip_ = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
  }
  TOOLINFOA ti{};
  ti.cbSize = sizeof(ti);
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = GetParent(info->hwnd);
  // With TTF_IDISHWND the tool is the whole control window, and TTF_SUBCLASS lets the tooltip
  // watch its mouse messages itself.
  ti.uId = reinterpret_cast<UINT_PTR>(info->hwnd);
  ti.lpszText = const_cast<char*>(text);
  SendMessageA(tooltip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
}

void Win32Form::SetDialogButtons(std::string_view ok, std::string_view cancel) {
  okButton_ = std::string(ok);
  cancelButton_ = std::string(cancel);
}

HWND Win32Form::Control(std::string_view name) const {
  const ControlInfo* info = Find(name);
  return info ? info->hwnd : nullptr;
}

const Win32Form::ControlInfo* Win32Form::Find(std::string_view name) const {
  auto it = controls_.find(name);
  return it == controls_.end() ? nullptr : &it->second;
}

const Win32Form::ControlInfo* Win32Form::FindById(int id) const {
  auto it = idNames_.find(id);
  return it == idNames_.end() ? nullptr : Find(it->second);
}

void Win32Form::CenterOn(HWND owner) {
  RECT o, r;
  if (!owner || !GetWindowRect(owner, &o) || !GetWindowRect(hwnd_, &r)) return;
  const int w = r.right - r.left, h = r.bottom - r.top;
  // Unlike CenterOnWorkArea, nothing here keeps the form on screen; a small owner near an edge can
  // push it partly off.
  SetWindowPos(hwnd_, nullptr, o.left + ((o.right - o.left) - w) / 2,
               o.top + ((o.bottom - o.top) - h) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Form::CenterOnWorkArea() {
  RECT work{}, r{};
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0) || !GetWindowRect(hwnd_, &r)) return;
  const int w = r.right - r.left, h = r.bottom - r.top;
  // The offset is clamped at 0. A 2000 px window on a 1920 px work area gets max(0, -40) = 0, so
  // its left edge stays at work.left.
  const int x = work.left + std::max(0, static_cast<int>(work.right - work.left - w) / 2);
  const int y = work.top + std::max(0, static_cast<int>(work.bottom - work.top - h) / 2);
  SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool Win32Form::CopyToClipboard(const std::string& shown) {
  const std::string text = WithCrLf(shown);
  if (!OpenClipboard(hwnd_)) return false;
  EmptyClipboard();
  bool done = false;
  if (HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1)) {
    if (auto* chars = static_cast<char*>(GlobalLock(data))) {
      std::memcpy(chars, text.c_str(), text.size() + 1);
      GlobalUnlock(data);
      done = SetClipboardData(CF_TEXT, data) != nullptr;
    }
    // After a successful SetClipboardData the clipboard owns the block, so it is freed only on
    // failure.
    if (!done) GlobalFree(data);
  }
  CloseClipboard();
  return done;
}

void Win32Form::ContextMenu(HWND clicked, POINT at) {
  if (!events.copyText) return;
  std::string text;
  // The control clicked, else a visible one under the point (labels that
  // let clicks through leave the page as the one clicked).
  for (const auto& [key, info] : controls_) {
    // Every control whose window was clicked is asked; the last answer wins.
    if (info.hwnd == clicked) text = events.copyText(info.name);
  }
  if (text.empty()) {
    // Map order is key order, so when controls overlap under the point, the first key in
    // alphabetical order with non-empty text wins.
    for (const auto& [key, info] : controls_) {
      RECT r{};
      if (info.kind == Kind::Page || info.kind == Kind::Frame || info.kind == Kind::Tab ||
          !IsWindowVisible(info.hwnd) || !GetWindowRect(info.hwnd, &r) || !PtInRect(&r, at))
        continue;
      text = events.copyText(info.name);
      if (!text.empty()) break;
    }
  }
  if (text.empty()) return;
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, 1, "&Copy");
  // TPM_RETURNCMD returns the chosen command instead of posting WM_COMMAND, so this menu's id 1
  // never reaches `Handle` as a menu event.
  const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x,
                                    at.y, 0, hwnd_, nullptr);
  DestroyMenu(menu);
  if (chosen == 1) CopyToClipboard(text);
}

// A nested message loop. IsDialogMessage gives Tab navigation and turns Enter and Esc into IDOK
// and IDCANCEL. The loop ends when Close sets `closed_`, or on WM_QUIT or a GetMessage error.
void Win32Form::RunModal(HWND owner) {
  closed_ = false;
  if (owner) EnableWindow(owner, FALSE);
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  MSG msg;
  bool quit = false;
  int exitCode = 0;
  while (!closed_) {
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got <= 0) {
      quit = true;
      exitCode = static_cast<int>(msg.wParam);
      break;
    }
    if (IsDialogMessageA(hwnd_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (owner) {
    // The owner is enabled again before this form is hidden, so activation can go back to it.
    EnableWindow(owner, TRUE);
    SetActiveWindow(owner);
  }
  ShowWindow(hwnd_, SW_HIDE);
  // GetMessage removed the WM_QUIT, so it is posted again to end the outer loop with the same exit
  // code.
  if (quit) PostQuitMessage(exitCode);  // for the main loop
}

// --- View ---------------------------------------------------------------------

void Win32Form::SetText(std::string_view control, const std::string& text) {
  // The form's own name addresses the window caption.
  if (control == name_) {
    SetWindowTextA(hwnd_, text.c_str());
    return;
  }
  const ControlInfo* info = Find(control);
  if (!info) return;
  // Any edit notifications the text change raises are ignored while this flag is set.
  settingText_ = true;
  SetWindowTextA(info->hwnd, IsLabel(info->kind) ? WithCrLf(text).c_str() : text.c_str());
  settingText_ = false;
}

std::string Win32Form::GetText(std::string_view control) {
  HWND hwnd = control == name_ ? hwnd_ : Control(control);
  if (!hwnd) return "";
  int n = GetWindowTextLengthA(hwnd);
  // One extra byte holds the terminator; the string is then cut to the count actually copied.
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  n = GetWindowTextA(hwnd, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

void Win32Form::SetEnabled(std::string_view control, bool enabled) {
  if (control == name_) {
    EnableWindow(hwnd_, enabled);
    return;
  }
  const ControlInfo* info = Find(control);
  if (!info) return;
  EnableWindow(info->hwnd, enabled);
  // Disabling a frame also disables every control added between BeginFrame and EndFrame with that
  // frame's name.
  if (info->kind != Kind::Frame) return;
  for (const auto& [key, member] : controls_) {
    if (member.frame == info->name) EnableWindow(member.hwnd, enabled);
  }
}

void Win32Form::SetVisible(std::string_view control, bool visible) {
  if (control == name_) {
    ShowWindow(hwnd_, visible ? SW_SHOW : SW_HIDE);
    if (visible) UpdateWindow(hwnd_);
    return;
  }
  if (HWND hwnd = Control(control)) ShowWindow(hwnd, visible ? SW_SHOW : SW_HIDE);
}

void Win32Form::SetFocus(std::string_view control) {
  if (HWND hwnd = Control(control)) ::SetFocus(hwnd);
}

void Win32Form::SetItems(std::string_view list, const std::vector<std::string>& items) {
  const ControlInfo* info = Find(list);
  if (!info || (info->kind != Kind::Combo && info->kind != Kind::EditCombo)) return;
  SendMessageA(info->hwnd, CB_RESETCONTENT, 0, 0);
  for (const std::string& item : items)
    SendMessageA(info->hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  // CB_RESETCONTENT clears the field, so the placeholder is shown again.
  if (info->kind == Kind::EditCombo) ShowPlaceholder(*info);
  // A stored text shown as it is may be wider than the list's own items:
  // the open list shows it whole.
  int widest = 0;
  if (HDC dc = GetDC(info->hwnd)) {
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(info->hwnd, WM_GETFONT, 0, 0)));
    for (const std::string& item : items) {
      SIZE size{};
      if (GetTextExtentPoint32A(dc, item.c_str(), static_cast<int>(item.size()), &size))
        widest = std::max(widest, static_cast<int>(size.cx));
    }
    SelectObject(dc, old);
    ReleaseDC(info->hwnd, dc);
  }
  RECT r{};
  GetWindowRect(info->hwnd, &r);
  const int margins = GetSystemMetrics(SM_CXVSCROLL) + 2 * GetSystemMetrics(SM_CXEDGE) + 8;
  // The open list is as wide as its widest item plus margins, but never narrower than the control.
  SendMessageA(info->hwnd, CB_SETDROPPEDWIDTH,
               static_cast<WPARAM>(std::max(widest + margins, static_cast<int>(r.right - r.left))),
               0);
}

void Win32Form::SetSelection(std::string_view list, int index) {
  const ControlInfo* info = Find(list);
  if (!info) return;
  if (info->kind == Kind::Tab) {
    TabCtrl_SetCurSel(info->hwnd, index);
    ShowTabPage(list, index);
  } else if (info->kind == Kind::Combo) {
    SendMessageA(info->hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  } else if (info->kind == Kind::EditCombo) {
    // The presenter's "no item" during typing would otherwise replace the typed text with the
    // placeholder.
    if (index < 0 && typedInto_ == list) return;  // keeps what the user is typing
    if (index < 0) {
      ShowPlaceholder(*info);
    } else {
      settingText_ = true;
      SendMessageA(info->hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
      settingText_ = false;
    }
  }
}

void Win32Form::ShowPlaceholder(const ControlInfo& combo) {
  settingText_ = true;
  // The selection is cleared before the text is set, so the field shows the placeholder and not an
  // item.
  SendMessageA(combo.hwnd, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  SetWindowTextA(combo.hwnd, combo.placeholder.c_str());
  settingText_ = false;
}

void Win32Form::SetChecked(std::string_view box, bool checked) {
  if (HWND hwnd = Control(box))
    SendMessageA(hwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Win32Form::SelectAllText(std::string_view box) {
  if (HWND hwnd = Control(box)) SendMessageA(hwnd, EM_SETSEL, 0, -1);
}

void Win32Form::SetPanelText(std::string_view bar, int panel, const std::string& text) {
  // Panels are numbered from 1, so panel 1 is part 0 of the status bar.
  if (HWND hwnd = Control(bar))
    SendMessageA(hwnd, SB_SETTEXTA, static_cast<WPARAM>(panel - 1),
                 reinterpret_cast<LPARAM>(text.c_str()));
}

// Hiding does not destroy the window; RunModal returns after the message being handled, and the
// form can be shown again.
void Win32Form::Close() {
  closed_ = true;
  ShowWindow(hwnd_, SW_HIDE);
}

void Win32Form::Beep() { MessageBeep(MB_OK); }

}  // namespace ql::admin::win32
