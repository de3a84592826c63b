/*
 * Checks how basWinReg keeps scale device profiles, run against a MemoryRegistry so that each test
 * starts from an empty store and can look at keys, raw values and open handles underneath.
 * Profiles are created under the Scale class key with a lower-cased key name and a fixed set of
 * values, then read, written, listed and deleted through basWinReg while the tests inspect what
 * MemoryRegistry holds. MemoryRegistry can also be told to fail every call with a given code,
 * which reaches the error paths. Name matching, trimming of stored text, fallback to defaults and
 * the provider key are covered in turn.
 */
#include <gtest/gtest.h>

#include "common/MemoryRegistry.h"
#include "common/basWinReg.h"

namespace {

using ql::MemoryRegistry;
namespace profile = ql::profile;

// Full path of the Scale class key; tests build a profile's key path by adding a backslash and the
// key name.
constexpr const char* kClassPath = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale";

class ProfileStore : public testing::Test {
 protected:
  // Every profile here is made with the same version number and creation text, so the values read
  // back can be compared with NewProfileValues called on the same arguments.
  basWinReg::CreateResult Create(const std::string& name) {
    return reg.CreateProfile("Scale", name, 2000000, "16/12/2026");
  }
  // The default "?" matches no stored value, so a read that falls back is visible.
  std::string Get(const std::string& name, const std::string& value, const std::string& def = "?") {
    return reg.GetProfileValue("Scale", name, value, def);
  }

  MemoryRegistry mem;
  // reg is built from mem, which is declared first and so is constructed before it.
  basWinReg reg{mem};
};

TEST_F(ProfileStore, CreatesTheKeyInSmallLettersWithTheNineteenValues) {
  // Created with capitals and a blank; the key is made in small letters with the blank kept.
  ASSERT_EQ(Create("Front Scale").outcome, basWinReg::CreateOutcome::Created);
  EXPECT_TRUE(mem.KeyExists(std::string(kClassPath) + "\\front scale"));
  EXPECT_EQ(reg.EnumDeviceName("Scale", 0), "front scale");
  // Past the last profile, index 1 when there is one, EnumDeviceName returns an empty string.
  EXPECT_EQ(reg.EnumDeviceName("Scale", 1), "");

  const auto expected = profile::NewProfileValues(2000000, "16/12/2026");
  // Pinning the count makes a value added to or dropped from NewProfileValues show up here.
  ASSERT_EQ(expected.size(), 19u);
  for (const auto& [name, value] : expected) EXPECT_EQ(Get("front scale", name), value) << name;
  // The empty value name reads the key's default value, which holds the ProgID; the name in
  // capitals still finds the key.
  EXPECT_EQ(Get("Front Scale", ""), "QLBalanceSvc.clsQLSCL");
  EXPECT_EQ(Get("front scale", "AdminVersion"), "2000000");
  EXPECT_EQ(Get("front scale", "Description"),
            "Quarlon Scale OPOS Device Profile, created on 16/12/2026.");
  EXPECT_EQ(mem.OpenHandleCount(), 0u) << "every procedure closes its keys";
}

TEST_F(ProfileStore, CreationRefusesAnExistingNameInAnyCaseAndWritesNothing) {
  ASSERT_EQ(Create("lane1").outcome, basWinReg::CreateOutcome::Created);
  // SetProfileValue returns 0 on success; COM4 marks the profile so that the refused creation
  // below can be seen to leave it alone.
  ASSERT_EQ(reg.SetProfileValue("Scale", "lane1", "SerialPort", "COM4", ""), 0);
  EXPECT_EQ(Create("LANE1").outcome, basWinReg::CreateOutcome::AlreadyExists);
  // A new profile would hold COM1 here, so COM4 shows the refused creation wrote none of its
  // values over the existing key.
  EXPECT_EQ(Get("lane1", "SerialPort"), "COM4");
}

// One case: name labels the test, stored is created first, added second, and same tells whether
// the two are one profile.
struct NamePair {
  const char* name;
  std::string stored, added;
  bool same;
};

// Joins the fixture with a parameter so that each NamePair runs as a test of its own.
class ProfileStoreNames : public ProfileStore, public testing::WithParamInterface<NamePair> {};

// The key name is the device name in small letters, and an existing key is
// found whatever the case of its letters, accented ones included: the store
// compares names as the Windows registry does (Windows-1252 text).
TEST_P(ProfileStoreNames, AKeyInAnotherCaseIsTheSameProfile) {
  const NamePair& p = GetParam();
  ASSERT_EQ(Create(p.stored).outcome, basWinReg::CreateOutcome::Created);
  ASSERT_EQ(reg.SetProfileValue("Scale", p.stored, "SerialPort", "COM4", ""), 0);
  EXPECT_EQ(Create(p.added).outcome,
            p.same ? basWinReg::CreateOutcome::AlreadyExists : basWinReg::CreateOutcome::Created);
  EXPECT_EQ(Get(p.stored, "SerialPort"), "COM4");
  // One listed profile when the second creation was refused, two when it made a separate key.
  EXPECT_EQ(reg.ListProfiles("Scale").size(), p.same ? 1u : 2u);
}

// Names each instance after its case, e.g.
// Pairs/ProfileStoreNames.AKeyInAnotherCaseIsTheSameProfile/Ascii.
std::string NamePairName(const testing::TestParamInfo<NamePair>& param) { return param.param.name; }

// The first six pairs are the same letters in other case and count as one profile; the last two,
// sharp s against SS and times against divide, have no case partner and stay separate keys.
INSTANTIATE_TEST_SUITE_P(Pairs, ProfileStoreNames,
                         testing::Values(NamePair{"Ascii", "lane1", "LANE1", true},
                                         NamePair{"AcuteE",
                                                  "\xe9"
                                                  "chelle",
                                                  "\xc9"
                                                  "CHELLE",
                                                  true},
                                         NamePair{"CapitalsStoredSmall",
                                                  "\xc9"
                                                  "CHELLE",
                                                  "\xe9"
                                                  "chelle",
                                                  true},
                                         NamePair{"Diaeresis", "na\xefve", "NA\xcfVE", true},
                                         NamePair{"LigatureOE", "\x9cuvre", "\x8cUVRE", true},
                                         NamePair{"YDiaeresis", "\xff", "\x9f", true},
                                         NamePair{"SharpSIsNotSs",
                                                  "stra\xdf"
                                                  "e",
                                                  "STRASSE", false},
                                         NamePair{"TimesIsNotDivide",
                                                  "a\xd7"
                                                  "b",
                                                  "a\xf7"
                                                  "b",
                                                  false}),
                         NamePairName);

TEST_F(ProfileStore, CreationRefusesNamesThatAreNotPlainKeyNames) {
  // A backslash would reach another key; a name over 99 characters would end
  // the listing early and hide the profiles after it.
  const std::string names[] = {"",           "a\\b",    "..\\..\\ServiceInfo\\Quarlon", "tab\there",
                               "line\nfeed", "del\x7f", std::string(100, 'x'),          "   ",
                               "\xa0"};
  for (const auto& name : names) {
    EXPECT_EQ(Create(name).outcome, basWinReg::CreateOutcome::InvalidName) << name;
  }
  // Not even the SOFTWARE key exists afterwards, so each name was refused before any key was made.
  EXPECT_FALSE(mem.KeyExists("SOFTWARE"));
  // 99 characters is the longest name accepted, one below the 100 refused above.
  EXPECT_EQ(Create(std::string(99, 'x')).outcome, basWinReg::CreateOutcome::Created);
  EXPECT_EQ(reg.ListProfiles("Scale"), std::vector<std::string>{std::string(99, 'x')});
}

TEST_F(ProfileStore, CreationFailureCarriesTheRegistryCode) {
  // From here every MemoryRegistry call fails with code 5.
  mem.FailAllWith(5);
  auto r = Create("lane1");
  // The listing cannot open the class key and sees no profiles; the key
  // creation then reports the code.
  EXPECT_EQ(r.outcome, basWinReg::CreateOutcome::CreationFailed);
  // The registry's code is passed on unchanged.
  EXPECT_EQ(r.code, 5);
}

TEST_F(ProfileStore, ReadersCutCommentsAndTrailingBlanks) {
  ASSERT_EQ(Create("p").outcome, basWinReg::CreateOutcome::Created);
  // The last argument is a comment stored after the value, as the raw read below shows.
  ASSERT_EQ(reg.SetProfileValue("Scale", "p", "Initial_MaximumWeight", "1500",
                                "Initial MaximumWeight property"),
            0);
  std::uint32_t type = 0;
  std::string raw;
  ql::RegHandle h = 0;
  ASSERT_EQ(mem.OpenKey(std::string(kClassPath) + "\\p", &h), 0);
  // Reads below basWinReg to see the stored form: the value, two blanks, "|||", the comment and a
  // closing NUL.
  ASSERT_EQ(mem.QueryValue(h, "Initial_MaximumWeight", 100, &type, &raw), 0);
  mem.CloseKey(h);
  EXPECT_EQ(raw, std::string("1500  ||| Initial MaximumWeight property") + '\0');
  // basWinReg cuts the text at "|||" and drops the blanks before it, leaving 1500.
  EXPECT_EQ(Get("p", "Initial_MaximumWeight"), "1500");

  const struct {
    std::string stored;
    std::string read;
  } cases[] = {{"Pounds", "Pounds"},
               {"4", "4"},
               {"COM1   ", "COM1"},
               {"  lead", "  lead"},
               {"a|||b", "a"},
               {"|||", ""},
               {std::string(99, 'y'), std::string(99, 'y')}};
  // Only trailing blanks are cut, leading ones stay; "|||" at the start leaves an empty string; 99
  // characters still fit.
  for (const auto& c : cases) {
    // Each case overwrites the same value with an empty comment, so only the stored text decides
    // what is read.
    ASSERT_EQ(reg.SetProfileValue("Scale", "p", "Test", c.stored, ""), 0);
    EXPECT_EQ(Get("p", "Test"), c.read) << '"' << c.stored << '"';
  }
}

TEST_F(ProfileStore, ReadersFallBackToTheDefault) {
  ASSERT_EQ(Create("p").outcome, basWinReg::CreateOutcome::Created);
  const std::string path = std::string(kClassPath) + "\\p";
  // 100 characters and the NUL make 101 bytes, more than the reader takes, so it falls back to the
  // default.
  mem.SetRawValue(path, "TooLong", ql::kRegSz, std::string(100, 'z') + '\0');
  // A DWORD is not string text, so its type alone makes the reader return the default.
  mem.SetRawValue(path, "Number", ql::kRegDword, std::string("\x01\0\0\0", 4));
  mem.SetRawValue(path, "NoNul", ql::kRegSz, std::string(100, 'n'));
  EXPECT_EQ(Get("p", "TooLong", "dflt"), "dflt");
  EXPECT_EQ(Get("p", "Number", "dflt"), "dflt");
  EXPECT_EQ(Get("p", "Missing", "dflt"), "dflt");
  // A profile that does not exist also gives the default, not an error.
  EXPECT_EQ(Get("nobody", "SerialPort", "dflt"), "dflt");
  // Exactly a full buffer without a terminator keeps 99 characters.
  EXPECT_EQ(Get("p", "NoNul", "dflt"), std::string(99, 'n'));
  mem.FailAllWith(5);
  // With every registry call failing the reader still returns the default.
  EXPECT_EQ(Get("p", "SerialPort", "dflt"), "dflt");
}

TEST_F(ProfileStore, SetNeverCreatesAKey) {
  // Writing to a missing profile returns 2 and, unlike creation, makes no key.
  EXPECT_EQ(reg.SetProfileValue("Scale", "ghost", "SerialPort", "COM2", ""), 2);
  EXPECT_FALSE(mem.KeyExists(std::string(kClassPath) + "\\ghost"));
}

TEST_F(ProfileStore, DeviceExistsComparesNamesExactly) {
  // DeviceExists returns 1 or 0; with no class key at all it is 0.
  EXPECT_EQ(reg.DeviceExists("Scale", "lane1"), 0) << "no class key yet";
  ASSERT_EQ(Create("Lane1").outcome, basWinReg::CreateOutcome::Created);
  EXPECT_EQ(reg.DeviceExists("Scale", "lane1"), 1);
  // Unlike creation, which ignores case, DeviceExists matches the stored key name exactly, and a
  // prefix does not match.
  EXPECT_EQ(reg.DeviceExists("Scale", "Lane1"), 0);
  EXPECT_EQ(reg.DeviceExists("Scale", "lane"), 0);
}

TEST_F(ProfileStore, ListingSkipsKeysWithoutAProgId) {
  ASSERT_EQ(Create("b").outcome, basWinReg::CreateOutcome::Created);
  ASSERT_EQ(Create("a").outcome, basWinReg::CreateOutcome::Created);
  // CreateProfileKey makes the key without its values, so bare has no ProgID; empty has a ProgID
  // that is an empty string.
  ASSERT_EQ(reg.CreateProfileKey("Scale", "bare"), 0);
  mem.SetRawValue(std::string(kClassPath) + "\\empty", "", ql::kRegSz, std::string(1, '\0'));
  // Only a and b are listed, in that order, though b was created first.
  EXPECT_EQ(reg.ListProfiles("Scale"), (std::vector<std::string>{"a", "b"}));
  // A class with no key lists nothing rather than failing.
  EXPECT_TRUE(reg.ListProfiles("Printer").empty());
}

TEST_F(ProfileStore, DeleteRemovesTheKeyWithItsValues) {
  ASSERT_EQ(Create("a").outcome, basWinReg::CreateOutcome::Created);
  // Deletion finds the key though the name is given in capitals.
  EXPECT_EQ(reg.DeleteProfile("Scale", "A"), 0);
  EXPECT_FALSE(mem.KeyExists(std::string(kClassPath) + "\\a"));
  // A second deletion finds nothing and returns 2.
  EXPECT_EQ(reg.DeleteProfile("Scale", "a"), 2);
  EXPECT_TRUE(reg.ListProfiles("Scale").empty());
}

TEST_F(ProfileStore, ProviderEntryLivesBelowTheProviderRoot) {
  // Before any write the provider key is missing: status 2, and GetLogFile gives its built-in
  // path.
  EXPECT_EQ(reg.ProviderKeyStatus("Quarlon"), 2);
  EXPECT_EQ(reg.GetLogFile(), "c:\\OposAdmin.log");
  EXPECT_EQ(reg.SetLogFile("d:\\pos.log"), 2) << "the provider key is created on demand only";
  ASSERT_EQ(reg.EnsureProviderKey(), 0);
  EXPECT_EQ(reg.ProviderKeyStatus("Quarlon"), 0);
  ASSERT_EQ(reg.SetLogFile("d:\\pos.log"), 0);
  EXPECT_EQ(reg.GetLogFile(), "d:\\pos.log");
  // The class name "--OPOS--PROVIDER--" reads the provider entry through the ordinary profile
  // reader.
  EXPECT_EQ(reg.GetProfileValue("--OPOS--PROVIDER--", "Quarlon", "LogFile", ""), "d:\\pos.log");
  EXPECT_TRUE(mem.KeyExists("SOFTWARE\\OLEforRetail\\ServiceInfo\\Quarlon"));
  // The provider key lives under ServiceInfo, and making it creates nothing under ServiceOPOS.
  EXPECT_FALSE(mem.KeyExists("SOFTWARE\\OLEforRetail\\ServiceOPOS"));
  EXPECT_EQ(reg.EnsureProviderKey(), 0) << "an existing key is kept";
  EXPECT_EQ(reg.GetLogFile(), "d:\\pos.log");
}

TEST(NoParityWord, AcceptsNoneAndLegacySpace) {
  // "None" is accepted only with its capital, while "Space" is accepted in any case.
  for (const char* w : {"None", "Space", "space", "SPACE"}) EXPECT_TRUE(profile::IsNoParityWord(w));
  for (const char* w : {"none", "Even", "", "Spaces"}) EXPECT_FALSE(profile::IsNoParityWord(w));
}

}  // namespace
