/*
 * Implements the Registry interface over a tree of RegKeyNode objects rooted at root_. A handle is
 * only a number mapped to its key's list of name parts, so every call resolves the path again from
 * the root. A handle whose key has been deleted then reports kKeyDeleted. Except CloseKey,
 * SetRawValue and KeyExists, each call first returns failWith_ when it is set and then runs
 * BeforeAccess. Calls that change the tree end with AfterChange, which lets a subclass reload and
 * keep the tree around each access.
 */
#include "common/MemoryRegistry.h"

#include <algorithm>

#include "common/AnsiText.h"

namespace ql {

std::vector<std::string> SplitKeyPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// A linear search with the case-blind rule of common/AnsiText.h; it returns the first match.
RegKeyNode* RegKeyNode::Child(const std::string& childName) const {
  for (const auto& c : children)
    if (EqualsNoCaseAnsi(c->name, childName)) return c.get();
  return nullptr;
}

// A case-blind match returns the existing child, which keeps its stored spelling. Otherwise the
// new child goes before the first child whose lowered name sorts after it, which keeps children in
// the name order that EnumKey indexes. Adding "b" to A, C places it between them.
RegKeyNode* RegKeyNode::AddChild(const std::string& childName) {
  if (RegKeyNode* existing = Child(childName)) return existing;
  auto node = std::make_unique<RegKeyNode>();
  node->name = childName;
  const std::string key = ToLowerAnsi(childName);
  auto pos = std::find_if(children.begin(), children.end(),
                          [&](const auto& c) { return ToLowerAnsi(c->name) > key; });
  return children.insert(pos, std::move(node))->get();
}

RegValue* RegKeyNode::Value(const std::string& valueName) {
  for (auto& v : values)
    if (EqualsNoCaseAnsi(v.name, valueName)) return &v;
  return nullptr;
}

// The root has an empty name and stands for the top of every path; DeleteKey never removes it.
MemoryRegistry::MemoryRegistry() : root_(std::make_unique<RegKeyNode>()) {}

RegKeyNode* MemoryRegistry::Resolve(const std::vector<std::string>& parts) const {
  RegKeyNode* node = root_.get();
  for (const auto& p : parts) {
    node = node->Child(p);
    if (node == nullptr) return nullptr;
  }
  return node;
}

// Handles count up from 1 and are never reused while the object lives, so a closed handle cannot
// come to name another key.
RegHandle MemoryRegistry::NewHandle(std::vector<std::string> path) {
  RegHandle h = nextHandle_++;
  handles_.emplace(h, std::move(path));
  return h;
}

// An unknown handle gives kInvalidHandle. A known handle whose path no longer resolves gives
// kKeyDeleted, with *node set to null.
long MemoryRegistry::NodeFor(RegHandle key, RegKeyNode** node, std::vector<std::string>* path) {
  auto it = handles_.find(key);
  if (it == handles_.end()) return regerr::kInvalidHandle;
  *node = Resolve(it->second);
  if (path) *path = it->second;
  return *node ? regerr::kSuccess : regerr::kKeyDeleted;
}

// Opening does not create a key: a missing key gives kFileNotFound and leaves *key untouched. Each
// open issues a new handle, even for the same path, so each one must be closed.
long MemoryRegistry::OpenKey(const std::string& path, RegHandle* key) {
  if (failWith_) return failWith_;
  BeforeAccess();
  auto parts = SplitKeyPath(path);
  if (Resolve(parts) == nullptr) return regerr::kFileNotFound;
  *key = NewHandle(std::move(parts));
  return regerr::kSuccess;
}

// Only REG_SZ values are returned, each cut at its first NUL, in the order they were first
// written. values is cleared only after the key is found, so on failure it keeps what it held.
long MemoryRegistry::ReadStringValues(const std::string& path,
                                      std::vector<std::pair<std::string, std::string>>* values) {
  if (failWith_) return failWith_;
  BeforeAccess();
  const RegKeyNode* node = Resolve(SplitKeyPath(path));
  if (node == nullptr) return regerr::kFileNotFound;
  values->clear();
  for (const RegValue& v : node->values) {
    if (v.type != kRegSz) continue;
    values->emplace_back(v.name, v.data.substr(0, v.data.find('\0')));
  }
  return regerr::kSuccess;
}

// An empty subkey gives a second handle to the parent itself. AfterChange runs only when a key was
// actually created; if it fails, no handle is issued, but the new nodes stay in the tree.
long MemoryRegistry::CreateKey(RegHandle parent, const std::string& subkey, RegHandle* key) {
  if (failWith_) return failWith_;
  BeforeAccess();
  RegKeyNode* node = nullptr;
  std::vector<std::string> path;
  if (long rc = NodeFor(parent, &node, &path)) return rc;
  bool created = false;
  for (const auto& p : SplitKeyPath(subkey)) {
    RegKeyNode* child = node->Child(p);
    if (child == nullptr) {
      child = node->AddChild(p);
      created = true;
    }
    node = child;
    path.push_back(p);
  }
  if (created) {
    if (long rc = AfterChange()) return rc;
  }
  *key = NewHandle(std::move(path));
  return regerr::kSuccess;
}

// Neither failWith_ nor BeforeAccess applies here, so handles can be closed while failures are
// forced; closing a handle twice gives kInvalidHandle.
long MemoryRegistry::CloseKey(RegHandle key) {
  return handles_.erase(key) ? regerr::kSuccess : regerr::kInvalidHandle;
}

long MemoryRegistry::EnumKey(RegHandle key, std::uint32_t index, std::size_t bufferSize,
                             std::string* name) {
  if (failWith_) return failWith_;
  BeforeAccess();
  RegKeyNode* node = nullptr;
  if (long rc = NodeFor(key, &node, nullptr)) return rc;
  if (index >= node->children.size()) return regerr::kNoMoreItems;
  const std::string& n = node->children[index]->name;
  // bufferSize counts the terminating NUL, as the Win32 call does, so a 5-character name needs a
  // size of at least 6.
  if (n.size() + 1 > bufferSize) return regerr::kMoreData;
  *name = n;
  return regerr::kSuccess;
}

long MemoryRegistry::QueryValue(RegHandle key, const std::string& name, std::size_t bufferSize,
                                std::uint32_t* type, std::string* data) {
  if (failWith_) return failWith_;
  BeforeAccess();
  RegKeyNode* node = nullptr;
  if (long rc = NodeFor(key, &node, nullptr)) return rc;
  RegValue* v = node->Value(name);
  if (v == nullptr) return regerr::kFileNotFound;
  // Stored strings already carry their NUL, so the size compares with bufferSize directly. On
  // kMoreData neither *type nor *data is written.
  if (v->data.size() > bufferSize) return regerr::kMoreData;
  *type = v->type;
  *data = v->data;
  return regerr::kSuccess;
}

long MemoryRegistry::SetStringValue(RegHandle key, const std::string& name,
                                    const std::string& text) {
  if (failWith_) return failWith_;
  BeforeAccess();
  RegKeyNode* node = nullptr;
  if (long rc = NodeFor(key, &node, nullptr)) return rc;
  RegValue* v = node->Value(name);
  // A new value is appended, keeping first-write order. An existing value keeps its place and
  // spelling, and its type becomes kRegSz whatever it was before.
  if (v == nullptr) {
    node->values.push_back(RegValue{name, kRegSz, {}});
    v = &node->values.back();
  }
  v->type = kRegSz;
  // The NUL makes the stored bytes match what QueryValue returns for a REG_SZ, and gives
  // ReadStringValues the point where it cuts.
  v->data = text + '\0';
  return AfterChange();
}

long MemoryRegistry::DeleteKey(RegHandle key, const std::string& subkey) {
  if (failWith_) return failWith_;
  BeforeAccess();
  RegKeyNode* node = nullptr;
  std::vector<std::string> path;
  if (long rc = NodeFor(key, &node, &path)) return rc;
  for (const auto& p : SplitKeyPath(subkey)) path.push_back(p);
  if (path.empty()) return regerr::kAccessDenied;  // the root stays
  RegKeyNode* target = Resolve(path);
  if (target == nullptr) return regerr::kFileNotFound;
  // Like the Windows call: a key with subkeys is refused.
  if (!target->children.empty()) return regerr::kAccessDenied;
  const std::string last = path.back();
  path.pop_back();
  // The parent always resolves here, because target was just reached through it.
  RegKeyNode* parent = Resolve(path);
  auto& kids = parent->children;
  // Handles still open on the removed key stay in handles_ and report kKeyDeleted from then on.
  kids.erase(std::remove_if(kids.begin(), kids.end(),
                            [&](const auto& c) { return EqualsNoCaseAnsi(c->name, last); }),
             kids.end());
  return AfterChange();
}

// Creates every missing key on the path and stores the bytes exactly as given, with no NUL added.
// It ignores failWith_ and discards the result of AfterChange.
void MemoryRegistry::SetRawValue(const std::string& path, const std::string& name,
                                 std::uint32_t type, const std::string& data) {
  BeforeAccess();
  RegKeyNode* node = root_.get();
  for (const auto& p : SplitKeyPath(path)) node = node->AddChild(p);
  RegValue* v = node->Value(name);
  if (v == nullptr) {
    node->values.push_back(RegValue{name, type, data});
  } else {
    v->type = type;
    v->data = data;
  }
  AfterChange();
}

// BeforeAccess is not run, so this sees only the tree as it stands in memory.
bool MemoryRegistry::KeyExists(const std::string& path) const {
  return Resolve(SplitKeyPath(path)) != nullptr;
}

}  // namespace ql
