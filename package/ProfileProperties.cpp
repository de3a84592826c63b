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

// The list item that the text names; a parity word also in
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

// "COM1" to "COM256" exactly as Windows names the ports: no other letter
// case, no blanks, no leading zero or sign.
bool IsPortName(const std::string& text) {
  if (text.size() < 4 || text.size() > 6 || text.compare(0, 3, "COM") != 0 || text[3] == '0')
    return false;
  int number = 0;
  for (std::size_t i = 3; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    number = number * 10 + (text[i] - '0');
  }
  return number >= 1 && number <= kMaxPortNumber;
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
  if (request.port.empty()) {
    settings->port = DefaultOf(P::kSerialPort);
  } else if (IsPortName(request.port)) {
    settings->port = request.port;
  } else {
    *error = "PORT must be one of COM1 to COM" + std::to_string(kMaxPortNumber);
    return false;
  }
  const struct {
    const char* property;
    const std::string& given;
    const char* valueName;
    const std::vector<std::string>& items;
    const std::vector<std::string>& stored;
    bool anyCase;
    std::string* out;
  } fields[] = {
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
  // Exactly as the service object reads the value: it refuses to open a
  // profile with any other spelling.
  if (!request.upos.empty() && request.upos != P::kUposVersion16 &&
      request.upos != P::kUposVersion114) {
    *error = std::string("UPOS must be ") + P::kUposVersion16 + " or " + P::kUposVersion114;
    return false;
  }
  settings->uposVersion = request.upos;
  return true;
}

}  // namespace ql::package
