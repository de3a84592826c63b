// The silent install's properties (DEVICE, PORT, BAUD, DATABITS, PARITY)
// through the check the installer's custom action runs, against a plain
// reading of what PORT may be: accepted settings are stored as given or as
// the tool's defaults, refusals name the property.
//
// Input: the five property values in that order.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <regex>
#include <string>

#include "fuzz/ScriptedScale.h"
#include "package/ProfileProperties.h"

using namespace ql::package;
using ql::fuzz::Check;

namespace {

bool PlainPort(const std::string& port) {
  static const std::regex com("COM([1-9][0-9]{0,2})");
  std::smatch m;
  return std::regex_match(port, m, com) && std::stoi(m[1]) <= 256;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  ProfileRequest request;
  for (std::string* field :
       {&request.device, &request.port, &request.baud, &request.dataBits, &request.upos})
    *field = in.ConsumeRandomLengthString(40);
  request.parity = in.ConsumeRemainingBytesAsString();
  ProfileSettings settings;
  std::string error;
  const bool ok = CheckProfileRequest(request, &settings, &error);
  if (!request.port.empty() && !PlainPort(request.port))
    Check(!ok, "a port other than COM1 to COM256 is refused");
  if (ok) {
    Check(error.empty(), "no reason for an accepted request");
    Check(settings.port == (request.port.empty() ? "COM1" : request.port),
          "the port is stored as given, COM1 when not given");
    Check(settings.keyName == Lower(request.device), "the key is the device name in small letters");
    Check(!settings.baud.empty() && !settings.dataBits.empty() && !settings.parity.empty(),
          "every setting is stored");
    Check(settings.uposVersion == request.upos &&
              (request.upos.empty() || request.upos == "1.6" || request.upos == "1.14"),
          "the release is stored as given, and only 1.6 or 1.14");
  } else {
    bool named = false;
    for (const char* property : {"DEVICE ", "PORT ", "BAUD ", "DATABITS ", "PARITY ", "UPOS "})
      named = named || error.rfind(property, 0) == 0;
    Check(named, "a refusal names its property");
  }
  ProfileSettings again;
  std::string error2;
  Check(CheckProfileRequest(request, &again, &error2) == ok && error2 == error,
        "the same request gets the same answer");
  return 0;
}
