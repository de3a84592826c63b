// The device profile that a silent install creates from its properties
// (DEVICE, PORT, BAUD, DATABITS, PARITY, UPOS): the same names refused, the
// same values and defaults as the administrator's "Add".
#pragma once

#include <string>

namespace ql::package {

// The properties as the command line gave them; empty when not given.
struct ProfileRequest {
  std::string device, port, baud, dataBits, parity;
  std::string upos = {};  // the UnifiedPOS face; a request may leave it out
};

// What the package writes: the key name (the device name in small letters,
// as the administrator creates it), the four serial settings as stored,
// and the UnifiedPOS face: empty when UPOS was not given, so that the
// profile holds no UposVersion and stays the one "Add" makes.
struct ProfileSettings {
  std::string keyName, port, baud, dataBits, parity, uposVersion;
};

// PORT takes "COM1" to "COM" this, exactly so spelled.
inline constexpr int kMaxPortNumber = 256;

// Checks a request with a device; false, with the reason in *error, when
// the administrator would refuse the name, a setting is none of its list
// items or UPOS is neither "1.6" nor "1.14". Settings not given take the
// administrator's defaults.
bool CheckProfileRequest(const ProfileRequest& request, ProfileSettings* settings,
                         std::string* error);

// Where a package notes the profiles it created (value name: the key name,
// data: the mark it left in the profile), so that an uninstall asked to can
// remove those and no others.
inline constexpr const char* kCreatedProfilesKey = "SOFTWARE\\Quarlon\\QLBalance\\CreatedProfiles";

// The value in a profile that the package created, holding that mark: a
// profile removed and made again by hand has none, and stays.
inline constexpr const char* kPackageMarkValue = "QLBalanceSetup";

}  // namespace ql::package
