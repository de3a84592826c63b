// The registry through advapi32's ANSI calls, below HKEY_LOCAL_MACHINE.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "common/Registry.h"

namespace ql {
namespace {

// Callers hold RegHandle numbers rather than HKEYs. keys_ maps each number to an open key, and
// every method taking one looks it up through Find, answering ERROR_INVALID_HANDLE for an unknown
// or already closed number.
class Win32Registry : public Registry {
 public:
  // Keys the caller never closed are closed here.
  ~Win32Registry() override {
    for (auto& [id, hkey] : keys_) RegCloseKey(hkey);
  }

  long OpenKey(const std::string& path, RegHandle* key) override {
    HKEY hkey = nullptr;
    // Only paths below HKEY_LOCAL_MACHINE are reachable, and always with full access; a number is
    // handed out only on success.
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &hkey);
    if (rc == ERROR_SUCCESS) *key = Remember(hkey);
    return rc;
  }

  long CreateKey(RegHandle parent, const std::string& subkey, RegHandle* key) override {
    HKEY hparent = Find(parent);
    if (!hparent) return ERROR_INVALID_HANDLE;
    HKEY hkey = nullptr;
    // RegCreateKeyA also opens the subkey when it already exists, so either way the caller gets a
    // new number.
    LONG rc = RegCreateKeyA(hparent, subkey.c_str(), &hkey);
    if (rc == ERROR_SUCCESS) *key = Remember(hkey);
    return rc;
  }

  long CloseKey(RegHandle key) override {
    auto it = keys_.find(key);
    if (it == keys_.end()) return ERROR_INVALID_HANDLE;
    LONG rc = RegCloseKey(it->second);
    // The number is forgotten even if RegCloseKey fails, so later calls with it get
    // ERROR_INVALID_HANDLE.
    keys_.erase(it);
    return rc;
  }

  long EnumKey(RegHandle key, std::uint32_t index, std::size_t bufferSize,
               std::string* name) override {
    HKEY hkey = Find(key);
    if (!hkey) return ERROR_INVALID_HANDLE;
    // A real buffer even for size 0, so the call reports the size problem
    // instead of faulting.
    std::vector<char> buf(std::max<std::size_t>(bufferSize, 1), '\0');
    // The caller's bufferSize is passed, not buf's size, so a size of 0 makes the call report the
    // size problem. The name is cut at its first null.
    LONG rc = RegEnumKeyA(hkey, index, buf.data(), static_cast<DWORD>(bufferSize));
    if (rc == ERROR_SUCCESS) name->assign(buf.data(), strnlen(buf.data(), buf.size()));
    return rc;
  }

  long QueryValue(RegHandle key, const std::string& name, std::size_t bufferSize,
                  std::uint32_t* type, std::string* data) override {
    HKEY hkey = Find(key);
    if (!hkey) return ERROR_INVALID_HANDLE;
    // Without a buffer the call would only report the size and succeed.
    std::vector<BYTE> buf(std::max<std::size_t>(bufferSize, 1), 0);
    // size goes in as the capacity and comes back as the bytes stored. For example, the REG_SZ
    // value "COM1" with bufferSize 16 returns size 5, so data holds the trailing null too.
    DWORD size = static_cast<DWORD>(bufferSize);
    DWORD valueType = 0;
    LONG rc = RegQueryValueExA(hkey, name.c_str(), nullptr, &valueType, buf.data(), &size);
    // The type is reported even when the call fails.
    if (type) *type = valueType;
    if (rc == ERROR_SUCCESS && data)
      data->assign(reinterpret_cast<const char*>(buf.data()),
                   std::min<std::size_t>(size, bufferSize));
    return rc;
  }

  long SetStringValue(RegHandle key, const std::string& name, const std::string& text) override {
    HKEY hkey = Find(key);
    if (!hkey) return ERROR_INVALID_HANDLE;
    // size() + 1 stores the terminating null with the text.
    return RegSetValueExA(hkey, name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
  }

  long ReadStringValues(const std::string& path,
                        std::vector<std::pair<std::string, std::string>>* values) override {
    HKEY hkey = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &hkey);
    if (rc != ERROR_SUCCESS) return rc;
    // values is cleared only once the key has opened, so a failed open leaves it untouched.
    values->clear();
    for (DWORD index = 0;; ++index) {
      char name[256];
      BYTE data[256];
      DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
      rc = RegEnumValueA(hkey, index, name, &nameSize, nullptr, &type, data, &dataSize);
      if (rc == ERROR_MORE_DATA) continue;  // no port is named that long
      if (rc != ERROR_SUCCESS) break;
      if (type != REG_SZ) continue;
      const char* text = reinterpret_cast<const char*>(data);
      // nameSize excludes the terminator, and the data is cut at its first null within dataSize,
      // so neither string carries one.
      values->emplace_back(std::string(name, nameSize), std::string(text, strnlen(text, dataSize)));
    }
    RegCloseKey(hkey);
    // Running out of values is the normal end; any other error is returned as it came.
    return rc == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : rc;
  }

  long DeleteKey(RegHandle key, const std::string& subkey) override {
    HKEY hkey = Find(key);
    if (!hkey) return ERROR_INVALID_HANDLE;
    return RegDeleteKeyA(hkey, subkey.c_str());
  }

 private:
  RegHandle Remember(HKEY hkey) {
    // Numbers rise by one per key and are not reused until the counter wraps.
    RegHandle id = next_++;
    if (next_ == 0) next_ = 1;  // 0 stays invalid after wrap-around
    keys_[id] = hkey;
    return id;
  }

  HKEY Find(RegHandle key) const {
    auto it = keys_.find(key);
    return it == keys_.end() ? nullptr : it->second;
  }

  std::map<RegHandle, HKEY> keys_;
  RegHandle next_ = 1;
};

}  // namespace

std::unique_ptr<Registry> CreateSystemRegistry() { return std::make_unique<Win32Registry>(); }

}  // namespace ql
