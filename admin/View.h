// What the administrator's presenters see of a window: controls addressed by
// their names, and the forms that the main window opens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ql::admin {

class View {
 public:
  virtual ~View() = default;

  // Caption of a window, button, frame or label; content of a text box.
  virtual void SetText(std::string_view control, const std::string& text) = 0;
  virtual std::string GetText(std::string_view control) = 0;
  virtual void SetEnabled(std::string_view control, bool enabled) = 0;
  virtual void SetVisible(std::string_view control, bool visible) = 0;
  virtual void SetFocus(std::string_view control) = 0;
  // Lists (and the tab control): items and the selected position, -1 for none.
  virtual void SetItems(std::string_view list, const std::vector<std::string>& items) = 0;
  virtual void SetSelection(std::string_view list, int index) = 0;
  virtual void SetChecked(std::string_view box, bool checked) = 0;
  // Text boxes: select the whole text.
  virtual void SelectAllText(std::string_view box) = 0;
  // Panel 1 to 5 of a status bar.
  virtual void SetPanelText(std::string_view bar, int panel, const std::string& text) = 0;
  // Hides a form; a modal form's loop ends.
  virtual void Close() = 0;
  // The system beep.
  virtual void Beep() = 0;
};

class AddInstanceDialog;
class LogFileDialog;

// The other forms, as the main window opens them.
class FormHost {
 public:
  virtual ~FormHost() = default;
  // Modal: returns when the dialog has been hidden.
  virtual void ShowAddInstance(AddInstanceDialog& dialog) = 0;
  virtual void ShowLogFile(LogFileDialog& dialog) = 0;
  // Modeless.
  virtual void ShowAbout() = 0;
  // A save-file dialog; "" when cancelled or when the dialog fails.
  virtual std::string AskSaveFileName(const std::string& title, const std::string& initial) = 0;
  // Unloads the main window, which ends the program.
  virtual void CloseMainWindow() = 0;
};

}  // namespace ql::admin
