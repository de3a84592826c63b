// A registry held in memory: key and value names compared without case as
// the Windows registry compares them (common/AnsiText.h), subkeys
// listed in name order, values in the order they were first written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Registry.h"

namespace ql {

struct RegValue {
  std::string name;  // "" for the unnamed value
  std::uint32_t type = kRegSz;
  std::string data;  // raw bytes; strings carry their NUL
};

struct RegKeyNode {
  std::string name;
  std::vector<RegValue> values;
  std::vector<std::unique_ptr<RegKeyNode>> children;  // kept in name order

  RegKeyNode* Child(const std::string& childName) const;
  RegKeyNode* AddChild(const std::string& childName);
  RegValue* Value(const std::string& valueName);
};

class MemoryRegistry : public Registry {
 public:
  MemoryRegistry();

  long OpenKey(const std::string& path, RegHandle* key) override;
  long CreateKey(RegHandle parent, const std::string& subkey, RegHandle* key) override;
  long CloseKey(RegHandle key) override;
  long EnumKey(RegHandle key, std::uint32_t index, std::size_t bufferSize,
               std::string* name) override;
  long QueryValue(RegHandle key, const std::string& name, std::size_t bufferSize,
                  std::uint32_t* type, std::string* data) override;
  long SetStringValue(RegHandle key, const std::string& name, const std::string& text) override;
  long DeleteKey(RegHandle key, const std::string& subkey) override;
  long ReadStringValues(const std::string& path,
                        std::vector<std::pair<std::string, std::string>>* values) override;

  // Test and backend helpers, by full path below HKEY_LOCAL_MACHINE.
  void SetRawValue(const std::string& path, const std::string& name, std::uint32_t type,
                   const std::string& data);
  bool KeyExists(const std::string& path) const;
  std::size_t OpenHandleCount() const { return handles_.size(); }
  // When set, every call fails with this code (0 restores normal service).
  void FailAllWith(long code) { failWith_ = code; }

 protected:
  // Hooks for a backend that keeps the tree elsewhere (a file).
  virtual void BeforeAccess() {}
  // Returns a Win32 error code when the change could not be kept.
  virtual long AfterChange() { return regerr::kSuccess; }
  RegKeyNode& Root() { return *root_; }
  void ReplaceRoot(std::unique_ptr<RegKeyNode> root) { root_ = std::move(root); }

 private:
  RegKeyNode* Resolve(const std::vector<std::string>& parts) const;
  long NodeFor(RegHandle key, RegKeyNode** node, std::vector<std::string>* path);
  RegHandle NewHandle(std::vector<std::string> path);

  std::unique_ptr<RegKeyNode> root_;
  std::map<RegHandle, std::vector<std::string>> handles_;
  RegHandle nextHandle_ = 1;
  long failWith_ = 0;
};

std::vector<std::string> SplitKeyPath(const std::string& path);

}  // namespace ql
