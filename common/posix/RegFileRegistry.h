// The registry kept in a REGEDIT4 file, so profiles move to and from Windows
// with regedit. Every call sees the file as it is now; every change rewrites
// it atomically (temporary file, fsync, then rename), so a crash leaves the
// old file whole.
//
// Writers in several processes: every change holds an exclusive flock on
// "<file>.lock" (beside the file a symbolic link leads to) from the moment
// it reads the file until the new file is in place, so no change is lost.
// A rewrite keeps the file's mode and, where the system allows, its owner;
// a file without any write permission bit is never replaced, even by root.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "common/MemoryRegistry.h"
#include "common/RegText.h"

namespace ql {

class RegFileRegistry : public MemoryRegistry {
 public:
  explicit RegFileRegistry(std::string path);
  ~RegFileRegistry() override;
  RegFileRegistry(const RegFileRegistry&) = delete;
  RegFileRegistry& operator=(const RegFileRegistry&) = delete;

  const std::string& Path() const { return path_; }

  // $QLBALANCE_REGISTRY, else $XDG_CONFIG_HOME/qlbalance/registry.reg.
  static std::string DefaultPath();

  // Keys may lie at most this many levels below HKEY_LOCAL_MACHINE, the
  // limit of the Windows registry. A file with a deeper key does not parse;
  // a change that would make one is refused with kInvalidParameter.
  static constexpr std::size_t kMaxKeyDepth = kMaxRegKeyDepth;

  // The text form of a tree, and the tree of a text; parse errors raise
  // RegistryStoreError naming origin and line.
  static std::string Format(const RegKeyNode& root);
  static std::unique_ptr<RegKeyNode> Parse(const std::string& text, const std::string& origin);

  // The changing calls hold the file's lock across read, change and write.
  long CreateKey(RegHandle parent, const std::string& subkey, RegHandle* key) override;
  long SetStringValue(RegHandle key, const std::string& name, const std::string& text) override;
  long DeleteKey(RegHandle key, const std::string& subkey) override;
  // Hides MemoryRegistry::SetRawValue with a version that holds the lock.
  void SetRawValue(const std::string& path, const std::string& name, std::uint32_t type,
                   const std::string& data);

 protected:
  void BeforeAccess() override;
  long AfterChange() override;
  // Runs after the new file is written and before it replaces the old one.
  virtual void BeforeCommit() {}

 private:
  class WriteLock;
  friend class WriteLock;

  // Brings the tree in memory up to the file; verify reads the file even
  // when its stamp is unchanged (and parses it only when its text differs).
  void Load(bool verify);
  // After a change that could not be stored: memory follows the file again.
  void DiscardUnstoredChange();
  // The file the path leads to, symbolic links followed.
  std::string Target() const;

  std::string path_;
  bool haveStamp_ = false;
  struct stat stamp_ {};
  bool haveText_ = false;
  std::string text_;  // the file's text that the tree in memory was read from
  int lockDepth_ = 0;
  int lockFd_ = -1;
};

}  // namespace ql
