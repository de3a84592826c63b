// The Win32 forms of the administrator: winMain with its five pages, the
// new-device and log file dialogs and the About box.
#pragma once

#include <memory>

#include "admin/Forms.h"
#include "admin/MainWindow.h"
#include "admin/win32/Win32Form.h"

namespace ql::admin::win32 {

enum MenuId : UINT {
  kMnuRefreshDeviceNames = 100,
  kMnuFileExit = 101,
  kMnuHelpAbout = 102,
  kMnuFileSaveReport = 103,
  // Keys that act wherever the focus is, posted by the keyboard hook.
  kCmdEndWait = 110,
  kCmdCopy = 111,
};

class MainForm : public FormHost {
 public:
  MainForm(AdminApp& app, ql::SerialPort& testPort, ql::MessagePump& pump,
           ControlObjectSource controlObjects);
  ~MainForm() override;

  // Loads the window (start-up), then runs the message loop until it is
  // unloaded; returns the exit code.
  int Run();

  // FormHost
  void ShowAddInstance(AddInstanceDialog& dialog) override;
  void ShowLogFile(LogFileDialog& dialog) override;
  void ShowAbout() override;
  std::string AskSaveFileName(const std::string& title, const std::string& initial) override;
  void CloseMainWindow() override;

  // The window that the program's message boxes and file dialog belong to:
  // the open modal form, else the About box while it is active, else the
  // main window.
  HWND BoxOwner() const;

 private:
  void BuildMainWindow();
  void BuildProfilePage(HWND page);
  void BuildRawSerialTestPage(HWND page);
  void BuildCommonPage(HWND page);
  void BuildSpecificPage(HWND page);
  void BuildAdvancedPage(HWND page);
  static HMENU BuildMenu();
  // These controls of one page come first in its tab order, in this order.
  void TabOrderFirst(std::initializer_list<std::string_view> controls);
  // The thread's keyboard hook: it sees every key whichever loop takes it,
  // the service object's wait for the scale included, which does not run
  // the dialog keys (Tab, mnemonics) of the main loop.
  static LRESULT CALLBACK KeyHook(int code, WPARAM wp, LPARAM lp);
  // A key as it arrives; true when it is taken here.
  bool KeyDown(WPARAM key, LPARAM flags);
  bool KeyUp(WPARAM key);

  AdminApp& app_;
  std::unique_ptr<Win32Form> form_;
  std::unique_ptr<MainWindow> presenter_;
  std::unique_ptr<Win32Form> aboutForm_;
  std::unique_ptr<AboutBox> about_;
  Win32Form* modalForm_ = nullptr;
  HHOOK keyHook_ = nullptr;
  // An Alt+L taken by the hook: the Alt released after it is no menu key.
  bool swallowAltUp_ = false;
};

// The program's version from its own version resource.
ProgramVersion ReadOwnVersion();

}  // namespace ql::admin::win32
