/*
 * Reads and writes device profiles in a registry through a Registry object. Each profile is a key
 * under a device class, and provider-wide settings sit on one key under the provider root, chosen
 * by passing kProviderMarker as the root. Every key opened here is closed again: KeyGuard does
 * this on every exit path. Values are strings; a comment written after "|||" is stripped on read.
 * CreateProfile checks the name, lowercases it, makes sure no key by that name exists, creates the
 * key and then fills in the default values of a new profile.
 */
#include "common/basWinReg.h"

#include <algorithm>
#include <cctype>

#include "common/SerialPort.h"

using namespace ql;

namespace ql::profile {

// Besides kParityNone, "Space" in any letter case (through EqualsNoCase) counts as no parity.
bool IsNoParityWord(const std::string& word) {
  return word == kParityNone || EqualsNoCase(word, "Space");
}

// A name must be 1 to kMaxDeviceNameLength characters and not only blanks. It may hold no
// backslash, which would split the registry key path, no control character and no DEL.
bool IsValidDeviceName(const std::string& name) {
  if (name.empty() || name.size() > kMaxDeviceNameLength) return false;
  // Blanks alone would show as an empty entry in the profile list.
  const bool blank = std::all_of(name.begin(), name.end(), [](char c) {
    return c == ' ' || static_cast<unsigned char>(c) == 0xA0;  // no-break space
  });
  return !blank && std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '\\' || u < 32 || u == 127;
  });
}

std::vector<std::pair<std::string, std::string>> NewProfileValues(std::int32_t adminVersion,
                                                                  const std::string& shortDate) {
  // The "" entry is the key's default value: the ProgId that ListProfiles and GetProgId read. The
  // rest are the settings a new profile starts with.
  return {
      {"", kProgId},
      {kServiceObject, "QLBalanceSvc.DLL"},
      {kServiceObjectVersion, "TBD (after Open)"},
      {kServiceObjectDescription, "TBD (after Open)"},
      {kAdminVersion, std::to_string(adminVersion)},
      {kDescription, "Quarlon Scale OPOS Device Profile, created on " + shortDate + "."},
      {kModelNumber, "RXT-41"},
      {kSerialPort, "COM1"},
      {kBaudRate, "9600"},
      {kDataBits, "7"},
      {kParity, "Even"},
      {kInitialMaximumWeight, "0"},
      {kInitialWeightUnits, "4"},
      {kInitialCapDisplay, "YES"},
      {kInitialCapDisplayText, "NO"},
      {kInitialCapPriceCalculating, "NO"},
      {kInitialCapTareWeight, "NO"},
      {kInitialCapZeroScale, "YES"},
      {kInitialMaxDisplayTextChars, "0"},
  };
}

}  // namespace ql::profile

namespace {

// Closes a key when the procedure leaves, whichever way it leaves.
class KeyGuard {
 public:
  // Holds reg_ by reference, so the Registry must outlive the guard; copying is deleted so that
  // each handle is closed once.
  KeyGuard(Registry& reg, RegHandle h) : reg_(reg), h_(h) {}
  ~KeyGuard() {
    if (h_) reg_.CloseKey(h_);
  }
  KeyGuard(const KeyGuard&) = delete;
  KeyGuard& operator=(const KeyGuard&) = delete;

 private:
  Registry& reg_;
  RegHandle h_;
};

std::string ClassKeyPath(const std::string& deviceClass) {
  return std::string(profile::kClassRoot) + "\\" + deviceClass;
}

// The stored text as a program sees it: the buffer's text up to its first
// NUL, without a "|||" comment and the blanks before it.
std::string StoredTextToValue(const std::string& data) {
  // Example: "COM1  ||| note" followed by NUL padding gives "COM1". The text is also held to
  // kValueBufferSize - 1 characters.
  std::string text = data.substr(0, std::min(data.find('\0'), profile::kValueBufferSize - 1));
  auto bar = text.find("|||");
  if (bar != std::string::npos) text.erase(bar);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::string basWinReg::KeyPath(const std::string& root, const std::string& keyName) const {
  // kProviderMarker in place of a class selects the provider root; any other root is taken as a
  // device class under kClassRoot.
  if (root == profile::kProviderMarker) return std::string(profile::kProviderRoot) + "\\" + keyName;
  return ClassKeyPath(root) + "\\" + keyName;
}

std::string basWinReg::EnumDeviceName(const std::string& cls, std::int16_t index) {
  RegHandle key = 0;
  if (reg_.OpenKey(ClassKeyPath(cls), &key) != regerr::kSuccess) return "";
  KeyGuard guard(reg_, key);
  std::string name;
  // A negative index and the end of the enumeration both give "", which ListProfiles takes as the
  // end of the list.
  if (index < 0 || reg_.EnumKey(key, static_cast<std::uint32_t>(index), profile::kValueBufferSize,
                                &name) != regerr::kSuccess)
    return "";
  return name.substr(0, name.find('\0'));
}

std::int32_t basWinReg::DeviceExists(const std::string& cls, const std::string& deviceName) {
  RegHandle key = 0;
  if (reg_.OpenKey(ClassKeyPath(cls), &key) != regerr::kSuccess) return 0;
  KeyGuard guard(reg_, key);
  // Walks the subkeys until EnumKey fails. The comparison is exact, so a name that differs only in
  // letter case is not a match.
  for (std::uint32_t index = 0;; ++index) {
    std::string name;
    if (reg_.EnumKey(key, index, profile::kValueBufferSize, &name) != regerr::kSuccess) return 0;
    if (name.substr(0, name.find('\0')) == deviceName) return 1;
  }
}

long basWinReg::ProviderKeyStatus(const std::string& providerName) {
  RegHandle key = 0;
  // Returns the open result itself, so a caller can tell a missing key from other failures.
  long rc = reg_.OpenKey(std::string(profile::kProviderRoot) + "\\" + providerName, &key);
  if (rc == regerr::kSuccess) reg_.CloseKey(key);
  return rc;
}

std::string basWinReg::GetProfileValue(const std::string& root, const std::string& keyName,
                                       const std::string& valueName,
                                       const std::string& defaultValue) {
  RegHandle key = 0;
  // A missing key, a failed query and a value that is not kRegSz all give defaultValue.
  if (reg_.OpenKey(KeyPath(root, keyName), &key) != regerr::kSuccess) return defaultValue;
  KeyGuard guard(reg_, key);
  std::uint32_t type = 0;
  std::string data;
  if (reg_.QueryValue(key, valueName, profile::kValueBufferSize, &type, &data) !=
          regerr::kSuccess ||
      type != kRegSz)
    return defaultValue;
  return StoredTextToValue(data);
}

long basWinReg::SetProfileValue(const std::string& root, const std::string& keyName,
                                const std::string& valueName, const std::string& value,
                                const std::string& comment) {
  RegHandle key = 0;
  if (long rc = reg_.OpenKey(KeyPath(root, keyName), &key)) return rc;
  KeyGuard guard(reg_, key);
  // Example: value "9600" with comment "baud" is stored as "9600  ||| baud", which GetProfileValue
  // reads back as "9600".
  const std::string text = comment.empty() ? value : value + "  ||| " + comment;
  return reg_.SetStringValue(key, valueName, text);
}

long basWinReg::CreateProfileKey(const std::string& root, const std::string& keyName) {
  const std::string parentPath =
      root == profile::kProviderMarker ? std::string(profile::kProviderRoot) : ClassKeyPath(root);
  RegHandle parent = 0;
  long rc = reg_.OpenKey(parentPath, &parent);
  // A missing parent is first created from the machine root, opened as "", and the device key is
  // then made under it. The new key is only closed here, because later writes open it again by
  // path.
  if (rc == regerr::kFileNotFound) {
    RegHandle machine = 0;
    if (long mrc = reg_.OpenKey("", &machine)) return mrc;
    KeyGuard machineGuard(reg_, machine);
    rc = reg_.CreateKey(machine, parentPath, &parent);
  }
  if (rc != regerr::kSuccess) return rc;
  KeyGuard parentGuard(reg_, parent);
  RegHandle key = 0;
  rc = reg_.CreateKey(parent, keyName, &key);
  if (rc == regerr::kSuccess) reg_.CloseKey(key);
  return rc;
}

long basWinReg::DeleteProfileKey(const std::string& cls, const std::string& deviceName) {
  RegHandle key = 0;
  if (long rc = reg_.OpenKey(KeyPath(cls, deviceName), &key)) return rc;
  KeyGuard guard(reg_, key);
  // Deletes through the opened device key. When the open fails, its code is returned untouched.
  return reg_.DeleteKey(key, "");
}

basWinReg::CreateResult basWinReg::CreateProfile(const std::string& cls,
                                                 const std::string& deviceName,
                                                 std::int32_t adminVersion,
                                                 const std::string& shortDate) {
  if (!profile::IsValidDeviceName(deviceName)) return {CreateOutcome::InvalidName, 0};
  // The key is created under the lower-cased name.
  const std::string keyName = ToLowerAnsi(deviceName);
  // The store decides which names are one: it compares them as the Windows
  // registry does, for every letter and not only A to Z.
  RegHandle existing = 0;
  const long rc = reg_.OpenKey(KeyPath(cls, keyName), &existing);
  if (rc == regerr::kSuccess) {
    reg_.CloseKey(existing);
    return {CreateOutcome::AlreadyExists, 0};
  }
  // A store that cannot tell is not written to.
  if (rc != regerr::kFileNotFound) return {CreateOutcome::CreationFailed, rc};
  if (long created = CreateProfileKey(cls, keyName))
    return {CreateOutcome::CreationFailed, created};
  // Each value is written by path once the key exists. The outcome is Created as soon as the key
  // has been made.
  for (const auto& [name, value] : profile::NewProfileValues(adminVersion, shortDate))
    SetProfileValue(cls, deviceName, name, value, "");
  return {CreateOutcome::Created, 0};
}

long basWinReg::DeleteProfile(const std::string& cls, const std::string& deviceName) {
  return DeleteProfileKey(cls, deviceName);
}

std::vector<std::string> basWinReg::ListProfiles(const std::string& cls) {
  std::vector<std::string> names;
  for (std::int16_t i = 0; i >= 0; ++i) {
    const std::string name = EnumDeviceName(cls, i);
    if (name.empty()) break;
    // Only subkeys whose default value (the ProgId) is not empty count as profiles; the loop stops
    // at the first empty name EnumDeviceName returns.
    if (!GetProfileValue(cls, name, "", "").empty()) names.push_back(name);
  }
  return names;
}

long basWinReg::EnsureProviderKey() {
  // The provider key is created only when opening it does not succeed.
  if (ProviderKeyStatus(profile::kProviderName) == regerr::kSuccess) return regerr::kSuccess;
  return CreateProfileKey(profile::kProviderMarker, profile::kProviderName);
}

bool basWinReg::ListSerialPorts(std::vector<int>* ports) {
  std::vector<std::pair<std::string, std::string>> values;
  ports->clear();
  if (reg_.ReadStringValues(ql::profile::kSerialCommKey, &values) != ql::regerr::kSuccess)
    return false;
  for (const auto& [device, name] : values) {
    // Names the service object would not open are no use to offer.
    const int n = ql::PortNumberOfName(name);
    if (n > 0) ports->push_back(n);
  }
  // Example: values naming COM3, COM1 and COM3 give {1, 3}. Names that PortNumberOfName rejects
  // have already been dropped.
  std::sort(ports->begin(), ports->end());
  ports->erase(std::unique(ports->begin(), ports->end()), ports->end());
  return true;
}

// The log path is kept on the provider key, not on a device; kDefaultLogFile is returned when it
// is not set.
std::string basWinReg::GetLogFile() {
  return GetProfileValue(profile::kProviderMarker, profile::kProviderName, profile::kLogFile,
                         profile::kDefaultLogFile);
}

long basWinReg::SetLogFile(const std::string& path) {
  return SetProfileValue(profile::kProviderMarker, profile::kProviderName, profile::kLogFile, path,
                         "");
}

// Each generated getter reads one named value from the device's key under the deviceClass member,
// and returns def when the value is absent.
#define QL_GETTER(fn, valueName)                                                     \
  std::string basWinReg::fn(const std::string& deviceName, const std::string& def) { \
    return GetProfileValue(deviceClass, deviceName, valueName, def);                 \
  }

QL_GETTER(GetServiceObject, profile::kServiceObject)
QL_GETTER(GetServiceObjectVersion, profile::kServiceObjectVersion)
QL_GETTER(GetServiceObjectDescription, profile::kServiceObjectDescription)
QL_GETTER(GetAdminVersion, profile::kAdminVersion)
QL_GETTER(GetDescription, profile::kDescription)
QL_GETTER(GetModelNumber, profile::kModelNumber)
QL_GETTER(GetSerialPort, profile::kSerialPort)
QL_GETTER(GetBaudRate, profile::kBaudRate)
QL_GETTER(GetDataBits, profile::kDataBits)
QL_GETTER(GetParity, profile::kParity)
QL_GETTER(GetInitialMaximumWeight, profile::kInitialMaximumWeight)
QL_GETTER(GetInitialWeightUnits, profile::kInitialWeightUnits)
QL_GETTER(GetInitialCapDisplay, profile::kInitialCapDisplay)
QL_GETTER(GetInitialCapDisplayText, profile::kInitialCapDisplayText)
QL_GETTER(GetInitialCapPriceCalculating, profile::kInitialCapPriceCalculating)
QL_GETTER(GetInitialCapTareWeight, profile::kInitialCapTareWeight)
QL_GETTER(GetInitialCapZeroScale, profile::kInitialCapZeroScale)
QL_GETTER(GetInitialMaxDisplayTextChars, profile::kInitialMaxDisplayTextChars)

std::string basWinReg::GetProgId(const std::string& deviceName, const std::string& def) {
  // The key's default value, which NewProfileValues sets to kProgId.
  return GetProfileValue(deviceClass, deviceName, "", def);
}
