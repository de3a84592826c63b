#include "package/ProfileProperties.h"

#include <vector>

#include "admin/ProfileMapping.h"
#include "common/basWinReg.h"

namespace ql::package {
namespace P = ql::profile;

namespace {

std::string DefaultOf(const char* valueName) {
  for (const auto& [name, value] : P::NewProfileValues(0, "")) {
    if (name == valueName) return value;
  }
  return {};
}

// The list item that the text names; a port and a parity word also in
// other letter case, as Windows and the editor read them.
bool PickItem(const std::string& text, const std::vector<std::string>& items,
              const std::vector<std::string>& stored, bool anyCase, std::string* out) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (text == items[i] || (anyCase && P::EqualsNoCase(text, items[i]))) {
      *out = stored[i];
      return true;
    }
  }
  return false;
}

std::string Listed(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

}  // namespace

bool CheckProfileRequest(const ProfileRequest& request, ProfileSettings* settings,
                         std::string* error) {
  if (!P::IsValidDeviceName(request.device)) {
    *error = "DEVICE is not a valid device name (1 to " + std::to_string(P::kMaxDeviceNameLength) +
             " characters, no backslash, no control characters)";
    return false;
  }
  settings->keyName = P::ToLowerAscii(request.device);
  const struct {
    const char* property;
    const std::string& given;
    const char* valueName;
    const std::vector<std::string>& items;
    const std::vector<std::string>& stored;
    bool anyCase;
    std::string* out;
  } fields[] = {
      {"PORT", request.port, P::kSerialPort, admin::SerialPortItems(), admin::SerialPortItems(),
       true, &settings->port},
      {"BAUD", request.baud, P::kBaudRate, admin::BaudRateItems(), admin::BaudRateItems(), false,
       &settings->baud},
      {"DATABITS", request.dataBits, P::kDataBits, admin::DataBitsItems(), admin::DataBitsItems(),
       false, &settings->dataBits},
      {"PARITY", request.parity, P::kParity, admin::ParityItems(), admin::ParityWords(), true,
       &settings->parity},
  };
  for (const auto& f : fields) {
    if (f.given.empty()) {
      *f.out = DefaultOf(f.valueName);
    } else if (!PickItem(f.given, f.items, f.stored, f.anyCase, f.out)) {
      *error = std::string(f.property) + " must be one of " + Listed(f.items);
      return false;
    }
  }
  return true;
}

}  // namespace ql::package
