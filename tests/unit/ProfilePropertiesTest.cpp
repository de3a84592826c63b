// The silent install's profile properties, as the installer's custom action
// checks them.
#include <gtest/gtest.h>

#include <string>

#include "package/ProfileProperties.h"

namespace ql::package {
namespace {

// Gathers the three results of CheckProfileRequest so each case can be checked at once.
struct Checked {
  bool ok;
  ProfileSettings settings;
  std::string error;
};

// ok is the return value; settings and error are filled through the pointers.
Checked Check(const ProfileRequest& request) {
  Checked c;
  c.ok = CheckProfileRequest(request, &c.settings, &c.error);
  return c;
}

TEST(ProfileProperties, PortTakesCom1ToCom256ExactlySpelled) {
  for (const char* port :
       {"COM1", "COM9", "COM10", "COM11", "COM12", "COM99", "COM200", "COM256"}) {
    // Only the port differs from an otherwise valid request, so a refusal can come only from the
    // port; the empty fields take defaults.
    Checked c = Check({"front1", port, "", "", ""});
    EXPECT_TRUE(c.ok) << port << ": " << c.error;
    EXPECT_EQ(c.settings.port, port);
  }
  for (const char* port :
       {"COM257", "COM0", "COM00", "com12", "Com12", " COM12", "COM12 ", "COM012", "COM+12",
        "COM-1", "COM", "COM1000", "COM2560", "COM12x", "LPT1", "\\\\.\\COM12"}) {
    Checked c = Check({"front1", port, "", "", ""});
    EXPECT_FALSE(c.ok) << "'" << port << "'";
    // Every refused spelling gets the same message, whether the case, padding, leading zero, sign,
    // range, prefix or trailing text is wrong.
    EXPECT_EQ(c.error, "PORT must be one of COM1 to COM256") << port;
  }
}

TEST(ProfileProperties, SettingsNotGivenTakeTheToolsDefaults) {
  // The device is given as Front1 and comes back as key name front1, in small letters.
  Checked c = Check({"Front1", "", "", "", ""});
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.settings.keyName, "front1");
  EXPECT_EQ(c.settings.port, "COM1");
  EXPECT_EQ(c.settings.baud, "9600");
  EXPECT_EQ(c.settings.dataBits, "7");
  EXPECT_EQ(c.settings.parity, "Even");
  EXPECT_EQ(c.settings.uposVersion, "");  // no UposVersion: the 1.6 face, as "Add" makes it
}

TEST(ProfileProperties, UposIsExactlyOneSixOrOneFourteen) {
  const struct {
    const char* upos;
    const char* stored;  // nullptr: refused
  } cases[] = {
      {"", ""},           {"1.6", "1.6"},     {"1.14", "1.14"},  {"1.13", nullptr},
      {"1.15", nullptr},  {"1.140", nullptr}, {"1.60", nullptr}, {"01.14", nullptr},
      {"1", nullptr},     {"114", nullptr},   {"1,14", nullptr}, {" 1.14", nullptr},
      {"1.14 ", nullptr}, {"v1.14", nullptr}, {"2.0", nullptr},
  };
  for (const auto& c : cases) {
    // A sixth field is given here; the other tests leave it out, so it keeps its default.
    Checked got = Check({"front1", "COM3", "", "", "", c.upos});
    if (c.stored) {
      EXPECT_TRUE(got.ok) << "'" << c.upos << "': " << got.error;
      EXPECT_EQ(got.settings.uposVersion, c.stored);
    } else {
      EXPECT_FALSE(got.ok) << "'" << c.upos << "'";
      EXPECT_EQ(got.error, "UPOS must be 1.6 or 1.14") << "'" << c.upos << "'";
    }
  }
}

TEST(ProfileProperties, OtherSettingsAreTheToolsListItems) {
  const struct {
    ProfileRequest request;
    const char* error;  // empty: accepted
  } cases[] = {
      {{"front1", "COM3", "19200", "8", "none"}, ""},
      {{"front1", "", "38400", "", ""}, "BAUD must be one of"},
      {{"front1", "", "", "6", ""}, "DATABITS must be one of"},
      {{"front1", "", "", "", "Mark"}, "PARITY must be one of"},
      {{"front1", "COM3", "19200", "8", "none", "1.14"}, ""},
      {{"front1", "", "", "", "", "1.2"}, "UPOS must be 1.6 or 1.14"},
      {{"front1", "", "38400", "", "", "1.14"}, "BAUD must be one of"},
      {{"front\\1", "", "", "", ""}, "DEVICE is not a valid device name"},
      {{"", "COM3", "", "", ""}, "DEVICE is not a valid device name"},
  };
  // Each request carries one bad setting, so the message names that setting; 38400 is refused with
  // UPOS 1.14 as well as without it.
  for (const auto& c : cases) {
    Checked got = Check(c.request);
    // A case must pass exactly when its expected error text is empty.
    EXPECT_EQ(got.ok, *c.error == '\0') << c.request.device << " " << got.error;
    // rfind with position 0 is 0 only when the error starts with the expected text, so cases give
    // just the fixed start of messages that go on to list the allowed items; an empty prefix
    // matches any error.
    EXPECT_EQ(got.error.rfind(c.error, 0), 0u) << got.error;
  }
}

}  // namespace
}  // namespace ql::package
