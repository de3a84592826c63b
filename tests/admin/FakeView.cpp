/*
 * Implements the test doubles: Shown reads back a list's selected item, and FakeHost runs queued
 * scripts against modal dialogs instead of a message loop. Each Show call pops one script from the
 * front of its deque, loads the dialog into a fresh FakeView and expects the script to close it.
 * An empty deque counts as a test failure. AdminFixture seeds profiles in the counting registry
 * and reads them back; Start must run before Choose.
 */
#include "FakeView.h"

#include <algorithm>

#include "admin/Controls.h"

namespace ql::admin::testing {

// Returns "" when the list has no recorded selection, no items, or an index outside 0..size-1, so
// a selection of -1 (nothing chosen) reads as "".
std::string FakeView::Shown(std::string_view list) const {
  auto sel = selection.find(std::string(list));
  auto its = items.find(std::string(list));
  if (sel == selection.end() || its == items.end() || sel->second < 0 ||
      sel->second >= static_cast<int>(its->second.size()))
    return "";
  return its->second[static_cast<std::size_t>(sel->second)];
}

void FakeHost::ShowAddInstance(AddInstanceDialog& dialog) {
  if (addScripts.empty()) {
    ADD_FAILURE() << "new-device dialog opened unexpectedly";
    return;
  }
  // Scripts are used in queue order: the first dialog opened runs the first script pushed.
  AddScript script = std::move(addScripts.front());
  addScripts.pop_front();
  FakeView form;
  // Load then Activate, as a real dialog sees them, so the script starts on a form whose controls
  // are already filled.
  dialog.Form_Load(form);
  dialog.Form_Activate();
  script(dialog, form);
  EXPECT_TRUE(form.closed) << "a modal dialog left open would never return";
}

void FakeHost::ShowLogFile(LogFileDialog& dialog) {
  if (logScripts.empty()) {
    ADD_FAILURE() << "log file dialog opened unexpectedly";
    return;
  }
  LogScript script = std::move(logScripts.front());
  logScripts.pop_front();
  FakeView form;
  dialog.Form_Load(form);
  // Runs after load and before the script, while the main window should be disabled.
  if (whileLogFileOpen) whileLogFileOpen();
  script(dialog, form);
  EXPECT_TRUE(form.closed) << "a modal dialog left open would never return";
}

std::string FakeHost::AskSaveFileName(const std::string& title, const std::string& initial) {
  // The title and offered name are recorded before the empty check, so even an unexpected call
  // leaves a trace; an answer of "" is how tests queue a cancel.
  saveFileTitles.push_back(title);
  saveFileInitials.push_back(initial);
  if (saveFileAnswers.empty()) {
    ADD_FAILURE() << "file dialog opened unexpectedly";
    return "";
  }
  std::string answer = saveFileAnswers.front();
  saveFileAnswers.pop_front();
  return answer;
}

FakeHost::AddScript TypeAndOk(std::string name) {
  // The name is captured by value, so the script still holds it after the caller's string is gone.
  return [name](AddInstanceDialog& dialog, FakeView& form) {
    form.text[std::string(ctl::txtDevName)] = name;
    dialog.Command1_Click();
  };
}

FakeHost::AddScript CancelAdd() {
  return [](AddInstanceDialog& dialog, FakeView&) { dialog.Command2_Click(); };
}

AdminFixture::AdminFixture()
    : app(registry, dialogs, ProgramVersion{2, 0, 0, "Copyright (C) Quarlon"},
          [] { return std::string("12/16/2026"); }) {}

void AdminFixture::StoreProfile(const std::string& name,
                                const std::vector<std::pair<std::string, std::string>>& changes,
                                const std::vector<std::string>& missing) {
  std::string path = DevicePath(name);
  auto values = ql::profile::NewProfileValues(2000000, "1/1/2026");
  // Values a new profile lacks (UposVersion) are stored as changes name them.
  for (const auto& [changed, to] : changes) {
    // Only names a new profile lacks are appended; names it already has are replaced by the next
    // loop, so no value is written twice.
    if (std::none_of(values.begin(), values.end(),
                     [&](const auto& v) { return v.first == changed; }))
      values.emplace_back(changed, to);
  }
  // Each pair is copied so text can be replaced per value; names in missing are skipped even if
  // changes names them too.
  for (auto [value, text] : values) {
    if (std::find(missing.begin(), missing.end(), value) != missing.end()) continue;
    for (const auto& [changed, to] : changes) {
      if (changed == value) text = to;
    }
    // The text is written with one trailing NUL, e.g. "COM12" as six bytes.
    registry.SetRawValue(path, value, ql::kRegSz, text + '\0');
  }
}

std::string AdminFixture::StoredRaw(const std::string& path, const std::string& value) {
  ql::RegHandle key = 0;
  // Sentinel results let a test tell a missing key or value from a stored empty string.
  if (registry.OpenKey(path, &key) != 0) return "<no key>";
  std::uint32_t type = 0;
  std::string data;
  long rc = registry.QueryValue(key, value, 4096, &type, &data);
  registry.CloseKey(key);
  if (rc != 0) return "<no value>";
  // Drops the terminating NUL the writer added, so "d:\\a.log" plus NUL compares equal to
  // "d:\\a.log".
  if (!data.empty() && data.back() == '\0') data.pop_back();
  return data;
}

std::string AdminFixture::Stored(const std::string& device, const std::string& value) {
  return StoredRaw(DevicePath(device), value);
}

MainWindow& AdminFixture::Start() {
  // Each call builds a new window over the same registry, view and host, so a second Start reads
  // stored state back afresh.
  window = std::make_unique<MainWindow>(app, view, host, port, pump, controlObjects);
  window->Form_Load();
  return *window;
}

void AdminFixture::Choose(const std::string& device) {
  const auto& items = window->profile.lstProfiles.Items();
  auto it = std::find(items.begin(), items.end(), device);
  // A fatal assertion here returns from Choose only, not from the test body.
  ASSERT_NE(it, items.end()) << device;
  window->UserSelected(ctl::lstProfiles, static_cast<int>(it - items.begin()));
}

std::vector<std::string> AdminFixture::BoxTexts() {
  std::vector<std::string> texts;
  for (const auto& box : dialogs.Shown()) texts.push_back(box.text);
  return texts;
}

}  // namespace ql::admin::testing
