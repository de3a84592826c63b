// The registry kept in a REGEDIT4 file, so profiles move to and from Windows
// with regedit. Every call sees the file as it is now; every change rewrites
// it atomically (temporary file, then rename), so a crash leaves the old
// file whole.
#pragma once

#include <sys/stat.h>

#include <string>

#include "common/MemoryRegistry.h"

namespace ql {

class RegFileRegistry : public MemoryRegistry {
 public:
  explicit RegFileRegistry(std::string path);
  const std::string& Path() const { return path_; }

  // $QLBALANCE_REGISTRY, else $XDG_CONFIG_HOME/qlbalance/registry.reg.
  static std::string DefaultPath();

  // The text form of a tree, and the tree of a text; parse errors raise
  // RegistryStoreError naming origin and line.
  static std::string Format(const RegKeyNode& root);
  static std::unique_ptr<RegKeyNode> Parse(const std::string& text, const std::string& origin);

 protected:
  void BeforeAccess() override;
  long AfterChange() override;
  // Runs after the new file is written and before it replaces the old one.
  virtual void BeforeCommit() {}

 private:
  std::string path_;
  bool haveStamp_ = false;
  struct stat stamp_ {};
};

}  // namespace ql
