/*
 * Builds the administrator's main Win32 window with its five tab pages, creates the MainWindow
 * presenter over it, and connects the window's events to the presenter. A thread keyboard hook
 * turns Esc and Alt+L during a device call, and Ctrl+C outside edit fields, into WM_COMMAND
 * messages posted back to the window. Run installs the hook, loads the presenter and runs the
 * message loop until the window is destroyed. The Add Instance and Log File dialogs are built on
 * the stack and run modally; the About box stays open beside the main window. modalForm_ and
 * aboutForm_ decide which window owns a message box.
 */
#include "admin/win32/MainForm.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "admin/Controls.h"
#include "admin/DevicePages.h"

namespace ql::admin::win32 {

namespace {
// With its caption, menu and borders the window fits an 800x600 screen
// with room for a task bar.
constexpr int kClientWidth = 780;
constexpr int kClientHeight = 528;
// Where the frames of the device pages end, above their status bars.
constexpr int kFrameBottom = 434;
// No sizing border or maximize box: every page is laid out at fixed pixel positions.
constexpr DWORD kMainStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// A captioned popup with a modal frame, used for all three dialogs.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

// A caption above a drop-down list, as the serial settings are laid out.
void LabelledCombo(Win32Form& f, HWND page, const char* caption, std::string_view list, int x,
                   int y, int w) {
  // The list sits 18 pixels below its caption's top, both at x.
  f.AddCaption(page, "", caption, x, y);
  f.Add(page, list, Kind::Combo, "", x, y + 18, w, 0);
}

// Property labels and value labels get different control kinds, decided by DevicePages.
Kind ValueKind(std::string_view label) {
  return DevicePages::IsPropertyLabel(label) ? Kind::PropertyLabel : Kind::ValueLabel;
}

// The placeholder comes first, so a width measured from the result also fits the placeholder text.
std::vector<std::string> Texts(const std::vector<NumberedItem>& items, const char* placeholder) {
  std::vector<std::string> texts{placeholder};
  for (const NumberedItem& item : items) texts.emplace_back(item.text);
  return texts;
}

// A check box with its caption left of the box: as wide as a caption column
// of width column, so that the boxes of a column line up.
int CheckWidth(int column) { return column + GetSystemMetrics(SM_CXMENUCHECK) + 8; }

// Captions in a column with their value labels beside them, up to right.
struct Detail {
  // Caption text, drawn 2 pixels below the value's top.
  const char* caption;
  std::string_view label;
  // Top of the value label; the caption follows it.
  int y;
  // Height of the value label; taller rows hold wrapped text.
  int h = 20;
};
// Two passes: the widest caption sets one value column, then each row gets its caption at x and
// its value from there to right. With x 400, a widest caption of 120 and right 748, values start
// at 524 and are 224 wide.
void Details(Win32Form& f, HWND page, int x, int right, std::initializer_list<Detail> rows) {
  int column = 0;
  for (const Detail& d : rows) column = std::max(column, Win32Form::CaptionColumn({d.caption}));
  const int valueX = x + column + 4;
  for (const Detail& d : rows) {
    f.AddCaption(page, "", d.caption, x, d.y + 2);
    f.Add(page, d.label, ValueKind(d.label), "", valueX, d.y, right - valueX, d.h);
  }
}
}  // namespace

// The window is built before the presenter, since the presenter is handed the form; the event
// handlers capture the presenter by reference and call into it.
MainForm::MainForm(AdminApp& app, ql::SerialPort& testPort, ql::MessagePump& pump,
                   ControlObjectSource controlObjects)
    : app_(app) {
  BuildMainWindow();
  presenter_ =
      std::make_unique<MainWindow>(app, *form_, *this, testPort, pump, std::move(controlObjects));
  MainWindow& p = *presenter_;
  form_->events.click = [&p](std::string_view c) { p.UserClicked(c); };
  form_->events.select = [&p](std::string_view c, int i) { p.UserSelected(c, i); };
  form_->events.focus = [&p](std::string_view c, bool got) {
    // Focus events matter only for the two numeric boxes of the initial attributes.
    if (c != ctl::txtInitialMaximumWeight && c != ctl::txtInitialMaxDisplayTextChars) return;
    if (got) {
      p.profile.NumericGotFocus(c);
    } else {
      p.profile.NumericLostFocus(c);
    }
  };
  form_->events.keyPress = [&p](std::string_view c, char key, const std::string& text,
                                std::size_t start, std::size_t length) {
    // The presenter's return value decides whether the key reaches the box.
    return p.profile.NumericKeyPress(c, key, text, start, length);
  };
  // As with keys, the presenter decides on a paste from the pasted text, the current text and the
  // selection.
  form_->events.paste = [&p](std::string_view c, const std::string& pasted, const std::string& text,
                             std::size_t start, std::size_t length) {
    return p.profile.NumericPaste(c, pasted, text, start, length);
  };
  form_->events.copyText = [&p](std::string_view c) { return p.CopyText(c); };
  // Menu choices and the two commands KeyDown posts both arrive here as command ids.
  form_->events.menu = [this, &p](UINT id) {
    switch (id) {
      case kCmdEndWait:
        p.EndWaitKey();
        break;
      case kCmdCopy: {
        const std::string text = p.CopyText();
        // A beep when there is nothing to copy or the clipboard write fails.
        if (text.empty() || !form_->CopyToClipboard(text)) form_->Beep();
        break;
      }
      case kMnuRefreshDeviceNames:
        p.mnuRefreshDeviceNames_Click();
        break;
      case kMnuFileExit:
        p.mnuFileExit_Click();
        break;
      case kMnuFileSaveReport:
        p.mnuFileSaveReport_Click();
        break;
      case kMnuHelpAbout:
        p.mnuHelpAbout_Click();
        break;
      default:
        break;
    }
  };
  // While a device call is under way the window closes once it has returned.
  form_->events.closeRequest = [this, &p] {
    if (p.QueryUnload()) DestroyWindow(form_->Hwnd());
  };
  form_->events.destroyed = [&p] {
    // The presenter unloads first; PostQuitMessage(0) then ends Run's loop with exit code 0.
    p.Form_Unload();
    PostQuitMessage(0);
  };
}

MainForm::~MainForm() {
  // The hook is thread-wide, so it is removed along with the form that handles it.
  if (keyHook_) UnhookWindowsHookEx(keyHook_);
}

namespace {
// The hook callback has no context argument, so it finds the form here; Run sets it.
MainForm* hookedForm = nullptr;
}  // namespace

// Returning 1 swallows the key; any key not taken goes on to the next hook.
LRESULT CALLBACK MainForm::KeyHook(int code, WPARAM wp, LPARAM lp) {
  // Bit 31 of the flags: the key is being released.
  if (code == HC_ACTION && hookedForm) {
    const bool taken = (lp & 0x80000000) ? hookedForm->KeyUp(wp) : hookedForm->KeyDown(wp, lp);
    if (taken) return 1;
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

bool MainForm::KeyDown(WPARAM key, LPARAM flags) {
  // Only keys meant for the main window: a box or dialog has its own Esc.
  if (!IsWindow(form_->Hwnd()) || GetActiveWindow() != form_->Hwnd()) return false;
  // Bit 29 of the key flags is set while Alt is held.
  const bool alt = (flags & (1L << 29)) != 0;
  // GetKeyState's high bit, read as a negative value, means the key is down.
  const bool ctrl = GetKeyState(VK_CONTROL) < 0;
  if ((key == VK_ESCAPE && !alt && !ctrl) || (key == 'L' && alt && !ctrl)) {
    // Outside a wait Alt+L stays the Close button's mnemonic on "Common".
    if (!presenter_->device.InCall()) return false;
    // The release of L, and then of Alt, are swallowed to match the swallowed press.
    if (key == 'L') swallowAltUp_ = true;
    // Posted rather than called, so the wait ends from the message loop and not from inside the
    // hook.
    PostMessageA(form_->Hwnd(), WM_COMMAND, kCmdEndWait, 0);
    return true;
  }
  if (key == 'C' && ctrl && !alt) {
    // An edit field (or an editable list's) copies its own selection.
    char cls[16] = {};
    HWND focus = GetFocus();
    // Class names are compared without case, and a 16-byte buffer is enough for "Edit".
    if (focus && GetClassNameA(focus, cls, sizeof cls) && lstrcmpiA(cls, "Edit") == 0) return false;
    // Outside edit fields Ctrl+C copies the presenter's text through the menu handler.
    PostMessageA(form_->Hwnd(), WM_COMMAND, kCmdCopy, 0);
    return true;
  }
  return false;
}

bool MainForm::KeyUp(WPARAM key) {
  // While the flag is set, each release of L is swallowed; the Alt release swallows too and clears
  // the flag.
  if (key == 'L' && swallowAltUp_) return true;
  if (key == VK_MENU && swallowAltUp_) {
    swallowAltUp_ = false;
    return true;
  }
  return false;
}

// Tab order follows the windows' Z order: the first control goes to the top and each next one
// right after the last. Names with no control are skipped, and the others keep their order.
void MainForm::TabOrderFirst(std::initializer_list<std::string_view> controls) {
  HWND after = HWND_TOP;
  for (std::string_view name : controls) {
    HWND control = form_->Control(name);
    if (!control) continue;
    // Only the Z order changes; position, size and activation stay as they are.
    SetWindowPos(control, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = control;
  }
}

// Two menus whose item ids come back through events.menu; & marks each mnemonic.
HMENU MainForm::BuildMenu() {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenuA(file, MF_STRING, kMnuRefreshDeviceNames, "&Refresh Device Names");
  AppendMenuA(file, MF_STRING, kMnuFileSaveReport, "&Save test report...");
  AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(file, MF_STRING, kMnuFileExit, "E&xit");
  HMENU help = CreatePopupMenu();
  AppendMenuA(help, MF_STRING, kMnuHelpAbout, "&About QLBalanceTool...");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), "&Help");
  return bar;
}

void MainForm::BuildMainWindow() {
  form_ = std::make_unique<Win32Form>(ctl::winMain, kMainCaption, kClientWidth, kClientHeight,
                                      kMainStyle, nullptr, BuildMenu());
  Win32Form& f = *form_;
  // Centred on the work area, so the task bar does not cover it.
  f.CenterOnWorkArea();
  // The tab control fills the client area within a 6-pixel margin.
  f.Add(nullptr, ctl::SSTab1, Kind::Tab, "", 6, 6, kClientWidth - 12, kClientHeight - 12);
  // Pages in PageCaptions order: profile, raw serial test, common, specific, advanced.
  std::vector<HWND> pages = f.AddTabPages(ctl::SSTab1, PageCaptions());
  BuildProfilePage(pages[0]);
  BuildRawSerialTestPage(pages[1]);
  BuildCommonPage(pages[2]);
  BuildSpecificPage(pages[3]);
  BuildAdvancedPage(pages[4]);
}

void MainForm::BuildProfilePage(HWND page) {
  Win32Form& f = *form_;
  f.Add(page, ctl::frmScaleInstance, Kind::Frame, "Scale/SO Instance:", 8, 6, 376, 70);
  f.BeginFrame(ctl::frmScaleInstance);
  // The list starts 4 pixels past the value AddCaption returns, so it follows the caption's
  // length.
  const int listX = f.AddCaption(page, ctl::labelProfileName, "Profile Name:", 18, 34) + 4;
  f.Add(page, ctl::lstProfiles, Kind::Combo, "", listX, 30, 240 - listX, 0);
  f.Add(page, ctl::btnAdd, Kind::Button, "&Add", 248, 29, 60, 24);
  f.Add(page, ctl::btnRemove, Kind::Button, "&Remove", 314, 29, 62, 24);
  f.EndFrame();
  f.AddTooltip(ctl::btnAdd, "New Device Instance");
  f.AddTooltip(ctl::btnRemove, "Delete Device Instance");

  // Two lists a row, wide enough for a stored text shown as "38400 (stored)".
  f.Add(page, ctl::frmSerialCommunications, Kind::Frame, "Serial Communications:", 8, 84, 376, 122);
  f.BeginFrame(ctl::frmSerialCommunications);
  LabelledCombo(f, page, "Serial Port:", ctl::lstSerialPort, 18, 104, 170);
  LabelledCombo(f, page, "Baud Rate:", ctl::lstBaudRate, 198, 104, 174);
  LabelledCombo(f, page, "Data Bits", ctl::lstDataBits, 18, 150, 170);
  LabelledCombo(f, page, "Parity:", ctl::lstParity, 198, 150, 174);
  f.EndFrame();

  // 46 pixels lower than 168: the logging frame's top lands at 214, 8 below the serial frame's
  // bottom at 84 + 122 = 206.
  constexpr int logY = 214 - 168;  // below the serial settings
  f.Add(page, ctl::frmLogging, Kind::Frame, "Logging:", 8, 168 + logY, 376, 118);
  f.BeginFrame(ctl::frmLogging);
  // One value column for both logging rows, set by the wider caption.
  const int logX = 18 + Win32Form::CaptionColumn({"Verbosity:", "Log File:"}) + 4;
  f.AddCaption(page, "Label5", "Verbosity:", 18, 192 + logY);
  f.Add(page, ctl::lstVerbosity, Kind::Combo, "", logX, 188 + logY, 374 - logX, 0);
  f.AddCaption(page, "Label4", "Log File:", 18, 224 + logY);
  f.Add(page, ctl::lblLogFile, Kind::ValueLabel, "c:\\OposAdmin.log", logX, 222 + logY, 374 - logX,
        20);
  f.Add(page, ctl::btnSetLogFile, Kind::Button, "&Set Log File", logX, 250 + logY, 100, 26);
  f.EndFrame();

  // The UnifiedPOS release the service object presents, below the logging.
  constexpr int uposY = 168 + logY + 118 + 8;
  // uposY is 168 + 46 + 118 + 8 = 340, 8 below the logging frame's bottom at 332.
  f.Add(page, ctl::frmUnifiedPos, Kind::Frame, "UnifiedPOS:", 8, uposY, 376, 60);
  f.BeginFrame(ctl::frmUnifiedPos);
  const int uposX = 18 + Win32Form::CaptionColumn({"UposVersion:"}) + 4;
  f.AddCaption(page, "", "UposVersion:", 18, uposY + 28);
  f.Add(page, ctl::lstUposVersion, Kind::Combo, "", uposX, uposY + 24, 120, 0);
  f.EndFrame();

  // Height 280 + 46 = 326 puts this frame's bottom at 332, level with the logging frame.
  f.Add(page, ctl::frmDetails, Kind::Frame, "Profile Details:", 392, 6, 364, 280 + logY);
  f.BeginFrame(ctl::frmDetails);
  // Two rows are taller, 40 and 56, for descriptions that wrap.
  Details(f, page, 400, 748,
          {{"Model Number:", ctl::lblModel, 28},
           {"Service Object:", ctl::lblService, 56},
           {"Prog ID:", ctl::lblProgID, 84},
           {"Service Version:", ctl::lblServiceVer, 112},
           {"Service Description:", ctl::lblServiceDesc, 140, 40},
           {"Admin Version:", ctl::lblAdminVersion, 188},
           {"Description:", ctl::lblDescription, 216, 56}});
  f.EndFrame();
}

void MainForm::BuildRawSerialTestPage(HWND page) {
  Win32Form& f = *form_;
  f.Add(page, "Frame8", Kind::Frame, "Serial Communications:", 8, 6, 748, 76);
  f.BeginFrame("Frame8");
  // The port list as wide as the editor's, for marks such as "COM12 (present)".
  LabelledCombo(f, page, "Serial Port:", ctl::lstScaleTestSerialPort, 18, 26, 170);
  LabelledCombo(f, page, "Baud Rate:", ctl::lstScaleTestBaudRate, 200, 26, 100);
  LabelledCombo(f, page, "Data Bits:", ctl::lstScaleTestDataBits, 312, 26, 100);
  LabelledCombo(f, page, "Parity:", ctl::lstScaleTestParity, 424, 26, 100);
  f.EndFrame();
  f.Add(page, "frmTest", Kind::Frame, "Test:", 8, 90, 748, 150);
  f.BeginFrame("frmTest");
  // The two captions share one column, so the function list and the response label line up.
  const int x = 18 + Win32Form::CaptionColumn({"Scale Function:", "Scale Response:"}) + 4;
  f.AddCaption(page, "", "Scale Function:", 18, 118);
  f.Add(page, ctl::lstScaleTestScaleFunction, Kind::Combo, "", x, 114, 330, 0);
  // 10 pixels right of the 330-wide function list.
  f.Add(page, ctl::cmdScaleTestSend, Kind::Button, "Send", x + 340, 113, 80, 26);
  f.AddCaption(page, "", "Scale Response:", 18, 160);
  // 60 pixels high for the multi-line "From COM… at …:" response.
  f.Add(page, ctl::lblScaleTestScaleResponse, Kind::FixedLabel, "", x, 156, 742 - x, 60);
  f.EndFrame();
}

void MainForm::BuildCommonPage(HWND page) {
  Win32Form& f = *form_;
  // Height kFrameBottom - 6 puts the bottom at 434, above the status bar row.
  f.Add(page, ctl::frmCommonProperties, Kind::Frame, "Common Properties:", 8, 6, 440,
        kFrameBottom - 6);
  f.BeginFrame(ctl::frmCommonProperties);
  // A row of two lines is 32 high instead of 19; a row with a refresh button gives it room by
  // narrowing its value.
  const struct {
    const char* caption;
    std::string_view label;
    int lines = 1;
    std::string_view refresh = {};
  } rows[] = {{"DeviceName:", ctl::lblDeviceName},
              {"DeviceDescription:", ctl::lblDeviceDescription},
              {"ServiceObjectDescription:", ctl::lblServiceObjectDescription, 2},
              {"ServiceObjectVersion:", ctl::lblServiceObjectVersion},
              {"OpenResult:", ctl::lblOpenResult},
              {"  State:", ctl::lblState, 1, ctl::cmdRefreshState},
              {"   Claimed:", ctl::lblClaimed},
              {"DataCount:", ctl::lblDataCount, 1, ctl::cmdRefreshDataCount},
              {"CheckHealthText:", ctl::lblCheckHealthText, 2},
              {"PowerState:", ctl::lblPowerState},
              {"CapPowerReporting:", ctl::lblCapPowerReporting},
              {"ResultCode:", ctl::lblResultCode},
              {"ResultCodeExtended:", ctl::lblResultCodeExtended}};
  const char* const powerCaption = "PowerNotify:";
  const char* const conversionCaption = "BinaryConversion:";
  // The check boxes' and setting lists' captions widen the column too, so they share the rows'
  // value column.
  int column = Win32Form::CaptionColumn(
      {" DeviceEnabled:", " FreezeEvents:", powerCaption, conversionCaption});
  for (const auto& row : rows) column = std::max(column, Win32Form::CaptionColumn({row.caption}));
  const int right = 438, valueX = 18 + column + 4;
  const int refreshWidth = Win32Form::ButtonWidth({"refresh"});
  int y = 28;
  for (const auto& row : rows) {
    // Rows follow each other 1 pixel apart: a one-line row advances y by 20, a two-line row by 33.
    const int h = row.lines == 1 ? 19 : 32;
    const int w = right - valueX - (row.refresh.empty() ? 0 : refreshWidth + 4);
    f.AddCaption(page, "", row.caption, 18, y + 2);
    f.Add(page, row.label, ValueKind(row.label), "", valueX, y, w, h);
    if (!row.refresh.empty())
      f.Add(page, row.refresh, Kind::Button, "refresh", right - refreshWidth, y, refreshWidth, h);
    y += h + 1;
  }
  // Two boxes a row, the left ones in the value column, the right ones at
  // the frame's edge; then the setting lists in the value column.
  y += 4;
  // The right-hand check boxes end at the frame's right edge, 438.
  const int rightColumn = Win32Form::CaptionColumn({" DataEventEnabled:", " AutoDisable:"});
  const int x2 = right - CheckWidth(rightColumn);
  f.Add(page, ctl::chkDeviceEnabled, Kind::Check, " Device&Enabled:", 18, y, CheckWidth(column),
        18);
  f.Add(page, ctl::chkDataEventEnabled, Kind::Check, " DataEventEnabled:", x2, y,
        CheckWidth(rightColumn), 18);
  y += 21;
  f.Add(page, ctl::chkFreezeEvents, Kind::Check, " FreezeEvents:", 18, y, CheckWidth(column), 18);
  f.Add(page, ctl::chkAutoDisable, Kind::Check, " AutoDisable:", x2, y, CheckWidth(rightColumn),
        18);
  y += 24;
  f.AddCaption(page, "", powerCaption, 18, y + 4);
  // One width for both setting lists, from the widest of their texts.
  const int settingWidth = Win32Form::ListWidth(
      {"OPOS_PN_DISABLED", "OPOS_PN_ENABLED", "OPOS_BC_NONE", "OPOS_BC_NIBBLE", "OPOS_BC_DECIMAL"});
  f.Add(page, ctl::lstPowerNotify, Kind::Combo, "", valueX, y, settingWidth, 0);
  y += 27;
  f.AddCaption(page, "", conversionCaption, 18, y + 4);
  f.Add(page, ctl::lstBinaryConversion, Kind::Combo, "", valueX, y, settingWidth, 0);
  f.EndFrame();

  f.Add(page, ctl::frmCommonMethods, Kind::Frame, "Common Methods:", 456, 6, 300, 232);
  f.BeginFrame(ctl::frmCommonMethods);
  // The lists at the frame's edge, as wide as their texts; the buttons take
  // the rest.
  std::vector<std::string> levels = Texts(HealthLevelItems(), "'Level' parameter");
  // The level texts are appended so one width, from the widest text of either list, fits both
  // lists.
  std::vector<std::string> timeouts = Texts(ClaimTimeoutItems(), "'Timeout' parameter");
  timeouts.insert(timeouts.end(), levels.begin(), levels.end());
  // The lists end at 746, inside the methods frame's right edge.
  const int listX = 746 - Win32Form::ListWidth(timeouts);
  // Buttons start at 466 and stop 8 before the lists.
  const int buttonWidth = listX - 8 - 466;
  const struct {
    std::string_view button;
    const char* caption;
    std::string_view list = {};
    const char* placeholder = "";
  } methods[] = {{ctl::cmdOpen, "&Open"},
                 {ctl::cmdClaimDevice, "&ClaimDevice", ctl::lstClaimTimeout, "'Timeout' parameter"},
                 {ctl::cmdReleaseDevice, "ReleaseDe&vice"},
                 {ctl::cmdClose, "C&lose"},
                 {ctl::cmdCheckHealth, "Check&Health", ctl::lstCheckHealth, "'Level' parameter"},
                 {ctl::cmdClearInput, "Clear&Input"}};
  // Buttons 26 high, 34 apart, with each list 2 lower so it is centred on its button.
  y = 28;
  for (const auto& m : methods) {
    f.Add(page, m.button, Kind::Button, m.caption, 466, y, buttonWidth, 26);
    if (!m.list.empty())
      f.Add(page, m.list, Kind::EditCombo, m.placeholder, listX, y + 2, 746 - listX, 0);
    y += 34;
  }
  f.EndFrame();

  f.Add(page, ctl::frmControlObject, Kind::Frame, "Control Object:", 456, 246, 300,
        kFrameBottom - 246);
  f.BeginFrame(ctl::frmControlObject);
  // Captions above their values: the description is too long to sit beside.
  f.AddCaption(page, "", " ControlObjectVersion:", 466, 264);
  f.Add(page, ctl::lblCOVersion, Kind::ValueLabel, "", 466, 280, 280, 20);
  f.AddCaption(page, "", "ControlObjectDescription:", 466, 306);
  f.Add(page, ctl::lblCODescription, Kind::ValueLabel, "", 466, 322, 280, 34);
  // The notice fills the rest of the frame, ending at 428, 6 above kFrameBottom.
  f.Add(page, ctl::lblCONotice, Kind::Label, "", 466, 362, 280, kFrameBottom - 368);
  f.EndFrame();
  f.Add(page, ctl::sbrStatus[0], Kind::StatusBar, "", 0, 0, 0, 0);
  // The line below the frames, starting 6 below kFrameBottom.
  f.Add(page, ctl::lblUnderTest[0], Kind::Label, "", 8, kFrameBottom + 6, 748, 18);
  // Tab goes through the methods in the order of a test first, DeviceEnabled
  // right after the claim; then the properties.
  TabOrderFirst({ctl::cmdOpen, ctl::lstClaimTimeout, ctl::cmdClaimDevice, ctl::chkDeviceEnabled,
                 ctl::cmdReleaseDevice, ctl::cmdClose, ctl::lstCheckHealth, ctl::cmdCheckHealth,
                 ctl::cmdClearInput});
}

void MainForm::BuildSpecificPage(HWND page) {
  Win32Form& f = *form_;
  f.Add(page, ctl::frmScaleProperties, Kind::Frame, "Scale Properties:", 8, 6, 370,
        kFrameBottom - 6);
  f.BeginFrame(ctl::frmScaleProperties);
  // The y of each row is given as 0 because the loop below places the rows 26 apart from y 28.
  const Detail labels[] = {{"MaximumWeight:", ctl::lblMaximumWeight, 0},
                           {" WeightUnit:", ctl::lblWeightUnit, 0},
                           {"MaxDisplayTextChars:", ctl::lblMaxDisplayTextChars, 0},
                           {"CapDisplay:", ctl::lblCapDisplay, 0},
                           {"CapDisplayText:", ctl::lblCapDisplayText, 0},
                           {"CapPriceCalculating:", ctl::lblCapPriceCalculating, 0},
                           {"CapTareWeight:", ctl::lblCapTareWeight, 0},
                           {"CapZeroScale:", ctl::lblCapZeroScale, 0}};
  const char* const asyncCaption = "       AsyncMode:";
  // The price, tare and AsyncMode captions widen the column too, so every value on this frame
  // shares it.
  int column = Win32Form::CaptionColumn({"SalesPrice:", "UnitPrice:", "TareWeight:", asyncCaption});
  for (const Detail& d : labels) column = std::max(column, Win32Form::CaptionColumn({d.caption}));
  const int right = 368, valueX = 18 + column + 4;
  int y = 28;
  for (const Detail& d : labels) {
    f.AddCaption(page, "", d.caption, 18, y + 2);
    f.Add(page, d.label, ValueKind(d.label), "", valueX, y, right - valueX, 20);
    y += 26;
  }
  // Prices and tare: the value, then its read and write buttons.
  const int buttonWidth = Win32Form::ButtonWidth({"read", "write"});
  // The value narrows to leave two button widths and two 4-pixel gaps before the right edge.
  const int valueWidth = right - valueX - 2 * (buttonWidth + 4);
  const int readX = valueX + valueWidth + 4, writeX = readX + buttonWidth + 4;
  y += 6;
  f.AddCaption(page, "", "SalesPrice:", 18, y + 2);
  f.Add(page, ctl::lblSalesPrice, ValueKind(ctl::lblSalesPrice), "", valueX, y, valueWidth, 20);
  // Sales price has a read button only; its write column stays empty.
  f.Add(page, ctl::cmdReadSalesPrice, Kind::Button, "read", readX, y - 2, buttonWidth, 24);
  y += 30;
  f.AddCaption(page, "", "UnitPrice:", 18, y + 3);
  f.Add(page, ctl::txtUnitPrice, Kind::Edit, "", valueX, y, valueWidth, 22);
  f.Add(page, ctl::cmdReadUnitPrice, Kind::Button, "read", readX, y - 1, buttonWidth, 24);
  f.Add(page, ctl::cmdWriteUnitPrice, Kind::Button, "write", writeX, y - 1, buttonWidth, 24);
  y += 30;
  f.AddCaption(page, "", "TareWeight:", 18, y + 3);
  // Tare is read-only as an edit box but has read and write buttons.
  f.Add(page, ctl::txtTareWeight, Kind::ReadOnlyEdit, "", valueX, y, valueWidth, 22);
  f.Add(page, ctl::cmdReadTareWeight, Kind::Button, "read", readX, y - 1, buttonWidth, 24);
  f.Add(page, ctl::cmdWriteTareWeight, Kind::Button, "write", writeX, y - 1, buttonWidth, 24);
  y += 34;
  f.Add(page, ctl::chkAsyncMode, Kind::Check, asyncCaption, 18, y, CheckWidth(column), 18);
  f.EndFrame();

  f.Add(page, ctl::frmScaleMethods, Kind::Frame, "Scale Methods:", 386, 6, 370, kFrameBottom - 6);
  f.BeginFrame(ctl::frmScaleMethods);
  const int methodWidth = Win32Form::ButtonWidth({"DisplayText", "ZeroScale", "ReadWeight"});
  // The method buttons end at 746, the frame's inner right edge.
  const int methodX = 746 - methodWidth;
  f.Add(page, ctl::txtDisplayText, Kind::Edit, "'Text' parameter", 396, 30, methodX - 8 - 396, 22);
  f.Add(page, ctl::cmdDisplayText, Kind::Button, "Display&Text", methodX, 28, methodWidth, 26);
  f.Add(page, ctl::cmdZeroScale, Kind::Button, "&ZeroScale", methodX, 70, methodWidth, 26);
  f.Add(page, ctl::lstReadWeightTimeout, Kind::EditCombo, "'Timeout' parameter", 396, 114,
        Win32Form::ListWidth(Texts(ReadWeightTimeoutItems(), "'Timeout' parameter")), 0);
  f.Add(page, ctl::cmdReadWeight, Kind::Button, "Read&Weight", methodX, 112, methodWidth, 26);
  f.AddCaption(page, "", "Weight Data", 396, 152);
  // The raw thousandths as the device reports them, and beside them the
  // weight in its unit as a reader takes it.
  f.Add(page, ctl::lblWeight, Kind::FixedLabel, "", 396, 170, 150, 24);
  f.Add(page, ctl::lblWeightInUnit, Kind::FixedLabel, "", 554, 170, 746 - 554, 24);
  // Live weight: only a device that reports its status shows these.
  const char* const notifyCaption = " StatusNotify:";
  f.Add(page, ctl::chkStatusNotify, Kind::Check, notifyCaption, 396, 210,
        CheckWidth(Win32Form::CaptionColumn({notifyCaption})), 18);
  f.AddCaption(page, ctl::lblLiveWeightCaption, "Live Weight", 396, 238);
  f.Add(page, ctl::lblLiveWeight, Kind::FixedLabel, "", 396, 256, 746 - 396, 24);
  // Height measured at the note's width; the note sits 8 pixels above the frame bottom.
  const int noteHeight = Win32Form::TextHeight(kBuiltInNote, 746 - 396);
  f.Add(page, ctl::lblBuiltInNote[1], Kind::Label, "", 396, kFrameBottom - 8 - noteHeight,
        746 - 396, noteHeight);
  f.EndFrame();
  f.Add(page, ctl::sbrStatus[1], Kind::StatusBar, "", 0, 0, 0, 0);
  f.Add(page, ctl::lblUnderTest[1], Kind::Label, "", 8, kFrameBottom + 6, 748, 18);
  TabOrderFirst({ctl::lstReadWeightTimeout, ctl::cmdReadWeight, ctl::cmdZeroScale,
                 ctl::txtDisplayText, ctl::cmdDisplayText});
}

void MainForm::BuildAdvancedPage(HWND page) {
  Win32Form& f = *form_;
  f.Add(page, ctl::sbrStatus[3], Kind::StatusBar, "", 0, 0, 0, 0);
  f.Add(page, ctl::lblUnderTest[3], Kind::Label, "", 8, kFrameBottom + 6, 748, 18);
  f.Add(page, ctl::sbrStatus[2], Kind::StatusBar, "", 0, 0, 0, 0);
  f.Add(page, ctl::frmDirectIO, Kind::Frame, "Service Object Direct I/O:", 8, 6, 370, 120);
  f.BeginFrame(ctl::frmDirectIO);
  const int directWidth = Win32Form::ButtonWidth({"DirectIO"});
  // The combos start 8 past the wider of the DirectIO button and the "SO response" caption.
  const int comboX = 18 + std::max(directWidth, Win32Form::CaptionColumn({"SO response"})) + 8;
  const int comboWidth = 368 - comboX;
  f.Add(page, ctl::cmdDirectIO, Kind::Button, "&DirectIO", 18, 25, directWidth, 26);
  f.Add(page, ctl::Combo1, Kind::EditCombo, "'Command' parameter", comboX, 27, comboWidth, 0);
  // The data and the string come back from the service object.
  f.AddCaption(page, "", "SO response", 18, 62);
  f.Add(page, ctl::Combo2, Kind::EditCombo, "'pData' parameter", comboX, 58, comboWidth, 0);
  f.Add(page, ctl::Combo3, Kind::EditCombo, "'pString' parameter", comboX, 88, comboWidth, 0);
  f.EndFrame();

  f.Add(page, ctl::frmInitialScaleAttributes, Kind::Frame, "Initial Scale Attributes:", 8, 134, 370,
        kFrameBottom - 134);
  f.BeginFrame(ctl::frmInitialScaleAttributes);
  // One column for the three captions, so the list and both numeric boxes line up.
  const int x =
      18 + Win32Form::CaptionColumn({"WeightUnits:", "MaximumWeight:", "MaxDisplayTextChars:"}) + 4;
  f.AddCaption(page, "", "WeightUnits:", 18, 160);
  f.Add(page, ctl::lstInitialWeightUnits, Kind::Combo, "", x, 156, 120, 0);
  f.AddCaption(page, "", "MaximumWeight:", 18, 188);
  // Numeric boxes start at "0"; their key, paste and focus events go to the profile presenter.
  f.Add(page, ctl::txtInitialMaximumWeight, Kind::NumericEdit, "0", x, 184, 80, 22);
  f.AddCaption(page, "", "MaxDisplayTextChars:", 18, 216);
  f.Add(page, ctl::txtInitialMaxDisplayTextChars, Kind::NumericEdit, "0", x, 212, 80, 22);
  // Captions left of their boxes, the boxes in one column.
  const struct {
    std::string_view box;
    const char* caption;
  } checks[] = {{ctl::chkInitialCapDisplay, " CapDisplay:"},
                {ctl::chkInitialCapDisplayText, "  CapDisplayText:"},
                {ctl::chkInitialCapPriceCalculating, "CapPriceCalculating:"},
                {ctl::chkInitialCapTareWeight, "  CapTareWeight:"},
                {ctl::chkInitialCapZeroScale, " CapZeroScale:"}};
  int checkWidth = 0;
  for (const auto& c : checks)
    checkWidth = std::max(checkWidth, Win32Form::CaptionColumn({c.caption}));
  checkWidth += GetSystemMetrics(SM_CXMENUCHECK) + 8;  // the box and the gap before it
  // The check boxes start 240 and follow each other 21 apart.
  int y = 240;
  for (const auto& c : checks) {
    f.Add(page, c.box, Kind::Check, c.caption, 18, y, checkWidth, 18);
    y += 21;
  }
  const char* const info =
      "These initial scale attributes may only be set before the device is 'Opened'.";
  const char* const units = "(Units received from scale will always override this setting)";
  y += 2;
  // Height measured from the text at 350 wide, so the label fits however it wraps.
  f.Add(page, ctl::lblInfo, Kind::Label, info, 18, y, 350, Win32Form::TextHeight(info, 350));
  y += Win32Form::TextHeight(info, 350) + 4;
  f.Add(page, ctl::lblNote, Kind::Label, units, 18, y, 350, Win32Form::TextHeight(units, 350));
  f.EndFrame();

  f.Add(page, ctl::frmVendorCmds, Kind::Frame, "Vendor (QL) Specific Commands:", 386, 6, 370,
        kFrameBottom - 6);
  f.BeginFrame(ctl::frmVendorCmds);
  const char* const latch = "Enable Transaction Latch";
  const char* const allowZero = "Accept zero weight readings from scale";
  f.Add(page, ctl::chkLatch, Kind::Check, latch, 396, 28,
        CheckWidth(Win32Form::CaptionColumn({latch})), 18);
  f.Add(page, ctl::chkMfgAllow0, Kind::Check, allowZero, 396, 52,
        CheckWidth(Win32Form::CaptionColumn({allowZero})), 18);
  const int vendorWidth = Win32Form::ButtonWidth({"Get Scale Protocol", "Get Transaction"});
  const int protocolX = 396 + vendorWidth + 8;
  f.Add(page, ctl::cmdProto, Kind::Button, "Get Scale &Protocol", 396, 84, vendorWidth, 26);
  f.Add(page, ctl::lblProtocol, Kind::ValueLabel, "", protocolX, 87, 746 - protocolX, 20);
  f.Add(page, ctl::cmdGetTransaction, Kind::Button, "&Get Transaction", 396, 124, vendorWidth, 26);
  // The transaction's three values, each under its caption.
  const struct {
    const char* caption;
    std::string_view label;
  } transaction[] = {{"WEIGHT", ctl::lblTransactionWeight},
                     {"UNIT PRICE", ctl::lblTransactionUnitPrice},
                     {"SALES PRICE", ctl::lblTransactionSalesPrice}};
  // The 350-pixel width less two 8-pixel gaps, split three ways: 334 / 3 = 111 per cell.
  const int cell = (746 - 396 - 2 * 8) / 3;
  int cellX = 396;
  for (const auto& t : transaction) {
    f.AddCaption(page, "", t.caption, cellX, 160);
    f.Add(page, t.label, Kind::ValueLabel, "", cellX, 178, cell, 20);
    cellX += cell + 8;
  }
  const char* const note =
      "Using these vendor-specific functions will make your POS application non-portable.";
  f.Add(page, ctl::lblNonPort, Kind::Label, note, 396, 214, 746 - 396,
        Win32Form::TextHeight(note, 746 - 396));
  const int noteHeight = Win32Form::TextHeight(kBuiltInNote, 746 - 396);
  f.Add(page, ctl::lblBuiltInNote[3], Kind::Label, "", 396, kFrameBottom - 8 - noteHeight,
        746 - 396, noteHeight);
  f.EndFrame();
}

int MainForm::Run() {
  // Set before the hook exists, so the hook always finds this form.
  hookedForm = this;
  // A keyboard hook on this thread only, as the window's messages arrive here.
  keyHook_ = SetWindowsHookExA(WH_KEYBOARD, &MainForm::KeyHook, nullptr, GetCurrentThreadId());
  // Loaded after the hook, so keys during load are already handled.
  presenter_->Form_Load();
  MSG msg;
  // GetMessage returns 0 on WM_QUIT and -1 on error; both end the loop.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    // A visible About box gets its dialog keys first, then the main window.
    if (aboutForm_ && IsWindowVisible(aboutForm_->Hwnd()) &&
        IsDialogMessageA(aboutForm_->Hwnd(), &msg))
      continue;
    if (IsWindow(form_->Hwnd()) && IsDialogMessageA(form_->Hwnd(), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // The WM_QUIT's wParam, 0 from the destroyed handler.
  return static_cast<int>(msg.wParam);
}

void MainForm::ShowAddInstance(AddInstanceDialog& dialog) {
  // The dialog lives on the stack, so it is gone when this returns.
  Win32Form f(ctl::winAddInstance, "New Device", 300, 96, kDialogStyle, form_->Hwnd());
  const int editX = f.AddCaption(nullptr, ctl::Label1, "Device Name:", 12, 18) + 4;
  f.Add(nullptr, ctl::txtDevName, Kind::Edit, "", editX, 14, 288 - editX, 22);
  f.Add(nullptr, ctl::Command1, Kind::DefaultButton, "&OK", 122, 56, 78, 26);
  f.Add(nullptr, ctl::Command2, Kind::Button, "&Cancel", 210, 56, 78, 26);
  f.SetDialogButtons(ctl::Command1, ctl::Command2);
  f.events.click = [&dialog](std::string_view c) {
    if (c == ctl::Command1) dialog.Command1_Click();
    if (c == ctl::Command2) dialog.Command2_Click();
  };
  // Closing the window counts as Cancel.
  f.events.closeRequest = [&dialog] { dialog.Command2_Click(); };
  // Boxes raised by the dialog are owned by it while it runs.
  modalForm_ = &f;
  dialog.Form_Load(f);
  f.CenterOn(form_->Hwnd());
  ShowWindow(f.Hwnd(), SW_SHOW);  // focus can only go into a visible window
  // Called only after the window is shown, so focus can be set within it.
  dialog.Form_Activate();
  // Returns once the dialog hides itself.
  f.RunModal(form_->Hwnd());
  // Later boxes fall back to the About box or the main window.
  modalForm_ = nullptr;
}

void MainForm::ShowLogFile(LogFileDialog& dialog) {
  // Built the same way as Add Instance: modal, on the stack, Cancel on close.
  Win32Form f(ctl::winLogFile, "Log File", 420, 130, kDialogStyle, form_->Hwnd());
  f.Add(nullptr, "Frame1", Kind::Frame, "OPOS Log File", 8, 6, 404, 66);
  f.Add(nullptr, ctl::txtLogFile, Kind::Edit, "", 18, 32, 296, 22);
  f.Add(nullptr, ctl::btnBrowse, Kind::Button, "&Browse", 322, 30, 80, 26);
  f.Add(nullptr, ctl::btnOk, Kind::DefaultButton, "&OK", 242, 90, 80, 26);
  f.Add(nullptr, ctl::btnCancel, Kind::Button, "&Cancel", 330, 90, 80, 26);
  f.SetDialogButtons(ctl::btnOk, ctl::btnCancel);
  f.events.click = [&dialog](std::string_view c) {
    if (c == ctl::btnBrowse) dialog.btnBrowse_Click();
    if (c == ctl::btnOk) dialog.btnOk_Click();
    if (c == ctl::btnCancel) dialog.btnCancel_Click();
  };
  f.events.closeRequest = [&dialog] { dialog.btnCancel_Click(); };
  modalForm_ = &f;
  dialog.Form_Load(f);
  f.CenterOn(form_->Hwnd());
  ShowWindow(f.Hwnd(), SW_SHOW);
  // Focus is set after the window is shown, as focus needs a visible window.
  f.SetFocus(ctl::txtLogFile);
  f.RunModal(form_->Hwnd());
  modalForm_ = nullptr;
}

void MainForm::ShowAbout() {
  // An open About box is brought to the front rather than opened twice.
  if (aboutForm_ && !aboutForm_->IsClosed()) {
    SetForegroundWindow(aboutForm_->Hwnd());
    return;
  }
  // The old form goes before about_ is replaced, since its click handlers hold a raw pointer to
  // the old AboutBox.
  aboutForm_.reset();
  about_ = std::make_unique<AboutBox>(app_.Version(), app_.controlObject);
  aboutForm_ =
      std::make_unique<Win32Form>(ctl::winAbout, "About", 460, 330, kDialogStyle, form_->Hwnd());
  Win32Form& f = *aboutForm_;
  f.Add(nullptr, ctl::lblTitle, Kind::Label, "", 16, 12, 428, 18);
  f.Add(nullptr, ctl::lblVersion, Kind::Label, "Version:", 16, 34, 200, 16);
  f.Add(nullptr, ctl::lblPN, Kind::Label, "P/N: ", 16, 52, 300, 16);
  f.Add(nullptr, "Line1", Kind::Line, "", 16, 76, 428, 2);
  f.Add(nullptr, ctl::Label1, Kind::Label, "", 16, 84, 428, 44);
  f.Add(nullptr, ctl::lblComment, Kind::Label, "", 16, 132, 428, 60);
  f.Add(nullptr, "Line2", Kind::Line, "", 16, 198, 428, 2);
  f.Add(nullptr, ctl::lblLegalNotice, Kind::Label, "", 16, 206, 428, 16);
  f.Add(nullptr, ctl::lblDisclaimer, Kind::Label, "", 16, 228, 330, 90);
  f.Add(nullptr, ctl::cmdOK, Kind::DefaultButton, "OK", 360, 290, 84, 26);
  // OK stands in both button roles.
  f.SetDialogButtons(ctl::cmdOK, ctl::cmdOK);
  AboutBox* about = about_.get();
  f.events.click = [about](std::string_view c) {
    if (c == ctl::cmdOK) about->cmdOK_Click();
  };
  f.events.closeRequest = [about] { about->cmdOK_Click(); };
  about->Form_Load(f);
  f.CenterOn(form_->Hwnd());
  // Modeless: returns at once, and Run's loop feeds the box its dialog messages.
  ShowWindow(f.Hwnd(), SW_SHOW);
}

std::string MainForm::AskSaveFileName(const std::string& title, const std::string& initial) {
  // Zero-filled, and the initial name is copied only when it is shorter than the buffer, so a
  // terminator always remains; a longer name opens the dialog empty.
  char file[MAX_PATH] = {};
  if (initial.size() < sizeof(file)) initial.copy(file, initial.size());
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = BoxOwner();
  // A name ending in ".txt" (case counts, and longer than the suffix alone) gets the text filter;
  // anything else gets the log filter.
  const bool text = initial.size() > 4 && initial.compare(initial.size() - 4, 4, ".txt") == 0;
  // Filter pairs separated by NUL; the literal's own terminator ends the list with a double NUL.
  ofn.lpstrFilter = text ? "Text files (*.txt)\0*.txt\0All files (*.*)\0*.*\0"
                         : "Log files (*.log)\0*.log\0All files (*.*)\0*.*\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof(file);
  ofn.lpstrTitle = title.c_str();
  // OFN_NOCHANGEDIR keeps the program's current directory where it was.
  ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  // Both cancel and failure give "", as FormHost promises.
  if (!GetSaveFileNameA(&ofn)) return "";
  return file;
}

void MainForm::CloseMainWindow() { PostMessageA(form_->Hwnd(), WM_CLOSE, 0, 0); }

// Owner choice, in order: a running modal dialog, then the About box while it is active, then the
// main window; nullptr before the main window exists.
HWND MainForm::BoxOwner() const {
  if (modalForm_) return modalForm_->Hwnd();
  if (aboutForm_ && !aboutForm_->IsClosed() && GetActiveWindow() == aboutForm_->Hwnd())
    return aboutForm_->Hwnd();
  return form_ ? form_->Hwnd() : nullptr;
}

// Reads the running program's version resource; any step that fails returns what was filled so
// far.
ProgramVersion ReadOwnVersion() {
  ProgramVersion version;
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (size == 0) return version;
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path, 0, size, data.data())) return version;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
    // Major and minor from the high and low words of the first half, revision from the high word
    // of the second.
    version.major = HIWORD(fixed->dwFileVersionMS);
    version.minor = LOWORD(fixed->dwFileVersionMS);
    version.revision = HIWORD(fixed->dwFileVersionLS);
  }
  char* notice = nullptr;
  // Only this string table block is asked for; if it is missing, legalNotice stays empty.
  if (VerQueryValueA(data.data(), "\\StringFileInfo\\040904b0\\LegalCopyright",
                     reinterpret_cast<void**>(&notice), &length) &&
      notice && length > 0) {
    version.legalNotice.assign(notice, length);
    // The length may include trailing NULs, which are cut; a notice of only NULs gives npos + 1 =
    // 0 and empties the string.
    version.legalNotice.erase(version.legalNotice.find_last_not_of('\0') + 1);
  }
  return version;
}

}  // namespace ql::admin::win32
