// The device profile store: OPOS device profiles and the provider entry in
// the registry, reached only through these procedures.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/AnsiText.h"
#include "common/AsciiText.h"
#include "common/Locale.h"
#include "common/Registry.h"

namespace ql::profile {
inline constexpr const char* kClassRoot = "SOFTWARE\\OLEforRetail\\ServiceOPOS";
inline constexpr const char* kProviderRoot = "SOFTWARE\\OLEforRetail\\ServiceInfo";
inline constexpr const char* kProviderMarker = "--OPOS--PROVIDER--";
inline constexpr const char* kProviderName = "Quarlon";
inline constexpr const char* kDeviceClass = "Scale";
// Where Windows lists the serial ports it has: one value a port, its text
// the port's name ("COM3").
inline constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The service object's programmatic identifier; COM takes it as wide text.
#define QL_PROGID_TEXT "QLBalanceSvc.clsQLSCL"
inline constexpr const char* kProgId = QL_PROGID_TEXT;
inline constexpr const wchar_t* kProgIdWide = L"" QL_PROGID_TEXT;
inline constexpr const char* kDefaultLogFile = "c:\\OposAdmin.log";
inline constexpr const char* kMaximumWeightComment = "Initial MaximumWeight property";

// Values are read into a buffer of this many bytes, NUL included.
inline constexpr std::size_t kValueBufferSize = 100;
inline constexpr std::size_t kMaxDeviceNameLength = 99;

// Value names
inline constexpr const char* kServiceObject = "ServiceObject";
inline constexpr const char* kServiceObjectVersion = "ServiceObjectVersion";
inline constexpr const char* kServiceObjectDescription = "ServiceObjectDescription";
inline constexpr const char* kAdminVersion = "AdminVersion";
inline constexpr const char* kDescription = "Description";
inline constexpr const char* kModelNumber = "ModelNumber";
inline constexpr const char* kSerialPort = "SerialPort";
inline constexpr const char* kBaudRate = "BaudRate";
inline constexpr const char* kDataBits = "DataBits";
inline constexpr const char* kParity = "Parity";
inline constexpr const char* kInitialMaximumWeight = "Initial_MaximumWeight";
inline constexpr const char* kInitialWeightUnits = "Initial_WeightUnits";
inline constexpr const char* kInitialCapDisplay = "Initial_CapDisplay";
inline constexpr const char* kInitialCapDisplayText = "Initial_CapDisplayText";
inline constexpr const char* kInitialCapPriceCalculating = "Initial_CapPriceCalculating";
inline constexpr const char* kInitialCapTareWeight = "Initial_CapTareWeight";
inline constexpr const char* kInitialCapZeroScale = "Initial_CapZeroScale";
inline constexpr const char* kInitialMaxDisplayTextChars = "Initial_MaxDisplayTextChars";
inline constexpr const char* kLogFile = "LogFile";
inline constexpr const char* kLogVerbosity = "LogVerbosity";
// "YES" in a device profile: no one watches this device, so the service
// object writes its message boxes to the trace log instead of showing them.
inline constexpr const char* kUnattended = "Unattended";
// The UnifiedPOS release the service object presents: "1.6" (also when the
// value is absent) or "1.14", which adds live weight, ZeroValid and
// statistics. Not among the values written at creation.
inline constexpr const char* kUposVersion = "UposVersion";
inline constexpr const char* kUposVersion16 = "1.6";
inline constexpr const char* kUposVersion114 = "1.14";

// The word stored for no parity; "Space" from older profiles reads the same.
inline constexpr const char* kParityNone = "None";
bool IsNoParityWord(const std::string& word);

// The nineteen values of a new profile, in the order they are written.
std::vector<std::pair<std::string, std::string>> NewProfileValues(std::int32_t adminVersion,
                                                                  const std::string& shortDate);

// A name the installer may give a device: it becomes a key name, so it must
// not reach another key (backslash), hold control characters, be blanks
// alone, or be too long for the listing's buffer.
bool IsValidDeviceName(const std::string& name);

// Names compare as the registry compares key names.
using ql::EqualsNoCase;
using ql::ToLowerAscii;
}  // namespace ql::profile

class basWinReg {
 public:
  explicit basWinReg(ql::Registry& registry) : reg_(registry) {}

  std::string EnumDeviceName(const std::string& deviceClass, std::int16_t index);
  std::int32_t DeviceExists(const std::string& deviceClass, const std::string& deviceName);
  long ProviderKeyStatus(const std::string& providerName);
  std::string GetProfileValue(const std::string& root, const std::string& keyName,
                              const std::string& valueName, const std::string& defaultValue);
  long SetProfileValue(const std::string& root, const std::string& keyName,
                       const std::string& valueName, const std::string& value,
                       const std::string& comment);
  long CreateProfileKey(const std::string& root, const std::string& keyName);
  long DeleteProfileKey(const std::string& deviceClass, const std::string& deviceName);

  // Creating, deleting and listing profiles.
  enum class CreateOutcome { Created, AlreadyExists, CreationFailed, InvalidName };
  struct CreateResult {
    CreateOutcome outcome;
    long code;  // the registry's error code when creation failed
  };
  CreateResult CreateProfile(const std::string& deviceClass, const std::string& deviceName,
                             std::int32_t adminVersion, const std::string& shortDate);
  long DeleteProfile(const std::string& deviceClass, const std::string& deviceName);
  std::vector<std::string> ListProfiles(const std::string& deviceClass);

  // The numbers of the ports this machine has, in order; false when the
  // system keeps no list of them.
  bool ListSerialPorts(std::vector<int>* ports);

  // The provider entry.
  long EnsureProviderKey();
  std::string GetLogFile();
  long SetLogFile(const std::string& path);

  // One getter per profile value: GetProfileValue(deviceClass, name, value, default).
  std::string deviceClass = ql::profile::kDeviceClass;
  std::string GetProgId(const std::string& deviceName, const std::string& def);
  std::string GetServiceObject(const std::string& deviceName, const std::string& def);
  std::string GetServiceObjectVersion(const std::string& deviceName, const std::string& def);
  std::string GetServiceObjectDescription(const std::string& deviceName, const std::string& def);
  std::string GetAdminVersion(const std::string& deviceName, const std::string& def);
  std::string GetDescription(const std::string& deviceName, const std::string& def);
  std::string GetModelNumber(const std::string& deviceName, const std::string& def);
  std::string GetSerialPort(const std::string& deviceName, const std::string& def);
  std::string GetBaudRate(const std::string& deviceName, const std::string& def);
  std::string GetDataBits(const std::string& deviceName, const std::string& def);
  std::string GetParity(const std::string& deviceName, const std::string& def);
  std::string GetInitialMaximumWeight(const std::string& deviceName, const std::string& def);
  std::string GetInitialWeightUnits(const std::string& deviceName, const std::string& def);
  std::string GetInitialCapDisplay(const std::string& deviceName, const std::string& def);
  std::string GetInitialCapDisplayText(const std::string& deviceName, const std::string& def);
  std::string GetInitialCapPriceCalculating(const std::string& deviceName, const std::string& def);
  std::string GetInitialCapTareWeight(const std::string& deviceName, const std::string& def);
  std::string GetInitialCapZeroScale(const std::string& deviceName, const std::string& def);
  std::string GetInitialMaxDisplayTextChars(const std::string& deviceName, const std::string& def);

 private:
  std::string KeyPath(const std::string& root, const std::string& keyName) const;
  ql::Registry& reg_;
};
