// A top-level window with named child controls that implements the
// presenters' View; control events come back by name.
#pragma once

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "admin/View.h"

namespace ql::admin::win32 {

enum class Kind {
  Page,   // a container inside a tab control
  Frame,  // group box
  Label,
  ValueLabel,  // label with a sunken border, written by the program
  FixedLabel,  // value label in a fixed-pitch font
  Line,        // etched separator
  Button,
  DefaultButton,
  Check,  // caption left of the box; the presenter owns the state
  Combo,  // drop-down list without typing
  // Drop-down list with an edit field; the creation text is what the field
  // shows while no item is selected. Typing reports no item selected.
  EditCombo,
  PropertyLabel,  // value label whose clicks go through events
  Edit,
  ReadOnlyEdit,
  NumericEdit,  // edit whose typed characters and pastes go through events
  Tab,
  StatusBar,  // five panels, docked at the bottom of its parent
};

class Win32Form : public View {
 public:
  struct Events {
    std::function<void(std::string_view control)> click;
    std::function<void(std::string_view list, int index)> select;
    std::function<void(std::string_view box, bool gotFocus)> focus;
    std::function<bool(std::string_view box, char key, const std::string& text,
                       std::size_t selStart, std::size_t selLength)>
        keyPress;
    // A paste into a NumericEdit; false refuses it.
    std::function<bool(std::string_view box, const std::string& pasted, const std::string& text,
                       std::size_t selStart, std::size_t selLength)>
        paste;
    std::function<void(UINT id)> menu;
    std::function<void()> closeRequest;  // the window's close box or Alt+F4
    // What "Copy" in a control's context menu takes; "" offers no menu.
    std::function<std::string(std::string_view control)> copyText;
    std::function<void()> destroyed;
  };

  // A hidden window with a client area of width x height.
  Win32Form(std::string_view name, const std::string& caption, int width, int height, DWORD style,
            HWND owner, HMENU menu = nullptr);
  ~Win32Form() override;
  Win32Form(const Win32Form&) = delete;
  Win32Form& operator=(const Win32Form&) = delete;

  HWND Hwnd() const { return hwnd_; }
  // Adds a control; parent nullptr means the form itself.
  HWND Add(HWND parent, std::string_view name, Kind kind, const std::string& text, int x, int y,
           int w, int h);
  // Width in pixels of one line of text in the forms' font.
  static int TextWidth(const std::string& text);
  // A one-line label as wide as its text, so that it is never cut or
  // wrapped whatever the font; returns its right edge.
  int AddCaption(HWND parent, std::string_view name, const std::string& text, int x, int y);
  // The width of a column of captions: the widest of them.
  static int CaptionColumn(std::initializer_list<const char*> captions);
  // Height of a label of this width that shows text whole, lines broken at
  // words as the label breaks them.
  static int TextHeight(const std::string& text, int width);
  // Width of a drop-down list that shows the widest of texts whole.
  static int ListWidth(const std::vector<std::string>& texts);
  // Width of a push button that shows the widest of captions whole.
  static int ButtonWidth(std::initializer_list<const char*> captions);
  // Members of a frame are enabled and disabled with it.
  void BeginFrame(std::string_view frame) { currentFrame_ = std::string(frame); }
  void EndFrame() { currentFrame_.clear(); }
  // Pages of a tab control, one per caption; returns their containers.
  std::vector<HWND> AddTabPages(std::string_view tab, const std::vector<std::string>& captions);
  void AddTooltip(std::string_view control, const char* text);
  // Enter and Esc press these buttons.
  void SetDialogButtons(std::string_view ok, std::string_view cancel);
  HWND Control(std::string_view name) const;

  // Places the form over the middle of owner.
  void CenterOn(HWND owner);
  // Places the form in the middle of the screen's work area, its top left
  // corner inside it, so that the caption and the status bars show.
  void CenterOnWorkArea();
  // Puts text on the clipboard; false when it is not free.
  bool CopyToClipboard(const std::string& text);
  // Runs a modal loop until Close(); owner is disabled meanwhile.
  void RunModal(HWND owner);
  bool IsClosed() const { return closed_; }

  Events events;

  // View
  void SetText(std::string_view control, const std::string& text) override;
  std::string GetText(std::string_view control) override;
  void SetEnabled(std::string_view control, bool enabled) override;
  void SetVisible(std::string_view control, bool visible) override;
  void SetFocus(std::string_view control) override;
  void SetItems(std::string_view list, const std::vector<std::string>& items) override;
  void SetSelection(std::string_view list, int index) override;
  void SetChecked(std::string_view box, bool checked) override;
  void SelectAllText(std::string_view box) override;
  void SetPanelText(std::string_view bar, int panel, const std::string& text) override;
  void Close() override;
  void Beep() override;

  static void RegisterClasses(HINSTANCE instance);
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                   DWORD_PTR data);

 private:
  struct ControlInfo {
    std::string name;
    Kind kind;
    HWND hwnd;
    std::string frame;
    std::string placeholder;  // EditCombo
  };
  LRESULT Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  const ControlInfo* Find(std::string_view name) const;
  const ControlInfo* FindById(int id) const;
  void ShowTabPage(std::string_view tab, int index);
  void ShowPlaceholder(const ControlInfo& combo);
  // The context menu of a control at the screen point, if it has one.
  void ContextMenu(HWND clicked, POINT at);

  std::string name_;
  HWND hwnd_ = nullptr;
  std::map<std::string, ControlInfo, std::less<>> controls_;
  std::map<int, std::string> idNames_;
  std::map<std::string, std::vector<HWND>, std::less<>> tabPages_;
  std::string currentFrame_;
  std::string okButton_, cancelButton_;
  HWND tooltip_ = nullptr;
  int nextId_ = 1000;
  bool closed_ = false;
  // The edit combo whose typing is being reported: it shows what was typed.
  std::string typedInto_;
  // Text set by the program raises no edit notifications.
  bool settingText_ = false;
};

}  // namespace ql::admin::win32
