// Lists and check boxes as the presenters hold them. A change made by the
// program raises the control's handler exactly like a user's click, but only
// when the value actually changes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/View.h"

namespace ql::admin {

class ListControl {
 public:
  ListControl(View& view, std::string_view name, std::vector<std::string> items = {});

  void OnClick(std::function<void()> handler) { onClick_ = std::move(handler); }
  // Replaces the items; nothing selected afterwards, no handler runs.
  void SetItems(std::vector<std::string> items);
  void Clear() { SetItems({}); }
  // Inserts in case-blind alphabetical order; returns the position.
  int AddSorted(const std::string& item);
  // Removes an item; the selection stays on the item it was on, none when
  // that item goes. No handler runs.
  void RemoveItem(int index);
  // -1 selects nothing; an index out of range is ignored. Returns whether
  // the selection changed (and so the handler ran).
  bool Select(int index);
  // Shows a value read from the device: the selection changes but no
  // handler runs, since showing a value is nobody's choice.
  void Show(int index);

  int Index() const { return index_; }
  int Count() const { return static_cast<int>(items_.size()); }
  std::string Text() const { return index_ < 0 ? std::string() : items_[index_]; }
  const std::vector<std::string>& Items() const { return items_; }
  std::string_view Name() const { return name_; }

 private:
  View& view_;
  std::string_view name_;
  std::vector<std::string> items_;
  int index_ = -1;
  std::function<void()> onClick_;
};

class CheckControl {
 public:
  CheckControl(View& view, std::string_view name) : view_(view), name_(name) {}
  void OnClick(std::function<void()> handler) { onClick_ = std::move(handler); }
  bool Set(bool checked);
  // Shows a value read from the device; no handler runs (see ListControl).
  void Show(bool checked);
  // A user's click: the state flips, then the handler runs.
  void Click() { Set(!checked_); }
  bool Checked() const { return checked_; }
  std::string_view Name() const { return name_; }

 private:
  View& view_;
  std::string_view name_;
  bool checked_ = false;
  std::function<void()> onClick_;
};

}  // namespace ql::admin
