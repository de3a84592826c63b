// Test doubles for the administrator's presenters: a view that keeps what
// it is told per control, a form host that runs scripted dialogs and fails on
// dialogs nobody expected, and a registry that counts writes.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "admin/AdminApp.h"
#include "admin/Forms.h"
#include "admin/MainWindow.h"
#include "common/MemoryRegistry.h"
#include "common/testing/RecordingDialogs.h"
#include "common/testing/ScriptedSerialPort.h"
#include "common/testing/VirtualPump.h"
#include "contract/ServiceObjectFactory.h"
#include "control/ScaleControl.h"

namespace ql::admin::testing {

class FakeView : public View {
 public:
  void SetText(std::string_view c, const std::string& t) override { text[std::string(c)] = t; }
  std::string GetText(std::string_view c) override { return text[std::string(c)]; }
  void SetEnabled(std::string_view c, bool e) override { enabled[std::string(c)] = e; }
  void SetVisible(std::string_view c, bool v) override { visible[std::string(c)] = v; }
  void SetFocus(std::string_view c) override { focus = c; }
  void SetItems(std::string_view c, const std::vector<std::string>& i) override {
    items[std::string(c)] = i;
  }
  void SetSelection(std::string_view c, int i) override { selection[std::string(c)] = i; }
  void SetChecked(std::string_view c, bool v) override { checked[std::string(c)] = v; }
  void SelectAllText(std::string_view c) override { selectedAll = c; }
  void SetPanelText(std::string_view bar, int panel, const std::string& t) override {
    panels[std::string(bar) + "." + std::to_string(panel)] = t;
  }
  void Close() override { closed = true; }
  void Beep() override { ++beeps; }

  // Enabled unless told otherwise, like a freshly created control.
  bool IsEnabled(std::string_view c) const {
    auto it = enabled.find(std::string(c));
    return it == enabled.end() || it->second;
  }
  // The text of the selected item of a list.
  std::string Shown(std::string_view list) const;

  std::map<std::string, std::string> text;
  std::map<std::string, bool> enabled, visible, checked;
  std::map<std::string, std::vector<std::string>> items;
  std::map<std::string, int> selection;
  std::map<std::string, std::string> panels;
  std::string focus, selectedAll;
  bool closed = false;
  int beeps = 0;
};

class FakeHost : public FormHost {
 public:
  using AddScript = std::function<void(AddInstanceDialog&, FakeView&)>;
  using LogScript = std::function<void(LogFileDialog&, FakeView&)>;

  void ShowAddInstance(AddInstanceDialog& dialog) override;
  void ShowLogFile(LogFileDialog& dialog) override;
  void ShowAbout() override { ++aboutShown; }
  std::string AskSaveFileName(const std::string& title, const std::string& initial) override;
  void CloseMainWindow() override { ++closeRequests; }

  std::deque<AddScript> addScripts;
  std::deque<LogScript> logScripts;
  std::deque<std::string> saveFileAnswers;
  std::vector<std::string> saveFileTitles;
  std::vector<std::string> saveFileInitials;  // the names the dialog offered
  // What the main window's enabled state was while the log dialog ran.
  std::function<void()> whileLogFileOpen;
  int aboutShown = 0;
  int closeRequests = 0;
};

// A MemoryRegistry that records every value written and can refuse deletes.
class CountingRegistry : public ql::MemoryRegistry {
 public:
  long SetStringValue(ql::RegHandle key, const std::string& name,
                      const std::string& text) override {
    writes.push_back(name + "=" + text);
    return MemoryRegistry::SetStringValue(key, name, text);
  }
  long DeleteKey(ql::RegHandle key, const std::string& subkey) override {
    if (failDeleteWith != 0) return failDeleteWith;
    return MemoryRegistry::DeleteKey(key, subkey);
  }
  std::vector<std::string> writes;
  long failDeleteWith = 0;
};

// Scripted dialog actions.
FakeHost::AddScript TypeAndOk(std::string name);
FakeHost::AddScript CancelAdd();

inline std::string DevicePath(const std::string& key) {
  return std::string(ql::profile::kClassRoot) + "\\Scale\\" + key;
}
inline std::string ProviderPath() { return std::string(ql::profile::kProviderRoot) + "\\Quarlon"; }

class AdminFixture : public ::testing::Test {
 protected:
  AdminFixture();

  // A stored profile with the values of a new one, some of them replaced
  // and those named in missing left out.
  void StoreProfile(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& changes = {},
                    const std::vector<std::string>& missing = {});
  std::string Stored(const std::string& device, const std::string& value);
  std::string StoredRaw(const std::string& path, const std::string& value);
  MainWindow& Start();
  // The profile list selects a name as the installer would.
  void Choose(const std::string& device);
  std::vector<std::string> BoxTexts();

  CountingRegistry registry;
  ql::RecordingDialogs dialogs;
  ql::VirtualPump pump;
  ql::ScriptedSerialPort port{pump};
  FakeView view;
  FakeHost host;
  AdminApp app;
  // No service object can be created: Open answers OPOS_E_NOSERVICE.
  ql::ServiceObjectFactory factory;
  // What the window creates as its control object at load.
  ControlObjectSource controlObjects = [this] {
    return ControlObjectChoice{std::make_unique<ql::ScaleControl>(registry, factory), ""};
  };
  std::unique_ptr<MainWindow> window;
};

}  // namespace ql::admin::testing
