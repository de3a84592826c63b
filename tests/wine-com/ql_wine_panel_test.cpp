// The interactive test panel's window under Wine: found by its caption,
// its controls, colours and twip positions, centring, and the three ways
// of ending it (Close button, title-bar close, Escape) next to Zero.
// ComSupport.h first: it settles the Windows macros that other headers meet.
// clang-format off
#include "common/win32/ComSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "service/com/InteractiveTestPanelWindow.h"
#include "tests/wine/WineCheck.h"
// clang-format on

using ql::com::InteractiveTestPanelWindow;

namespace {

using namespace wine_check;

// Only the first 255 characters are read. A window whose text cannot be read yields an empty
// string.
std::string Text(HWND h) {
  char buf[256] = {};
  GetWindowTextA(h, buf, sizeof(buf));
  return buf;
}

struct FindChild {
  const char* text;
  HWND found;
};
// Returning FALSE stops the enumeration at the first match. ChildByText therefore returns the
// first descendant, in enumeration order, whose text equals the given one exactly, or null.
BOOL CALLBACK MatchChild(HWND h, LPARAM lp) {
  auto* f = reinterpret_cast<FindChild*>(lp);
  if (Text(h) != f->text) return TRUE;
  f->found = h;
  return FALSE;
}
HWND ChildByText(HWND parent, const char* text) {
  FindChild f{text, nullptr};
  EnumChildWindows(parent, MatchChild, reinterpret_cast<LPARAM>(&f));
  return f.found;
}

// The panel as another party sees it: a visible top-level window of this
// thread with the panel's caption.
HWND FindPanel() {
  // A hidden panel counts as not found, so the operator waits until ShowModal has shown it.
  HWND h = FindWindowA(nullptr, InteractiveTestPanelWindow::kCaption);
  return h && IsWindowVisible(h) ? h : nullptr;
}

// While ShowModal runs, a thread timer plays the operator: it waits for the
// panel to appear, then runs act once.
std::function<void(HWND)> g_act;
bool g_acted = false;
// g_acted is set before act runs. If act pumps messages and another queued tick arrives, act still
// runs only once.
void CALLBACK OperatorTick(HWND, UINT, UINT_PTR id, DWORD) {
  HWND panel = FindPanel();
  if (!panel || g_acted) return;
  g_acted = true;
  KillTimer(nullptr, id);
  g_act(panel);
}

// Shows the panel modally and lets act run on it; false when ShowModal did
// not return within the bound (the safety timer hides the panel then).
bool RunModal(InteractiveTestPanelWindow& panel, std::function<void(HWND)> act) {
  g_act = std::move(act);
  g_acted = false;
  // Both timers are thread timers with no window, so they fire only from the message loop
  // ShowModal runs while it blocks.
  SetTimer(nullptr, 0, 50, OperatorTick);
  // On timeout, Safety hides the panel, the same step the tests' close handlers take. It counts
  // the failure itself.
  struct Safety {
    static void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      ShowWindow(FindWindowA(nullptr, InteractiveTestPanelWindow::kCaption), SW_HIDE);
      std::printf("FAIL [%s] the panel did not close in time\n", g_group.c_str());
      ++g_failed;
    }
  };
  UINT_PTR safety = SetTimer(nullptr, 0, 15000, Safety::Tick);
  ULONGLONG t0 = GetTickCount64();
  panel.ShowModal();
  // The safety timer is killed so that it cannot fire during a later RunModal.
  KillTimer(nullptr, safety);
  // Success needs both: the operator acted, and ShowModal returned within the 15000 bound.
  return g_acted && GetTickCount64() - t0 < 15000;
}

std::string g_screenshot;

// Saves what the screen shows of window h as a 24-bit BMP file.
bool SaveScreenshot(HWND h, const std::string& path) {
  RECT r{};
  GetWindowRect(h, &r);
  int w = r.right - r.left, ht = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  // A positive height makes the DIB bottom-up, the row order of a BMP file. The bits can then be
  // written as they are.
  bi.bmiHeader.biHeight = ht;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, ht, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  // BMP rows are padded to four bytes. For example, a width of 101 px gives 303 bytes, rounded up
  // to a stride of 304.
  DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u, size = stride * static_cast<DWORD>(ht);
  BITMAPFILEHEADER fh{};
  // 0x4D42 is the BMP signature "BM" stored little-endian.
  fh.bfType = 0x4D42;
  // A 24-bit bitmap has no colour table, so the pixels start right after the two headers.
  fh.bfOffBits = sizeof(fh) + sizeof(BITMAPINFOHEADER);
  fh.bfSize = fh.bfOffBits + size;
  bool ok = false;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    ok = std::fwrite(&fh, sizeof(fh), 1, f) == 1 &&
         std::fwrite(&bi.bmiHeader, sizeof(BITMAPINFOHEADER), 1, f) == 1 &&
         std::fwrite(bits, 1, size, f) == size;
    std::fclose(f);
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}

// The horizontal pixels per inch of the screen turn the panel's twip positions into pixels.
int Dpi() {
  HDC dc = GetDC(nullptr);
  int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return dpi;
}

void TestLayout() {
  g_group = "panel layout";
  InteractiveTestPanelWindow panel;
  CHECK(panel.Window() != nullptr);
  CHECK(!panel.Visible());
  int clicksOnClose = 0;
  panel.OnCloseClick([&] {
    ++clicksOnClose;
    panel.Hide();
  });
  bool ended = RunModal(panel, [&](HWND h) {
    CHECK(h == panel.Window());
    CHECK_EQ(Text(h), std::string("Scale Interactive Test Panel"));
    int dpi = Dpi();
    // One inch is 1440 twips. At 96 dpi, 6825 twips become MulDiv(6825, 96, 1440) = 455 px, and
    // 2925 twips become 195 px.
    auto px = [dpi](int twips) { return MulDiv(twips, dpi, 1440); };
    RECT client{};
    GetClientRect(h, &client);
    CHECK(std::abs(client.right - px(6825)) <= 1 && std::abs(client.bottom - px(2925)) <= 1);
    RECT outer{};
    GetWindowRect(h, &outer);
    // A centred window leaves half of the spare screen width on each side, and the same for
    // height.
    int left = (GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2;
    int top = (GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2;
    CHECK(std::abs(outer.left - left) <= 1 && std::abs(outer.top - top) <= 1);
    // kAny marks a colour the test does not check.
    constexpr COLORREF kAny = CLR_INVALID;
    const COLORREF red = RGB(192, 0, 0);
    struct Expect {
      const char* caption;
      int left, top, width, height;
      bool visible;
      const char* face;
      double points;
      bool bold;
      COLORREF text, back;
    } controls[] = {
        {"QUARLON", 120, 240, 1410, 195, true, "MS Sans Serif", 8.25, true, RGB(0, 0, 255), kAny},
        {"WEIGHT", 2550, 600, 765, 195, true, "MS Sans Serif", 8.25, true, kAny, kAny},
        {"     88888", 1320, 840, 3210, 660, true, "Courier New", 26.25, true, RGB(0, 192, 0),
         RGB(64, 64, 64)},
        {">0<", 960, 960, 330, 195, false, "MS Sans Serif", 8.25, true, red, kAny},
        {"OVERCAPACITY", 4560, 840, 1230, 195, false, "MS Sans Serif", 8.25, false, red, kAny},
        {"KG", 4560, 1080, 270, 195, true, "MS Sans Serif", 8.25, true, kAny, kAny},
        {"UNDERCAPACITY", 4560, 1320, 1365, 195, false, "MS Sans Serif", 8.25, false, red, kAny},
        {"STABLE", 1320, 1560, 615, 195, true, "MS Sans Serif", 8.25, false, RGB(0, 0, 192), kAny},
        {"&Zero", 3675, 1560, 855, 375, true, "MS Sans Serif", 8.25, false, kAny, kAny},
        {"&Close", 5160, 1920, 855, 375, true, "MS Sans Serif", 8.25, false, kAny, kAny},
        {"Capacity:", 120, 2070, 660, 195, true, "MS Sans Serif", 8.25, false, kAny, kAny},
        {"  XXXXX   ", 840, 2040, 1110, 270, true, "Courier New", 8.25, false, kAny,
         RGB(224, 224, 224)},
    };
    // One memory DC serves two purposes: it measures label texts, and it receives the colours the
    // panel sets on WM_CTLCOLORSTATIC.
    HDC probe = CreateCompatibleDC(nullptr);
    // capacityShift is set only when the "Capacity:" label grows. That row comes before "  XXXXX
    // " in the table, so the box's position check can use it.
    int capacityShift = 0;
    for (const auto& e : controls) {
      g_group = std::string("panel layout: ") + e.caption;
      HWND c = ChildByText(h, e.caption);
      CHECK(c != nullptr);
      if (!c) continue;
      RECT r{};
      GetWindowRect(c, &r);
      // The control's screen rectangle is mapped into panel client coordinates, two points at
      // once.
      MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&r), 2);
      // Frame at 240, 240; one pixel of rounding either way. A label keeps
      // its place and size unless the font standing in for MS Sans Serif
      // needs more room for its texts: then it is exactly as wide as they
      // need, and the capacity box moves right with its caption.
      const std::string caption = e.caption;
      const int shift = caption == "  XXXXX   " ? capacityShift : 0;
      // Each position is offset by the 240-twip frame. At 96 dpi, QUARLON's left of 120 twips is
      // expected at px(360) = 24.
      CHECK(std::abs(r.left - px(240 + e.left) - shift) <= 1 &&
            std::abs(r.top - px(240 + e.top)) <= 1);
      const int width = r.right - r.left;
      if (std::abs(width - px(e.width)) > 1) {
        HGDIOBJ old =
            SelectObject(probe, reinterpret_cast<HGDIOBJ>(SendMessageA(c, WM_GETFONT, 0, 0)));
        int need = 0;
        // STABLE is measured together with MOTION. need is the wider of the two texts plus one
        // pixel.
        for (const std::string& text :
             {caption, std::string(caption == "STABLE" ? "MOTION" : "")}) {
          SIZE size{};
          GetTextExtentPoint32A(probe, text.c_str(), static_cast<int>(text.size()), &size);
          need = std::max(need, static_cast<int>(size.cx) + 1);
        }
        SelectObject(probe, old);
        // A width off by more than a pixel passes only if it is wider than designed and exactly
        // what the texts need.
        Check(width > px(e.width) && width == need, "a label grown to its texts",
              std::to_string(width) + " px, its texts need " + std::to_string(need), __LINE__);
        if (caption == "Capacity:") capacityShift = width - px(e.width);
      }
      CHECK(std::abs((r.bottom - r.top) - px(e.height)) <= 1);
      CHECK_EQ(IsWindowVisible(c) != FALSE, e.visible);
      LOGFONTA lf{};
      HFONT font = reinterpret_cast<HFONT>(SendMessageA(c, WM_GETFONT, 0, 0));
      CHECK(font && GetObjectA(font, sizeof(lf), &lf) == sizeof(lf));
      CHECK_EQ(std::string(lf.lfFaceName), std::string(e.face));
      CHECK_EQ(lf.lfWeight >= FW_BOLD, e.bold);
      // A negative lfHeight gives the character height in pixels. At 96 dpi, 8.25 points becomes
      // -(8.25 × 96 / 72 + 0.5) truncated, which is -11.
      CHECK_EQ(static_cast<int>(lf.lfHeight), -static_cast<int>(e.points * dpi / 72.0 + 0.5));
      // The colours the panel hands to the control when it paints.
      SetTextColor(probe, RGB(1, 2, 3));
      SetBkColor(probe, RGB(1, 2, 3));
      SendMessageA(h, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(probe),
                   reinterpret_cast<LPARAM>(c));
      if (e.text != kAny) CHECK_EQ(GetTextColor(probe), e.text);
      if (e.back != kAny) CHECK_EQ(GetBkColor(probe), e.back);
    }
    DeleteDC(probe);
    g_group = "panel layout: Image1";
    // The image control is found by its id, not by text. It must be a bitmap static holding a 26 ×
    // 19 picture at 8 bits per pixel.
    HWND image = GetDlgItem(h, 101);
    CHECK(image && (GetWindowLongA(image, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP);
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(SendMessageA(image, STM_GETIMAGE, IMAGE_BITMAP, 0));
    BITMAP bm{};
    CHECK(bitmap && GetObjectA(bitmap, sizeof(bm), &bm) == sizeof(bm));
    CHECK_EQ(static_cast<int>(bm.bmWidth), 26);
    CHECK_EQ(static_cast<int>(bm.bmHeight), 19);
    CHECK_EQ(static_cast<int>(bm.bmBitsPixel), 8);
    g_group = "panel layout";
    if (!g_screenshot.empty()) {
      // UpdateWindow paints pending changes first, so the capture shows the current panel.
      UpdateWindow(h);
      CHECK(SaveScreenshot(h, g_screenshot));
    }
    // The click goes through OnCloseClick, whose handler hides the panel and so ends ShowModal.
    SendMessageA(ChildByText(h, "&Close"), BM_CLICK, 0, 0);
  });
  CHECK(ended);
  CHECK_EQ(clicksOnClose, 1);
  CHECK(!panel.Visible());
}

void TestEndings() {
  struct Case {
    const char* name;
    std::function<void(HWND)> act;
  } cases[] = {
      {"Close button", [](HWND h) { SendMessageA(ChildByText(h, "&Close"), BM_CLICK, 0, 0); }},
      {"title-bar close", [](HWND h) { PostMessageA(h, WM_SYSCOMMAND, SC_CLOSE, 0); }},
      {"Escape", [](HWND h) { PostMessageA(h, WM_COMMAND, IDCANCEL, 0); }},
  };
  // Each ending gets a fresh panel. Every case expects exactly one Zero call and one Close-handler
  // call, so title-bar close and Escape must reach the same handler as the Close button.
  for (auto& c : cases) {
    g_group = std::string("ending by ") + c.name;
    InteractiveTestPanelWindow panel;
    int zero = 0, close = 0;
    panel.OnZeroClick([&] { ++zero; });
    panel.OnCloseClick([&] {
      ++close;
      panel.Hide();
    });
    bool ended = RunModal(panel, [&](HWND h) {
      // SendMessageA is synchronous, so Zero is handled before the ending. The posted endings
      // arrive later through ShowModal's loop.
      SendMessageA(ChildByText(h, "&Zero"), BM_CLICK, 0, 0);
      c.act(h);
    });
    CHECK(ended);
    CHECK_EQ(zero, 1);
    CHECK_EQ(close, 1);
    CHECK(!panel.Visible());
  }

  g_group = "modal: the program's other windows wait";
  {
    // The host is a top-level window of this thread. It must be disabled while the panel runs
    // modally and enabled again afterwards.
    HWND host = CreateWindowExA(0, "STATIC", "host window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                200, 100, nullptr, nullptr, nullptr, nullptr);
    CHECK(host && IsWindowEnabled(host));
    InteractiveTestPanelWindow panel;
    bool disabledMeanwhile = false;
    panel.OnCloseClick([&] { panel.Hide(); });
    CHECK(RunModal(panel, [&](HWND h) {
      disabledMeanwhile = !IsWindowEnabled(host);
      SendMessageA(ChildByText(h, "&Close"), BM_CLICK, 0, 0);
    }));
    CHECK(disabledMeanwhile);
    CHECK(IsWindowEnabled(host));
    DestroyWindow(host);
  }

  g_group = "labels set by the service object";
  // This panel is never shown. Captions and visibility are set and read back on a hidden window.
  InteractiveTestPanelWindow panel;
  panel.SetCaption(InteractiveTestPanelWindow::Label::WeightDisplay, "  1.250");
  CHECK_EQ(panel.Caption(InteractiveTestPanelWindow::Label::WeightDisplay), std::string("  1.250"));
  panel.SetVisible(InteractiveTestPanelWindow::Label::CenterZero, true);
  CHECK(IsWindowVisible(
            GetDlgItem(panel.Window(), GetDlgCtrlID(ChildByText(panel.Window(), ">0<")))) ||
        !IsWindowVisible(panel.Window()));  // hidden parent hides the child
  // The WS_VISIBLE style of the label itself is set even while its hidden parent keeps it from
  // showing.
  CHECK((GetWindowLongA(ChildByText(panel.Window(), ">0<"), GWL_STYLE) & WS_VISIBLE) != 0);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--screenshot" && i + 1 < argc) {
      g_screenshot = WindowsPath(argv[++i]);
    } else if (a == "--sim-control") {
      // run under the common runner; this test needs no scale
    } else {
      std::printf(
          "Usage: ql_wine_panel_test [--screenshot FILE.bmp]\n"
          "Shows the interactive test panel, checks its layout and ends it by each\n"
          "of its means; optionally saves a picture of it. Needs a display.\n"
          "Prints 'N passed, M failed'.\n");
      return a == "--help" ? 0 : 2;
    }
  }
  // Unbuffered output keeps every line already printed if a window call crashes the process.
  setvbuf(stdout, nullptr, _IONBF, 0);
  TestLayout();
  TestEndings();
  return Summary();
}
