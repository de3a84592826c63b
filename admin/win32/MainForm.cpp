#include "admin/win32/MainForm.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "admin/Controls.h"

namespace ql::admin::win32 {

namespace {
constexpr int kClientWidth = 780;
constexpr int kClientHeight = 540;
constexpr DWORD kMainStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

// A caption above a drop-down list, as the serial settings are laid out.
void LabelledCombo(Win32Form& f, HWND page, const char* caption, std::string_view list, int x,
                   int y, int w) {
  f.AddCaption(page, "", caption, x, y);
  f.Add(page, list, Kind::Combo, "", x, y + 18, w, 0);
}

// Captions in a column with their value labels beside them, up to right.
struct Detail {
  const char* caption;
  std::string_view label;
  int y;
  int h = 20;
};
void Details(Win32Form& f, HWND page, int x, int right, std::initializer_list<Detail> rows) {
  int column = 0;
  for (const Detail& d : rows) column = std::max(column, Win32Form::CaptionColumn({d.caption}));
  const int valueX = x + column + 4;
  for (const Detail& d : rows) {
    f.AddCaption(page, "", d.caption, x, d.y + 2);
    f.Add(page, d.label, Kind::ValueLabel, "", valueX, d.y, right - valueX, d.h);
  }
}
}  // namespace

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
    if (c != ctl::txtInitialMaximumWeight && c != ctl::txtInitialMaxDisplayTextChars) return;
    if (got) {
      p.profile.NumericGotFocus(c);
    } else {
      p.profile.NumericLostFocus(c);
    }
  };
  form_->events.keyPress = [&p](std::string_view c, char key, const std::string& text,
                                std::size_t start, std::size_t length) {
    return p.profile.NumericKeyPress(c, key, text, start, length);
  };
  form_->events.paste = [&p](std::string_view c, const std::string& pasted, const std::string& text,
                             std::size_t start, std::size_t length) {
    return p.profile.NumericPaste(c, pasted, text, start, length);
  };
  form_->events.menu = [&p](UINT id) {
    switch (id) {
      case kMnuRefreshDeviceNames:
        p.mnuRefreshDeviceNames_Click();
        break;
      case kMnuFileExit:
        p.mnuFileExit_Click();
        break;
      case kMnuHelpAbout:
        p.mnuHelpAbout_Click();
        break;
      default:
        break;
    }
  };
  form_->events.closeRequest = [this] { DestroyWindow(form_->Hwnd()); };
  form_->events.destroyed = [&p] {
    p.Form_Unload();
    PostQuitMessage(0);
  };
}

MainForm::~MainForm() = default;

HMENU MainForm::BuildMenu() {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenuA(file, MF_STRING, kMnuRefreshDeviceNames, "&Refresh Device Names");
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
  f.Add(nullptr, ctl::SSTab1, Kind::Tab, "", 6, 6, kClientWidth - 12, kClientHeight - 12);
  std::vector<HWND> pages = f.AddTabPages(ctl::SSTab1, PageCaptions());
  BuildProfilePage(pages[0]);
  BuildScaleTestPage(pages[1]);
  BuildCommonPage(pages[2]);
  BuildSpecificPage(pages[3]);
  BuildAdvancedPage(pages[4]);
}

void MainForm::BuildProfilePage(HWND page) {
  Win32Form& f = *form_;
  f.Add(page, ctl::frmScaleInstance, Kind::Frame, "Scale/SO Instance:", 8, 6, 376, 70);
  f.BeginFrame(ctl::frmScaleInstance);
  const int listX = f.AddCaption(page, ctl::labelProfileName, "Profile Name:", 18, 34) + 4;
  f.Add(page, ctl::lstProfiles, Kind::Combo, "", listX, 30, 240 - listX, 0);
  f.Add(page, ctl::btnAdd, Kind::Button, "&Add", 248, 29, 60, 24);
  f.Add(page, ctl::btnRemove, Kind::Button, "&Remove", 314, 29, 62, 24);
  f.EndFrame();
  f.AddTooltip(ctl::btnAdd, "New Device Instance");
  f.AddTooltip(ctl::btnRemove, "Delete Device Instance");

  f.Add(page, ctl::frmSerialCommunications, Kind::Frame, "Serial Communications:", 8, 84, 376, 76);
  f.BeginFrame(ctl::frmSerialCommunications);
  LabelledCombo(f, page, "Serial Port:", ctl::lstSerialPort, 18, 104, 82);
  LabelledCombo(f, page, "Baud Rate:", ctl::lstBaudRate, 108, 104, 82);
  LabelledCombo(f, page, "Data Bits", ctl::lstDataBits, 198, 104, 82);
  LabelledCombo(f, page, "Parity:", ctl::lstParity, 288, 104, 82);
  f.EndFrame();

  f.Add(page, ctl::frmLogging, Kind::Frame, "Logging:", 8, 168, 376, 118);
  f.BeginFrame(ctl::frmLogging);
  const int logX = 18 + Win32Form::CaptionColumn({"Verbosity:", "Log File:"}) + 4;
  f.AddCaption(page, "Label5", "Verbosity:", 18, 192);
  f.Add(page, ctl::lstVerbosity, Kind::Combo, "", logX, 188, 374 - logX, 0);
  f.AddCaption(page, "Label4", "Log File:", 18, 224);
  f.Add(page, ctl::lblLogFile, Kind::ValueLabel, "c:\\OposAdmin.log", logX, 222, 374 - logX, 20);
  f.Add(page, ctl::btnSetLogFile, Kind::Button, "&Set Log File", logX, 250, 100, 26);
  f.EndFrame();

  f.Add(page, ctl::frmDetails, Kind::Frame, "Profile Details:", 392, 6, 364, 280);
  f.BeginFrame(ctl::frmDetails);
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

void MainForm::BuildScaleTestPage(HWND page) {
  Win32Form& f = *form_;
  f.Add(page, "Frame8", Kind::Frame, "Serial Communications:", 8, 6, 748, 76);
  f.BeginFrame("Frame8");
  LabelledCombo(f, page, "Serial Port:", ctl::lstScaleTestSerialPort, 18, 26, 100);
  LabelledCombo(f, page, "Baud Rate:", ctl::lstScaleTestBaudRate, 130, 26, 100);
  LabelledCombo(f, page, "Data Bits:", ctl::lstScaleTestDataBits, 242, 26, 100);
  LabelledCombo(f, page, "Parity:", ctl::lstScaleTestParity, 354, 26, 100);
  f.EndFrame();
  f.Add(page, "frmTest", Kind::Frame, "Test:", 8, 90, 748, 150);
  f.BeginFrame("frmTest");
  const int x = 18 + Win32Form::CaptionColumn({"Scale Function:", "Scale Response:"}) + 4;
  f.AddCaption(page, "", "Scale Function:", 18, 118);
  f.Add(page, ctl::lstScaleTestScaleFunction, Kind::Combo, "", x, 114, 330, 0);
  f.Add(page, ctl::cmdScaleTestSend, Kind::Button, "Send", x + 340, 113, 80, 26);
  f.AddCaption(page, "", "Scale Response:", 18, 160);
  f.Add(page, ctl::lblScaleTestScaleResponse, Kind::FixedLabel, "", x, 156, 742 - x, 60);
  f.EndFrame();
}

void MainForm::BuildCommonPage(HWND page) {
  Win32Form& f = *form_;
  f.Add(page, "frmCommonProperties", Kind::Frame, "Common Properties:", 8, 6, 470, 440);
  f.Add(page, "frmCommonMethods", Kind::Frame, "Common Methods:", 486, 6, 270, 270);
  f.Add(page, ctl::frmControlObject, Kind::Frame, "Control Object:", 486, 284, 270, 162);
  f.BeginFrame(ctl::frmControlObject);
  // Captions above their values: the description is too long to sit beside.
  f.AddCaption(page, "", " ControlObjectVersion:", 496, 302);
  f.Add(page, ctl::lblCOVersion, Kind::ValueLabel, "", 496, 318, 250, 20);
  f.AddCaption(page, "", "ControlObjectDescription:", 496, 344);
  f.Add(page, ctl::lblCODescription, Kind::ValueLabel, "", 496, 360, 250, 34);
  f.Add(page, ctl::lblCONotice, Kind::Label, "", 496, 400, 250, 40);
  f.EndFrame();
  f.Add(page, ctl::sbrStatus[0], Kind::StatusBar, "", 0, 0, 0, 0);
}

void MainForm::BuildSpecificPage(HWND page) {
  Win32Form& f = *form_;
  f.Add(page, "frmScaleProperties", Kind::Frame, "Scale Properties:", 8, 6, 370, 440);
  f.Add(page, "frmScaleMethods", Kind::Frame, "Scale Methods:", 386, 6, 370, 440);
  f.Add(page, ctl::sbrStatus[1], Kind::StatusBar, "", 0, 0, 0, 0);
}

void MainForm::BuildAdvancedPage(HWND page) {
  Win32Form& f = *form_;
  f.Add(page, ctl::sbrStatus[3], Kind::StatusBar, "", 0, 0, 0, 0);
  f.Add(page, ctl::sbrStatus[2], Kind::StatusBar, "", 0, 0, 0, 0);
  f.Add(page, "frmDirectIO", Kind::Frame, "Service Object Direct I/O:", 8, 6, 370, 120);

  f.Add(page, ctl::frmInitialScaleAttributes, Kind::Frame, "Initial Scale Attributes:", 8, 134, 370,
        312);
  f.BeginFrame(ctl::frmInitialScaleAttributes);
  const int x =
      18 + Win32Form::CaptionColumn({"WeightUnits:", "MaximumWeight:", "MaxDisplayTextChars:"}) + 4;
  f.AddCaption(page, "", "WeightUnits:", 18, 160);
  f.Add(page, ctl::lstInitialWeightUnits, Kind::Combo, "", x, 156, 120, 0);
  f.AddCaption(page, "", "MaximumWeight:", 18, 190);
  f.Add(page, ctl::txtInitialMaximumWeight, Kind::NumericEdit, "0", x, 186, 80, 22);
  f.AddCaption(page, "", "MaxDisplayTextChars:", 18, 220);
  f.Add(page, ctl::txtInitialMaxDisplayTextChars, Kind::NumericEdit, "0", x, 216, 80, 22);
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
  int y = 248;
  for (const auto& c : checks) {
    f.Add(page, c.box, Kind::Check, c.caption, 18, y, checkWidth, 18);
    y += 22;
  }
  f.Add(page, ctl::lblInfo, Kind::Label,
        "These initial scale attributes may only be set before the device is 'Opened'.", 18, 364,
        350, 32);
  f.Add(page, ctl::lblNote, Kind::Label,
        "(Units received from scale will always override this setting)", 18, 400, 350, 32);
  f.EndFrame();

  f.Add(page, "frmVendorCmds", Kind::Frame, "Vendor (QL) Specific Commands:", 386, 6, 370, 440);
}

int MainForm::Run() {
  presenter_->Form_Load();
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (aboutForm_ && IsWindowVisible(aboutForm_->Hwnd()) &&
        IsDialogMessageA(aboutForm_->Hwnd(), &msg))
      continue;
    if (IsWindow(form_->Hwnd()) && IsDialogMessageA(form_->Hwnd(), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return static_cast<int>(msg.wParam);
}

void MainForm::ShowAddInstance(AddInstanceDialog& dialog) {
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
  f.events.closeRequest = [&dialog] { dialog.Command2_Click(); };
  modalForm_ = &f;
  dialog.Form_Load(f);
  f.CenterOn(form_->Hwnd());
  ShowWindow(f.Hwnd(), SW_SHOW);  // focus can only go into a visible window
  dialog.Form_Activate();
  f.RunModal(form_->Hwnd());
  modalForm_ = nullptr;
}

void MainForm::ShowLogFile(LogFileDialog& dialog) {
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
  f.SetFocus(ctl::txtLogFile);
  f.RunModal(form_->Hwnd());
  modalForm_ = nullptr;
}

void MainForm::ShowAbout() {
  if (aboutForm_ && !aboutForm_->IsClosed()) {
    SetForegroundWindow(aboutForm_->Hwnd());
    return;
  }
  aboutForm_.reset();
  about_ = std::make_unique<AboutBox>(app_.Version());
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
  f.SetDialogButtons(ctl::cmdOK, ctl::cmdOK);
  AboutBox* about = about_.get();
  f.events.click = [about](std::string_view c) {
    if (c == ctl::cmdOK) about->cmdOK_Click();
  };
  f.events.closeRequest = [about] { about->cmdOK_Click(); };
  about->Form_Load(f);
  f.CenterOn(form_->Hwnd());
  ShowWindow(f.Hwnd(), SW_SHOW);
}

std::string MainForm::AskSaveFileName(const std::string& title, const std::string& initial) {
  char file[MAX_PATH] = {};
  if (initial.size() < sizeof(file)) initial.copy(file, initial.size());
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = BoxOwner();
  ofn.lpstrFilter = "Log files (*.log)\0*.log\0All files (*.*)\0*.*\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof(file);
  ofn.lpstrTitle = title.c_str();
  ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  if (!GetSaveFileNameA(&ofn)) return "";
  return file;
}

void MainForm::CloseMainWindow() { PostMessageA(form_->Hwnd(), WM_CLOSE, 0, 0); }

HWND MainForm::BoxOwner() const {
  if (modalForm_) return modalForm_->Hwnd();
  if (aboutForm_ && !aboutForm_->IsClosed() && GetActiveWindow() == aboutForm_->Hwnd())
    return aboutForm_->Hwnd();
  return form_ ? form_->Hwnd() : nullptr;
}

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
    version.major = HIWORD(fixed->dwFileVersionMS);
    version.minor = LOWORD(fixed->dwFileVersionMS);
    version.revision = HIWORD(fixed->dwFileVersionLS);
  }
  char* notice = nullptr;
  if (VerQueryValueA(data.data(), "\\StringFileInfo\\040904b0\\LegalCopyright",
                     reinterpret_cast<void**>(&notice), &length) &&
      notice && length > 0) {
    version.legalNotice.assign(notice, length);
    version.legalNotice.erase(version.legalNotice.find_last_not_of('\0') + 1);
  }
  return version;
}

}  // namespace ql::admin::win32
