/*
 * Keeps each list's items and selection, and each check box's state, beside the View and pushes
 * every change to it by name. Select and Set run the click handler only on a real change.
 * SetItems, AddSorted, RemoveItem and Show update without running it.
 */
#include "admin/Lists.h"

#include <algorithm>
#include <cctype>

namespace ql::admin {

namespace {
// The cast to unsigned char keeps bytes above 127 valid for tolower.
bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}
}  // namespace

ListControl::ListControl(View& view, std::string_view name, std::vector<std::string> items)
    : view_(view), name_(name) {
  SetItems(std::move(items));
}

void ListControl::SetItems(std::vector<std::string> items) {
  items_ = std::move(items);
  index_ = -1;
  view_.SetItems(name_, items_);
  view_.SetSelection(name_, -1);
}

int ListControl::AddSorted(const std::string& item) {
  // upper_bound puts a new item after any that are equal apart from case: adding "abc" to ["ABC",
  // "b"] gives position 1.
  auto at = std::upper_bound(items_.begin(), items_.end(), item, LessNoCase);
  int pos = static_cast<int>(at - items_.begin());
  items_.insert(at, item);
  // The selection shifts with an insertion at or before it, so it stays on the same item.
  if (index_ >= pos) ++index_;
  view_.SetItems(name_, items_);
  view_.SetSelection(name_, index_);
  return pos;
}

void ListControl::RemoveItem(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
  if (index_ == index) {
    index_ = -1;
  } else if (index_ > index) {
    --index_;
  }
  view_.SetItems(name_, items_);
  view_.SetSelection(name_, index_);
}

bool ListControl::Select(int index) {
  if (index < -1 || index >= Count()) return false;
  // The view may already show it (the user chose it); keep both in step.
  view_.SetSelection(name_, index);
  if (index == index_) return false;
  index_ = index;
  if (onClick_) onClick_();
  return true;
}

void ListControl::Show(int index) {
  // Unlike Select, an out-of-range index clears the selection instead of being ignored.
  if (index < -1 || index >= Count()) index = -1;
  index_ = index;
  view_.SetSelection(name_, index);
}

void CheckControl::Show(bool checked) {
  checked_ = checked;
  view_.SetChecked(name_, checked);
}

bool CheckControl::Set(bool checked) {
  view_.SetChecked(name_, checked);
  if (checked == checked_) return false;
  checked_ = checked;
  if (onClick_) onClick_();
  return true;
}

}  // namespace ql::admin
