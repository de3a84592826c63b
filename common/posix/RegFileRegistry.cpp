/*
 * Keeps the tree of MemoryRegistry in step with a text file. BeforeAccess calls Load, which
 * rereads the file when its stat stamp changed and parses it only when its text differs from
 * text_. AfterChange writes the whole tree to a temporary file and renames that over the
 * symlink-resolved target. Each changing call and AfterChange holds a WriteLock, an flock on the
 * lock file beside that target. The lock nests through lockDepth_, so only the outermost holder
 * opens and closes lockFd_. When a change cannot be stored, DiscardUnstoredChange reloads the
 * file, so memory drops the change.
 */
#include "common/posix/RegFileRegistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/AnsiText.h"
#include "common/Numbers.h"
#include "common/RegText.h"

namespace ql {

namespace {

// Returned by ErrnoToWin32 for every errno that is not a permission or read-only file system
// error.
constexpr long kWriteFault = 29;

// Load skips reading only when all of these match: the same device and inode, the same size, and
// modification and change times equal to the nanosecond.
bool SameStamp(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Frees a tree of any depth without recursion: ~RegKeyNode would recurse
// once per level.
void Dismantle(std::vector<std::unique_ptr<RegKeyNode>> nodes) {
  // Each node's children are moved onto the stack before the node is destroyed, so every
  // destructor finds an empty vector. The stack grows with the tree's width, not its depth.
  while (!nodes.empty()) {
    std::unique_ptr<RegKeyNode> node = std::move(nodes.back());
    nodes.pop_back();
    for (auto& c : node->children) nodes.push_back(std::move(c));
    node->children.clear();
  }
}

// Iterative depth-first walk. The root counts as 0 and each child as one more, so a root whose
// child has one child gives 2.
std::size_t TreeDepth(const RegKeyNode& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const RegKeyNode*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, depth);
    for (const auto& c : node->children) todo.emplace_back(c.get(), depth + 1);
  }
  return deepest;
}

// Parents are made first by recursing on the path without its last component. An existing
// non-directory gives false. EEXIST from a concurrent creator counts as success.
bool MakeDirs(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
  return ::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

// "a/b.reg" gives "a", "/b.reg" gives "/", and "b.reg" gives "", which MakeDirs accepts and
// AfterChange opens as ".".
std::string DirOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// EACCES, EPERM and EROFS become kAccessDenied; any other errno becomes kWriteFault.
long ErrnoToWin32(int e) {
  return (e == EACCES || e == EPERM || e == EROFS) ? regerr::kAccessDenied : kWriteFault;
}

// Writable for the program: the system says so (which it always does for
// root) and the file has some write permission bit, so that a file made
// read-only is left alone even by root.
bool MayReplace(const std::string& file, const struct stat& st) {
  // The mode bits are checked first because faccessat alone passes for root.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
}

// Retries after EINTR and continues after partial writes. On false, errno is left from the failing
// write.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Holds an exclusive flock on the lock file beside the registry file; nests
// within one registry object.
class RegFileRegistry::WriteLock {
 public:
  // lockDepth_ is raised before any check, even when the open later fails, so the destructor's
  // decrement always balances it.
  explicit WriteLock(RegFileRegistry& registry) : r_(registry) {
    if (r_.lockDepth_++ > 0) return;
    const std::string target = r_.Target();
    const std::string lockPath = target + ".lock";
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(lockPath.c_str(), flags, 0666);
    // A missing directory is created, and the open is then tried once more.
    if (fd < 0 && errno == ENOENT && MakeDirs(DirOf(target)))
      fd = ::open(lockPath.c_str(), flags, 0666);
    // A lock file made by another user: flock needs no write access.
    if (fd < 0 && errno == EACCES) fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      rc_ = ErrnoToWin32(errno);
      return;
    }
    // Blocks until no other process holds the lock; an interrupted wait is retried.
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      rc_ = ErrnoToWin32(errno);
      ::close(fd);
      return;
    }
    // Kept on the registry rather than the lock, so that nested locks share it and the outermost
    // destructor can close it.
    r_.lockFd_ = fd;
  }
  ~WriteLock() {
    if (--r_.lockDepth_ == 0 && r_.lockFd_ >= 0) {
      ::close(r_.lockFd_);  // releases the lock
      r_.lockFd_ = -1;
    }
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  long Result() const { return rc_; }

 private:
  RegFileRegistry& r_;
  long rc_ = regerr::kSuccess;
};

RegFileRegistry::RegFileRegistry(std::string path) : path_(std::move(path)) {}

// The children are dismantled iteratively before the base class destroys the root.
RegFileRegistry::~RegFileRegistry() { Dismantle(std::move(Root().children)); }

std::string RegFileRegistry::DefaultPath() {
  // Order: $QLBALANCE_REGISTRY as given, then $XDG_CONFIG_HOME, then $HOME/.config, then the
  // current directory.
  if (const char* p = std::getenv("QLBALANCE_REGISTRY"); p && *p) return p;
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.config";
  } else {
    base = ".";
  }
  return base + "/qlbalance/registry.reg";
}

std::string RegFileRegistry::Format(const RegKeyNode& root) { return FormatRegText(root); }

std::unique_ptr<RegKeyNode> RegFileRegistry::Parse(const std::string& text,
                                                   const std::string& origin) {
  return ParseRegText(text, origin);
}

// Follows at most 40 links and stops at the first path readlink refuses. A relative link is
// resolved against the directory of the link, so "/etc/q/r.reg" pointing to "../x.reg" gives
// "/etc/q/../x.reg".
std::string RegFileRegistry::Target() const {
  std::string p = path_;
  for (int hops = 0; hops < 40; ++hops) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return p;  // not a link
    std::string link(buf, static_cast<std::size_t>(n));
    if (link.empty()) return p;
    if (link[0] != '/') {
      const auto slash = p.find_last_of('/');
      if (slash != std::string::npos) link = p.substr(0, slash + 1) + link;
    }
    p = std::move(link);
  }
  return path_;  // a loop: every access fails on it
}

void RegFileRegistry::Load(bool verify) {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) throw RegistryStoreError(path_ + ": " + std::strerror(errno));
    // No file, no keys: what is in memory always mirrors the file.
    Dismantle(std::move(Root().children));
    ReplaceRoot(std::make_unique<RegKeyNode>());
    haveStamp_ = false;
    haveText_ = false;
    text_.clear();
    return;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw RegistryStoreError(path_ + ": " + std::strerror(errno));
  // Without verify, an unchanged stamp means the tree already mirrors the file.
  if (!verify && haveStamp_ && SameStamp(st, stamp_)) return;
  std::string text;
  // The read runs to end of file rather than to st_size.
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw RegistryStoreError(path_ + ": cannot be read: " + std::strerror(errno));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  // Parse runs before the old tree is dismantled, so a parse error leaves the current tree and
  // cache in place. Text equal to text_ keeps the tree as it is.
  if (!haveText_ || text != text_) {
    auto root = Parse(text, path_);
    Dismantle(std::move(Root().children));
    ReplaceRoot(std::move(root));
    text_ = std::move(text);
    haveText_ = true;
  }
  // The stamp is refreshed even when the text matched, so the next unverified Load can skip the
  // read.
  stamp_ = st;
  haveStamp_ = true;
}

// While a WriteLock is held, the file is read in full whatever its stamp, so the change is made on
// exactly what the file holds under the lock.
void RegFileRegistry::BeforeAccess() { Load(lockDepth_ > 0); }

void RegFileRegistry::DiscardUnstoredChange() {
  // Clearing both flags makes Load reparse even text equal to text_, because the tree now holds
  // the change and no longer matches text_.
  haveStamp_ = false;
  haveText_ = false;
  try {
    Load(true);
  } catch (...) {
    // The file cannot be read now; the next access reports why.
    Dismantle(std::move(Root().children));
    ReplaceRoot(std::make_unique<RegKeyNode>());
  }
}

// The lock is held across the whole base call. A lock error is returned before the tree is
// touched.
long RegFileRegistry::CreateKey(RegHandle parent, const std::string& subkey, RegHandle* key) {
  WriteLock lock(*this);
  if (long rc = lock.Result()) return rc;
  return MemoryRegistry::CreateKey(parent, subkey, key);
}

long RegFileRegistry::SetStringValue(RegHandle key, const std::string& name,
                                     const std::string& text) {
  WriteLock lock(*this);
  if (long rc = lock.Result()) return rc;
  return MemoryRegistry::SetStringValue(key, name, text);
}

long RegFileRegistry::DeleteKey(RegHandle key, const std::string& subkey) {
  WriteLock lock(*this);
  if (long rc = lock.Result()) return rc;
  return MemoryRegistry::DeleteKey(key, subkey);
}

void RegFileRegistry::SetRawValue(const std::string& path, const std::string& name,
                                  std::uint32_t type, const std::string& data) {
  WriteLock lock(*this);
  // With no code to return, a lock error drops the value.
  if (lock.Result()) return;
  MemoryRegistry::SetRawValue(path, name, type, data);
}

long RegFileRegistry::AfterChange() {
  // Normally held already since the file was read; taken here for a change
  // that came in some other way.
  WriteLock lock(*this);
  long rc = lock.Result();
  const std::string target = Target();
  // The depth limit is checked before anything touches the disk.
  if (rc == regerr::kSuccess && TreeDepth(Root()) > kMaxKeyDepth) rc = regerr::kInvalidParameter;
  if (rc == regerr::kSuccess && !MakeDirs(DirOf(target))) rc = ErrnoToWin32(errno);
  struct stat old {};
  bool exists = false;
  if (rc == regerr::kSuccess) {
    exists = ::stat(target.c_str(), &old) == 0;
    // An existing target that MayReplace rejects is refused as access denied.
    if (exists && !MayReplace(target, old)) rc = regerr::kAccessDenied;
  }
  if (rc != regerr::kSuccess) {
    DiscardUnstoredChange();
    return rc;
  }

  const std::string text = Format(Root());
  const std::string tmp = target + ".tmp." + std::to_string(::getpid());
  ::unlink(tmp.c_str());  // left by a crashed process of the same number
  // A new file gets the umask's mode; a replaced file its old mode and owner,
  // set before anything is written to it.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  exists ? 0600 : 0666);
  if (fd < 0) {
    rc = ErrnoToWin32(errno);
  } else {
    if (exists) {
      // Owner and group are copied where allowed. When both fchown calls fail, the file keeps the
      // writer's ids.
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Only root may give a file away; keep the group where allowed.
        if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        }
      }
      // 07777 keeps the permission bits together with setuid, setgid and sticky.
      if (::fchmod(fd, old.st_mode & 07777) != 0) rc = ErrnoToWin32(errno);
    }
    if (rc == regerr::kSuccess && !WriteAll(fd, text)) rc = ErrnoToWin32(errno);
    if (rc == regerr::kSuccess && ::fsync(fd) != 0) rc = ErrnoToWin32(errno);
    if (::close(fd) != 0 && rc == regerr::kSuccess) rc = ErrnoToWin32(errno);
  }
  if (rc == regerr::kSuccess) {
    try {
      // The hook sees a complete temporary file. If it throws, the file is removed, memory goes
      // back to the old file, and the exception continues.
      BeforeCommit();
    } catch (...) {
      ::unlink(tmp.c_str());
      DiscardUnstoredChange();  // the file still holds the old tree
      throw;
    }
    // The rename replaces the target in one step, so readers see either the old text or the new
    // one.
    if (::rename(tmp.c_str(), target.c_str()) != 0) rc = ErrnoToWin32(errno);
  }
  if (rc != regerr::kSuccess) {
    ::unlink(tmp.c_str());
    DiscardUnstoredChange();
    return rc;
  }
  // The rename itself reaches the disk with the directory.
  if (int dir = ::open(DirOf(target).empty() ? "." : DirOf(target).c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  // Recording what was just written lets the next BeforeAccess skip rereading and reparsing this
  // process's own write.
  text_ = text;
  haveText_ = true;
  struct stat st {};
  // stat follows links from path_ to the renamed target. If stat fails, no stamp is kept and the
  // next access reads the file.
  haveStamp_ = ::stat(path_.c_str(), &st) == 0;
  stamp_ = st;
  return regerr::kSuccess;
}

std::unique_ptr<Registry> CreateSystemRegistry() {
  return std::make_unique<RegFileRegistry>(RegFileRegistry::DefaultPath());
}

}  // namespace ql
