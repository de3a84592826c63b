// The registry as the profile store sees it: keys below HKEY_LOCAL_MACHINE,
// REG_SZ values, and Win32 error codes as results, as advapi32 gives them.
// The one exception: a store that cannot be read at all raises
// RegistryStoreError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ql {

using RegHandle = std::uint32_t;  // 0 is never a valid handle

// Win32 error codes that the backends report; callers compare against them.
namespace regerr {
inline constexpr long kSuccess = 0;
inline constexpr long kFileNotFound = 2;
inline constexpr long kAccessDenied = 5;
inline constexpr long kInvalidHandle = 6;
inline constexpr long kInvalidParameter = 87;
inline constexpr long kMoreData = 234;
inline constexpr long kNoMoreItems = 259;
inline constexpr long kKeyDeleted = 1018;
}  // namespace regerr

inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

class Registry {
 public:
  virtual ~Registry() = default;

  // Opens HKEY_LOCAL_MACHINE\path with full access.
  virtual long OpenKey(const std::string& path, RegHandle* key) = 0;
  // Creates (or opens) subkey below an open key; subkey may hold backslashes.
  virtual long CreateKey(RegHandle parent, const std::string& subkey, RegHandle* key) = 0;
  virtual long CloseKey(RegHandle key) = 0;
  // Name of the subkey at index; kMoreData when it does not fit bufferSize
  // characters including the terminating NUL, kNoMoreItems past the end.
  virtual long EnumKey(RegHandle key, std::uint32_t index, std::size_t bufferSize,
                       std::string* name) = 0;
  // Raw data of a value ("" is the unnamed value), terminating NUL included
  // for strings; kMoreData when it is larger than bufferSize bytes.
  virtual long QueryValue(RegHandle key, const std::string& name, std::size_t bufferSize,
                          std::uint32_t* type, std::string* data) = 0;
  // Writes text as REG_SZ with its terminating NUL.
  virtual long SetStringValue(RegHandle key, const std::string& name, const std::string& text) = 0;
  // Deletes subkey of key; an empty subkey deletes key itself.
  virtual long DeleteKey(RegHandle key, const std::string& subkey) = 0;
  // The names and texts (without their NUL) of the REG_SZ values of
  // HKEY_LOCAL_MACHINE\path, in the key's order. Opens the key for reading
  // only: the system's own keys, such as its list of serial ports, give no
  // more.
  virtual long ReadStringValues(const std::string& path,
                                std::vector<std::pair<std::string, std::string>>* values) {
    (void)path;
    (void)values;
    return regerr::kFileNotFound;
  }
};

// Raised by a backend whose store cannot be read at all (for example a
// registry file that does not parse); the message names the place.
class RegistryStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The registry of the platform the program runs on.
std::unique_ptr<Registry> CreateSystemRegistry();

}  // namespace ql
