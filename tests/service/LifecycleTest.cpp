/*
 * Checks the scale service object's lifecycle (opening from a registry profile, claiming the
 * serial port, enabling through the scale's handshake, releasing, closing and reopening) against
 * the fixture's in-memory registry, scripted port, recorded dialogs and a pump whose clock only
 * moves when a test advances it. Most tests go through the fixture's helpers in the order
 * AddProfile, Make, OpenService, ClaimDevice, enable, or use Ready for that setup. Each step's
 * result code, extended code and properties are checked, along with what was written to the port
 * and which timers are still running. Two local helpers test a profile file that does not parse.
 * TempRegistryFile holds a real file in its own directory. SpoiledWhileOpening forwards every call
 * to a RegFileRegistry but breaks the file partway through an open.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/OposScal_h.h"
#include "common/Opos_h.h"
#include "common/QlScal_h.h"
#include "common/posix/RegFileRegistry.h"
#include "contract/ServiceErrors.h"
#include "tests/service/ServiceFixture.h"

namespace ql::testing {
namespace {

class Lifecycle : public ServiceFixture {};

// ---- OpenService ----

struct OpenCase {
  // Printed with every failed expectation, so the failing row can be found.
  const char* name;
  // Passed to OpenService as given; the rows show that both are matched case-sensitively.
  std::string deviceClass, deviceName;
  // Values added to the "demo" profile before the instance is built.
  std::vector<std::pair<std::string, std::string>> profile;
  // rc is OpenService's return value and openResult is GetOpenResult's value; a successful open
  // expects 0.
  std::int32_t rc, openResult;
};

TEST_F(Lifecycle, OpenServiceResults) {
  // Only the last two rows open. A class or name differing only in case counts as no profile. Port
  // names outside the accepted form fail as NOPORT. An unknown parity or a non-numeric baud rate
  // fails as CONFIG, while "space" parity is still accepted.
  const OpenCase cases[] = {
      {"lower-case class", "scale", "demo", {}, OPOS_E_NOEXIST, OPOS_ORS_NOTSUPPORTED},
      {"unknown profile", "Scale", "other", {}, OPOS_E_NOEXIST, OPOS_ORS_NOTSUPPORTED},
      {"name in other case", "Scale", "Demo", {}, OPOS_E_NOEXIST, OPOS_ORS_NOTSUPPORTED},
      {"port COM257", "Scale", "demo", {{"SerialPort", "COM257"}}, OPOS_E_ILLEGAL, OPOS_ORS_NOPORT},
      {"port com3", "Scale", "demo", {{"SerialPort", "com3"}}, OPOS_E_ILLEGAL, OPOS_ORS_NOPORT},
      {"unknown parity", "Scale", "demo", {{"Parity", "Mark"}}, OPOS_E_ILLEGAL, OPOS_ORS_CONFIG},
      {"bad baud rate", "Scale", "demo", {{"BaudRate", "fast"}}, OPOS_E_ILLEGAL, OPOS_ORS_CONFIG},
      {"legacy Space parity", "Scale", "demo", {{"Parity", "space"}}, OPOS_SUCCESS, 0},
      {"new profile", "Scale", "demo", {}, OPOS_SUCCESS, 0},
  };
  for (const auto& c : cases) {
    // A fresh registry for each row, so no value from an earlier row stays in the profile the next
    // instance reads.
    registry = MemoryRegistry();
    AddProfile("demo", c.profile);
    Make();
    EXPECT_EQ(so->OpenService(c.deviceClass, c.deviceName, &control), c.rc) << c.name;
    EXPECT_EQ(so->GetOpenResult(), c.openResult) << c.name;
    const bool ok = c.rc == OPOS_SUCCESS;
    EXPECT_EQ(State(*so), ok ? OPOS_S_IDLE : OPOS_S_CLOSED) << c.name;
    // A successful open starts exactly one timer; a refused open leaves none running.
    EXPECT_EQ(pump.ActiveTimerCount(), ok ? 1u : 0u) << c.name << ": the heartbeat";
    // The control passed in is recorded even when the open is refused.
    EXPECT_EQ(so->CurrentControlObject(), &control) << c.name;
    EXPECT_TRUE(dialogs.Shown().empty()) << c.name << ": a refused open is silent";
  }
}

TEST_F(Lifecycle, OpenServiceLoadsTheProfile) {
  AddProfile("demo", {{"SerialPort", "COM10"},
                      {"BaudRate", "19200"},
                      {"DataBits", "8"},
                      {"Parity", "Odd"},
                      {"Initial_MaximumWeight", "150"},
                      {"Initial_WeightUnits", "Kilograms"},
                      {"Initial_CapTareWeight", "YES"},
                      {"Initial_CapZeroScale", "yes"},
                      {"Initial_MaxDisplayTextChars", "20"}});
  Make();
  ASSERT_EQ(so->OpenService("Scale", "demo", &control), OPOS_SUCCESS);
  // Baud rate, lower-case parity letter, data bits and one stop bit: 19200, Odd and 8 give
  // "19200,o,8,1".
  EXPECT_EQ(port.Settings(), "19200,o,8,1");
  EXPECT_EQ(port.CommPort(), 10);
  // Opening only reads the profile; the port is opened by ClaimDevice.
  EXPECT_FALSE(port.PortOpen());
  EXPECT_EQ(so->GetPropertyNumber(pidx::MaximumWeight), 150);
  EXPECT_EQ(so->GetPropertyNumber(pidx::WeightUnit), SCAL_WU_KILOGRAM);
  EXPECT_EQ(so->GetPropertyNumber(pidx::CapDisplay), -1);  // "YES" in a new profile
  EXPECT_EQ(so->GetPropertyNumber(pidx::CapDisplayText), 0);
  EXPECT_EQ(so->GetPropertyNumber(pidx::CapTareWeight), -1);
  // "yes" in lower case leaves CapZeroScale at 0 while "YES" sets CapTareWeight, so the capability
  // values are compared case-sensitively.
  EXPECT_EQ(so->GetPropertyNumber(pidx::CapZeroScale), 0);
  EXPECT_EQ(so->GetPropertyNumber(pidx::MaxDisplayTextChars), 20);
  // Nothing has been asked of the scale yet, so its power state is unknown.
  EXPECT_EQ(so->GetPropertyNumber(pidx::PowerState), OPOS_PS_UNKNOWN);
}

TEST_F(Lifecycle, MissingDataBitsDefaultToSeven) {
  AddProfile("demo");
  RegHandle key = 0;
  // Opens the profile key directly, to overwrite the value AddProfile wrote.
  registry.OpenKey("SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\demo", &key);
  registry.SetStringValue(key, "DataBits", std::string(120, '8'));  // too long: reads as missing
  registry.CloseKey(key);
  Make();
  ASSERT_EQ(so->OpenService("Scale", "demo", &control), OPOS_SUCCESS);
  // Every serial setting has its default here: 9600 baud, even parity, 7 data bits, 1 stop bit.
  EXPECT_EQ(port.Settings(), "9600,e,7,1");
}

TEST_F(Lifecycle, NonNumericProfileNumbersRaiseAConversionError) {
  // One text that is not a number, and one empty text; both must fail the same way.
  for (auto [value, text] : {std::pair{"Initial_MaximumWeight", "heavy"},
                             std::pair{"Initial_MaxDisplayTextChars", ""}}) {
    registry = MemoryRegistry();
    AddProfile("demo", {{value, text}});
    Make();
    // The conversion failure leaves OpenService as an exception, not as a result code.
    EXPECT_THROW(so->OpenService("Scale", "demo", &control), ConversionError) << value;
    // After the throw the instance is still closed and no heartbeat was started.
    EXPECT_EQ(State(*so), OPOS_S_CLOSED);
    EXPECT_EQ(pump.ActiveTimerCount(), 0u);
  }
}

TEST_F(Lifecycle, SecondOpenLeavesTheRunningOpenAlone) {
  AddProfile("demo");
  Make();
  ASSERT_EQ(so->OpenService("Scale", "demo", &control), OPOS_SUCCESS);
  RecordingControl other;
  // The second open names a profile that does not exist. It is refused as ALREADYOPEN before that
  // matters, and the first session's control, state and heartbeat stay as they were.
  EXPECT_EQ(so->OpenService("Scale", "nothing", &other), OPOS_E_ILLEGAL);
  EXPECT_EQ(so->GetOpenResult(), OPOS_OR_ALREADYOPEN);
  EXPECT_EQ(so->CurrentControlObject(), &control);
  EXPECT_EQ(State(*so), OPOS_S_IDLE);
  EXPECT_EQ(pump.ActiveTimerCount(), 1u) << "the heartbeat";
  // The first session still works.
  EXPECT_EQ(so->ClaimDevice(0), OPOS_SUCCESS);
}

TEST_F(Lifecycle, ReopenAfterClose) {
  Ready();
  ASSERT_EQ(so->CloseService(), OPOS_SUCCESS);
  EXPECT_EQ(so->OpenService("Scale", "demo", &control), OPOS_SUCCESS);
  // The identifying properties are set up again by the second open.
  EXPECT_EQ(so->GetPropertyNumber(pidx::ServiceObjectVersion), 1006000);
  EXPECT_EQ(so->GetPropertyString(pidx::DeviceName), "Quarlon scale");
  EXPECT_EQ(so->GetPropertyString(pidx::DeviceDescription),
            "Quarlon scale with ECR/OPOS serial protocol.");
  EXPECT_EQ(so->GetPropertyString(pidx::ServiceObjectDescription)
                .rfind("QLBalanceSvc - OPOS Scale Service Object", 0),
            0u);
  EXPECT_EQ(so->ClaimDevice(0), OPOS_SUCCESS);
}

// What a session left behind does not reach the next one: a read still
// running, the event gates, the frozen state.
TEST_F(Lifecycle, AReopenedInstanceStartsAsANewOne) {
  Ready();
  // With the scale silent, the asynchronous read below stays pending when the service is closed.
  scaleAnswers = false;
  so->SetPropertyNumber(pidx::AsyncMode, 1);
  std::int32_t weight = 0;
  // In async mode ReadWeight returns at once; the read goes on in the background.
  ASSERT_EQ(so->ReadWeight(weight, 5000), OPOS_SUCCESS);
  pump.Advance(300);  // the read is collecting
  so->SetPropertyNumber(pidx::FreezeEvents, 1);
  so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  // Freezing is set twice, once through the property and once through the control's call, so the
  // reopen has to clear both.
  so->COFreezeEvents(1);
  ASSERT_EQ(so->CloseService(), OPOS_SUCCESS);

  scaleAnswers = true;
  RecordingControl next;
  ASSERT_EQ(so->OpenService("Scale", "demo", &next), OPOS_SUCCESS);
  // Each of these was set in the last session and reads 0 again after the reopen.
  EXPECT_EQ(so->GetPropertyNumber(pidx::DataEventEnabled), 0);
  EXPECT_EQ(so->GetPropertyNumber(pidx::FreezeEvents), 0);
  EXPECT_EQ(so->GetPropertyNumber(pidx::AsyncMode), 0);
  ASSERT_EQ(so->ClaimDevice(0), OPOS_SUCCESS);
  so->SetPropertyNumber(pidx::DeviceEnabled, 1);
  so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  // 10000 ms is past the old read's 5000 ms time-out, so if that read had survived the close it
  // would have ended within this window.
  pump.Advance(10000);
  EXPECT_TRUE(next.Errors().empty()) << "no read was asked for in this session";
  EXPECT_TRUE(next.Data().empty());
  // The closed session's control gets nothing either.
  EXPECT_TRUE(control.Errors().empty() && control.Data().empty());
  EXPECT_EQ(so->GetPropertyNumber(pidx::DataCount), 0);
  // Events flow in the new session as in a new instance.
  scale.Control("weight 1.5");
  so->SetPropertyNumber(pidx::AsyncMode, 1);
  ASSERT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  pump.Advance(1000);
  // Weights are in thousandths: 1.5 in the simulator arrives as 1500.
  EXPECT_EQ(next.Data(), std::vector<std::int32_t>{1500});
}

// ---- A profile store that cannot be read ----

// A registry file in a directory of its own, removed at the end.
struct TempRegistryFile {
  TempRegistryFile() {
    // mkdtemp replaces the X's in place, so on success tmpl holds the name of the directory it
    // created.
    char tmpl[] = "/tmp/qlsvcregXXXXXX";
    dir = ::mkdtemp(tmpl) ? tmpl : "";
    path = dir + "/registry.reg";
  }
  // Removes the directory together with the file, even if the test has recreated the file.
  ~TempRegistryFile() { std::filesystem::remove_all(dir); }
  // Truncates the file and writes the text byte for byte.
  void Write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
  std::string Read() const {
    std::ifstream f(path, std::ios::binary);
    // Reads the whole file back, so a test can compare it with what was written.
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string dir, path;
};

// The value on line 5 lacks its quotes.
const char* const kUnparseableProfile =
    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\demo]\n"
    "@=\"QLBalanceSvc.clsQLSCL\"\n"
    "\"SerialPort\"=COM1\n";

TEST_F(Lifecycle, OpenServiceOnAProfileFileThatDoesNotParseReturnsAResultCode) {
  TempRegistryFile file;
  file.Write(kUnparseableProfile);
  // The file-backed store reads the real file that was just written.
  RegFileRegistry store(file.path);
  clsQLSCL s(ServiceEnvironment{store, pump, dialogs, &port, {}});
  std::int32_t rc = -1;
  // The parse failure must come back as a result code, not as an exception.
  EXPECT_NO_THROW(rc = s.OpenService("Scale", "demo", &control));
  EXPECT_EQ(rc, OPOS_E_NOEXIST);
  EXPECT_EQ(s.GetOpenResult(), OPOS_ORS_NOTSUPPORTED) << "as for a profile that is missing";
  EXPECT_EQ(State(s), OPOS_S_CLOSED);
  EXPECT_EQ(pump.ActiveTimerCount(), 0u);
  ASSERT_EQ(dialogs.Shown().size(), 1u) << "the reason is shown once";
  EXPECT_EQ(dialogs.Shown()[0].title, "Quarlon Scale Service Object Error");
  // The message begins with the file's path and the number of the line that failed, the fifth line
  // here.
  EXPECT_EQ(dialogs.Shown()[0].text.rfind(file.path + ":5: ", 0), 0u) << dialogs.Shown()[0].text;
  // The parse failure does not make the service rewrite or repair the file.
  EXPECT_EQ(file.Read(), kUnparseableProfile) << "the file is left alone";

  // Mended, the same instance opens.
  std::filesystem::remove(file.path);
  // With the broken file removed, the profile is written anew through basWinReg.
  ASSERT_EQ(basWinReg(store).CreateProfile("Scale", "demo", 2000000, "1/2/2026").outcome,
            basWinReg::CreateOutcome::Created);
  // The same instance now opens, and the earlier failure adds no second dialog.
  EXPECT_EQ(s.OpenService("Scale", "demo", &control), OPOS_SUCCESS);
  EXPECT_EQ(dialogs.Shown().size(), 1u);
}

// Passes every call to a registry file, and spoils the file just before the
// first value is read: the profile was there a moment ago.
class SpoiledWhileOpening : public Registry {
 public:
  // Holds references only; the registry and the temporary file must outlive this object.
  SpoiledWhileOpening(Registry& inner, const TempRegistryFile& file) : inner_(inner), file_(file) {}
  long OpenKey(const std::string& path, RegHandle* key) override {
    return inner_.OpenKey(path, key);
  }
  long CreateKey(RegHandle parent, const std::string& subkey, RegHandle* key) override {
    return inner_.CreateKey(parent, subkey, key);
  }
  long CloseKey(RegHandle key) override { return inner_.CloseKey(key); }
  long EnumKey(RegHandle key, std::uint32_t index, std::size_t bufferSize,
               std::string* name) override {
    return inner_.EnumKey(key, index, bufferSize, name);
  }
  long QueryValue(RegHandle key, const std::string& name, std::size_t bufferSize,
                  std::uint32_t* type, std::string* data) override {
    // Only the first value query breaks the file. The key has already been opened by then, so the
    // failure shows up while values are being read, not when the key is looked up.
    if (!spoiled_) {
      spoiled_ = true;
      file_.Write(kUnparseableProfile);
    }
    // The query is forwarded after the file is rewritten, so the inner store meets the broken
    // file.
    return inner_.QueryValue(key, name, bufferSize, type, data);
  }
  long SetStringValue(RegHandle key, const std::string& name, const std::string& text) override {
    return inner_.SetStringValue(key, name, text);
  }
  long DeleteKey(RegHandle key, const std::string& subkey) override {
    return inner_.DeleteKey(key, subkey);
  }

 private:
  Registry& inner_;
  const TempRegistryFile& file_;
  // Set on the first query, so the file is written once.
  bool spoiled_ = false;
};

TEST_F(Lifecycle, OpenServiceWhoseProfileFileBreaksWhileItIsReadReturnsAResultCode) {
  TempRegistryFile file;
  RegFileRegistry store(file.path);
  // The profile starts out valid, so the open finds its key.
  ASSERT_EQ(basWinReg(store).CreateProfile("Scale", "demo", 2000000, "1/2/2026").outcome,
            basWinReg::CreateOutcome::Created);
  SpoiledWhileOpening spoiling(store, file);
  clsQLSCL s(ServiceEnvironment{spoiling, pump, dialogs, &port, {}});
  std::int32_t rc = -1;
  EXPECT_NO_THROW(rc = s.OpenService("Scale", "demo", &control));
  EXPECT_EQ(rc, OPOS_E_NOEXIST);
  EXPECT_EQ(s.GetOpenResult(), OPOS_ORS_NOTSUPPORTED);
  EXPECT_EQ(State(s), OPOS_S_CLOSED);
  EXPECT_EQ(pump.ActiveTimerCount(), 0u);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].text.rfind(file.path + ":5: ", 0), 0u) << dialogs.Shown()[0].text;
}

// ---- ClaimDevice ----

TEST_F(Lifecycle, ClaimIsIllegalBeforeOpenTwiceOrWithBadTimeouts) {
  AddProfile("demo");
  Make();
  // Before any open, claiming is illegal.
  EXPECT_EQ(so->ClaimDevice(0), OPOS_E_ILLEGAL);
  ASSERT_EQ(so->OpenService("Scale", "demo", &control), OPOS_SUCCESS);
  // A bad time-out is refused without claiming.
  EXPECT_EQ(so->ClaimDevice(-2), OPOS_E_ILLEGAL);
  EXPECT_EQ(so->GetPropertyNumber(pidx::Claimed), 0);
  ASSERT_EQ(so->ClaimDevice(0), OPOS_SUCCESS);
  // A second claim on a device already claimed is illegal too, and the first claim stays.
  EXPECT_EQ(so->ClaimDevice(0), OPOS_E_ILLEGAL);
  EXPECT_EQ(so->GetPropertyNumber(pidx::Claimed), -1);
  EXPECT_TRUE(port.PortOpen());
  // The port was opened once, by the successful claim.
  EXPECT_EQ(port.OpenCount(), 1);
}

TEST_F(Lifecycle, ClaimWithoutWaitOnABusyPort) {
  AddProfile("demo");
  Make();
  ASSERT_EQ(so->OpenService("Scale", "demo", &control), OPOS_SUCCESS);
  // COM1 is made unavailable, so every attempt to open the port fails.
  port.SetMissingPorts({1});
  // With no wait, one failed attempt ends the claim, and one box reports it.
  EXPECT_EQ(so->ClaimDevice(0), OPOS_E_ILLEGAL);
  EXPECT_EQ(so->GetPropertyNumber(pidx::Claimed), 0);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"QL_OpenSerialPort failed to open COM: 1\n"
                                                 "COM1 cannot be opened"});
}

TEST_F(Lifecycle, TimedClaimOnABusyPortTimesOutAndSleepsBetweenAttempts) {
  AddProfile("demo");
  Make();
  ASSERT_EQ(so->OpenService("Scale", "demo", &control), OPOS_SUCCESS);
  port.SetMissingPorts({1});
  const std::uint64_t start = pump.NowMs();
  EXPECT_EQ(so->ClaimDevice(70000), OPOS_E_TIMEOUT);  // longer than a 16-bit interval
  // The virtual clock stops exactly at the time-out; it neither falls short nor overshoots.
  EXPECT_EQ(pump.NowMs() - start, 70000u);
  EXPECT_EQ(so->GetPropertyNumber(pidx::Claimed), 0);
  EXPECT_EQ(pump.ActiveTimerCount(), 1u) << "only the heartbeat runs on";
  // An attempt every retry pause, and one report when the wait is over: a
  // box per attempt would stop the wait at each one.
  EXPECT_EQ(port.OpenAttempts(), 70000 / static_cast<int>(kClaimRetryMs));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"QL_OpenSerialPort failed to open COM: 1\n"
                                                 "COM1 cannot be opened"});
}

TEST_F(Lifecycle, WaitingClaimsSucceedWhenThePortIsFreed) {
  for (std::int32_t timeout : {OPOS_FOREVER, 5000}) {
    registry = MemoryRegistry();
    AddProfile("demo");
    Make();
    ASSERT_EQ(so->OpenService("Scale", "demo", &control), OPOS_SUCCESS);
    port.SetMissingPorts({1});
    // The port becomes free at 1250 ms into the wait.
    pump.After(1250, [this] { port.SetMissingPorts({}); });
    const std::uint64_t start = pump.NowMs();
    EXPECT_EQ(so->ClaimDevice(timeout), OPOS_SUCCESS) << timeout;
    // The claim succeeds at the first attempt after the port is freed, which the test pins at 1300
    // ms. The same holds for a wait with no limit and for a 5000 ms limit.
    EXPECT_EQ(pump.NowMs() - start, 1300u) << timeout;
    EXPECT_EQ(so->GetPropertyNumber(pidx::Claimed), -1);
    // The instance is destroyed and the port marked closed, so the next time-out starts from
    // scratch.
    so.reset();
    port.SetPortOpen(false);
  }
}

// The application closes the device while a claim waits for a missing port:
// the claim ends there, and nothing opens the port for a closed device.
TEST_F(Lifecycle, WaitingClaimsEndWhenTheDeviceIsClosedFromInside) {
  for (std::int32_t timeout : {OPOS_FOREVER, 70000}) {
    SCOPED_TRACE(timeout);
    registry = MemoryRegistry();
    AddProfile("demo");
    Make();
    ASSERT_EQ(so->OpenService("Scale", "demo", &control), OPOS_SUCCESS);
    port.SetMissingPorts({1});
    // The close runs inside the claim's wait, from a pump callback.
    pump.After(1250, [this] { EXPECT_EQ(so->CloseService(), OPOS_SUCCESS); });
    const std::uint64_t start = pump.NowMs();
    EXPECT_EQ(so->ClaimDevice(timeout), OPOS_E_CLOSED);
    // The claim notices the close by its next retry at the latest.
    EXPECT_LE(pump.NowMs() - start, 1250u + kClaimRetryMs);
    EXPECT_EQ(so->GetPropertyNumber(pidx::Claimed), 0);
    port.SetMissingPorts({});
    // With the port free again, later time shows that no leftover retry opens it.
    pump.Advance(1000);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_TRUE(BoxTexts().empty()) << "the application ended the wait itself";
    // The close stopped the heartbeat, and no retry timer is left.
    EXPECT_EQ(pump.ActiveTimerCount(), 0u);
    so.reset();
  }
}

// ---- SetDeviceEnabled ----

struct EnableCase {
  const char* name;
  // Maps each command the service sends to the answer the scale gives.
  std::map<std::string, std::string> replies;
  // enabled and the expected codes describe the outcome. protocol is only checked when the enable
  // succeeds.
  bool enabled;
  std::int32_t rc, rce;
  std::int16_t protocol;
};

TEST_F(Lifecycle, EnableOutcomes) {
  const std::string status = "\nS00\r\x03";
  // A complete answer starts with "\n" and ends with "\r\x03". A status answer without its start,
  // or with any byte after its end, is a bad packet. The answer to the "\x05" command picks the
  // protocol, and an OPOS answer also needs the attribute, capacity and unit replies.
  const EnableCase cases[] = {
      {"no answer", {}, false, OPOS_E_TIMEOUT, QL_ESCAL_RXDTIMEOUT, 0},
      {"status without frame",
       {{"S", "S00\r\x03"}},
       false,
       OPOS_E_FAILURE,
       QL_ESCAL_RXDBADPACKET,
       0},
      {"status with trailing bytes",
       {{"S", status + "\n"}},
       false,
       OPOS_E_FAILURE,
       QL_ESCAL_RXDBADPACKET,
       0},
      {"status with a byte after its end in the same read",
       {{"S", status + "x"}, {"\x05", "\n?\r\x03"}},
       false,
       OPOS_E_FAILURE,
       QL_ESCAL_RXDBADPACKET,
       0},
      {"no enquiry answer", {{"S", status}}, false, OPOS_E_FAILURE, QL_ESCAL_RXDBADPACKET, 0},
      {"ECR scale", {{"S", status}, {"\x05", "\n?\r\x03"}}, true, OPOS_SUCCESS, 0, 0},
      {"OPOS scale",
       {{"S", status},
        {"\x05", "\nopos 1.0\r\x03"},
        {"A", "\nTTFTT\r\x03"},
        {"m", "\n30\r\x03"},
        {"u", "\n2\r\x03"}},
       true,
       OPOS_SUCCESS,
       0,
       1},
      {"OPOS scale without attributes",
       {{"S", status}, {"\x05", "\nOPOS\r\x03"}},
       false,
       OPOS_E_FAILURE,
       QL_ESCAL_RXDBADPACKET,
       1},
  };
  // 0.009 in the simulator is a weight of 9 thousandths, which the latched read below returns.
  scale.Control("weight 0.009");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    registry = MemoryRegistry();
    // Brings back the simulator's own answers after the previous row's Replies.
    AnswerFromScale();
    // Enabled already, with a transaction latched: enabling again asks the
    // scale again.
    Ready();
    ASSERT_EQ(so->DirectIO(QL_DIO_LATCHENABLE, 0, ""), OPOS_SUCCESS);
    ASSERT_EQ(so->DirectIO(QL_DIO_GETTRANSACTION, 0, ""), OPOS_SUCCESS);
    Replies(c.replies);
    // Any nonzero value enables: 5 reads back as -1 on success.
    so->SetPropertyNumber(pidx::DeviceEnabled, 5);
    EXPECT_EQ(ResultCode(*so), c.rc);
    EXPECT_EQ(Extended(*so), c.rce);
    EXPECT_EQ(so->GetPropertyNumber(pidx::DeviceEnabled), c.enabled ? -1 : 0);
    // A successful enable keeps the latched transaction, and a failed one drops it.
    EXPECT_EQ(Peer().Latched(), c.enabled);
    if (c.enabled) {
      std::int32_t weight = 0;
      EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
      EXPECT_EQ(weight, 9) << "the latch still holds its transaction";
      EXPECT_EQ(so->DirectIO(QL_DIO_GETPROTOCOL, 0, ""), OPOS_SUCCESS);
      EXPECT_EQ(Extended(*so), c.protocol == 1 ? QL_MFG_OPOSPROTO : QL_MFG_ECRPROTO);
    }
    // Destroyed and the port marked closed, so the next row claims from scratch.
    so.reset();
    port.SetPortOpen(false);
  }
}

// A command that could not be sent got no reply: a time-out, whatever the
// exchange before it left behind.
TEST_F(Lifecycle, EnableAfterAFailedTransmissionAfterABadPacket) {
  Ready(true, false);
  // An answer without its frame start leaves the enable with a bad packet.
  Replies({{"S", "S00\r\x03"}});
  so->SetPropertyNumber(pidx::DeviceEnabled, 1);
  ASSERT_EQ(Extended(*so), QL_ESCAL_RXDBADPACKET);
  pump.Advance(kLatestReplyMs);  // nothing said before can come any more
  // The next enable cannot send, so it times out instead of repeating the earlier bad-packet code.
  port.SetFailWrite(true);
  so->SetPropertyNumber(pidx::DeviceEnabled, 1);
  EXPECT_EQ(ResultCode(*so), OPOS_E_TIMEOUT);
  EXPECT_EQ(Extended(*so), QL_ESCAL_RXDTIMEOUT);
  EXPECT_EQ(so->GetPropertyNumber(pidx::DeviceEnabled), 0);
  // A single box reports the failed write.
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"QL_TransmitToScale failed\nwrite failed"});
}

TEST_F(Lifecycle, EnableAgainstTheSimulatorInOposModeReadsAttributes) {
  scale.Control("attributes TTFTT");
  scale.Control("capacity 15");
  Ready();
  // The port just claimed is checked first: an earlier user's answer may come.
  EXPECT_EQ(scale.TakeReceived(), (std::vector<std::string>{"S", "S", "\x05", "A", "m", "u"}));
  EXPECT_EQ(so->GetPropertyNumber(pidx::DeviceEnabled), -1);
  EXPECT_EQ(so->DirectIO(QL_DIO_GETPROTOCOL, 0, ""), OPOS_SUCCESS);
  EXPECT_EQ(Extended(*so), QL_MFG_OPOSPROTO);
  // A capacity of 15 becomes a MaximumWeight of 15000, in thousandths.
  EXPECT_EQ(so->GetPropertyNumber(pidx::MaximumWeight), 15000);
  // The price-calculating capability comes from the attribute string.
  EXPECT_EQ(so->GetPropertyNumber(pidx::CapPriceCalculating), 0);
}

TEST_F(Lifecycle, EnableGuardsAndDisable) {
  AddProfile("demo");
  Make();
  so->SetPropertyNumber(pidx::DeviceEnabled, 1);
  // With the service closed, the enable is refused as CLOSED.
  EXPECT_EQ(ResultCode(*so), OPOS_E_CLOSED);
  ASSERT_EQ(so->OpenService("Scale", "demo", &control), OPOS_SUCCESS);
  EXPECT_EQ(Extended(*so), QL_ESCAL_NOTREADY) << "left by the enable while closed";
  MarkResults(*so);
  so->SetPropertyNumber(pidx::DeviceEnabled, 1);
  // Open but not claimed, the enable is refused as NOTCLAIMED.
  EXPECT_EQ(ResultCode(*so), OPOS_E_NOTCLAIMED);
  EXPECT_EQ(Extended(*so), QL_ESCAL_NOTREADY);
  ASSERT_EQ(so->ClaimDevice(0), OPOS_SUCCESS);
  so->SetPropertyNumber(pidx::DeviceEnabled, 1);
  ASSERT_EQ(so->GetPropertyNumber(pidx::DeviceEnabled), -1);
  MarkResults(*so);
  so->SetPropertyNumber(pidx::DeviceEnabled, 0);
  // Disabling a claimed, enabled device succeeds and clears the extended code.
  EXPECT_EQ(ResultCode(*so), OPOS_SUCCESS);
  EXPECT_EQ(Extended(*so), 0);
  EXPECT_EQ(so->GetPropertyNumber(pidx::DeviceEnabled), 0);
}

// ---- ReleaseDevice and CloseService ----

TEST_F(Lifecycle, ReleaseClosesThePortAndLeavesEnabledAlone) {
  Ready();
  EXPECT_EQ(so->ReleaseDevice(), OPOS_SUCCESS);
  // The release closes the port.
  EXPECT_FALSE(port.PortOpen());
  EXPECT_EQ(so->GetPropertyNumber(pidx::Claimed), 0);
  EXPECT_EQ(so->GetPropertyNumber(pidx::DeviceEnabled), 0);
  // With no claim held, reading DeviceEnabled gives 0 and sets the result code to NOTCLAIMED.
  EXPECT_EQ(ResultCode(*so), OPOS_E_NOTCLAIMED);
  // A second release, with nothing claimed, is illegal.
  EXPECT_EQ(so->ReleaseDevice(), OPOS_E_ILLEGAL);
}

TEST_F(Lifecycle, FailedReleaseKeepsTheClaim) {
  Ready(true, false);
  port.SetFailClose(true);
  // When the port cannot be closed, the release fails and the claim is kept.
  EXPECT_EQ(so->ReleaseDevice(), OPOS_E_ILLEGAL);
  EXPECT_EQ(so->GetPropertyNumber(pidx::Claimed), -1);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"QL_CloseSerialPort failed to close COM: 1\n"
                                                 "COM1 cannot be closed"});
}

TEST_F(Lifecycle, CloseServiceOfAnEnabledDevice) {
  scale.Control("weight 0");
  Ready();
  // Zero weights are accepted for this session only.
  ASSERT_EQ(so->DirectIO(QL_DIO_ACCEPTZERO, 0, ""), OPOS_SUCCESS);
  so->SetPropertyNumber(pidx::AsyncMode, 1);
  EXPECT_EQ(so->CloseService(), OPOS_SUCCESS);
  EXPECT_FALSE(port.PortOpen());
  EXPECT_EQ(State(*so), OPOS_S_CLOSED);
  EXPECT_EQ(pump.ActiveTimerCount(), 0u);
  // The close also drops the control object.
  EXPECT_EQ(so->CurrentControlObject(), nullptr);
  // Closing twice: the second close is refused as CLOSED.
  EXPECT_EQ(so->CloseService(), OPOS_E_CLOSED);
  // Opened again, nothing of the session is left.
  ASSERT_EQ(so->OpenService("Scale", "demo", &control), OPOS_SUCCESS);
  EXPECT_EQ(so->GetPropertyNumber(pidx::AsyncMode), 0);
  EXPECT_EQ(so->GetPropertyNumber(pidx::Claimed), 0);
  ASSERT_EQ(so->ClaimDevice(0), OPOS_SUCCESS);
  EXPECT_EQ(so->GetPropertyNumber(pidx::DeviceEnabled), 0);
  so->SetPropertyNumber(pidx::DeviceEnabled, 1);
  std::int32_t weight = -1;
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_E_FAILURE);
  // With the acceptance gone, a zero weight fails the read again.
  EXPECT_EQ(Extended(*so), QL_ESCAL_WEIGHTISZERO) << "zero is no longer accepted";
}

TEST_F(Lifecycle, CloseAfterAReleaseThatLeftTheDeviceEnabled) {
  Ready();
  ASSERT_EQ(so->ReleaseDevice(), OPOS_SUCCESS);
  EXPECT_EQ(so->CloseService(), OPOS_SUCCESS);
  EXPECT_EQ(State(*so), OPOS_S_CLOSED);
  EXPECT_EQ(port.CloseCount(), 1) << "the port is closed once, by the release";
  // The device that stayed enabled through the release is disabled now.
  ASSERT_EQ(so->OpenService("Scale", "demo", &control), OPOS_SUCCESS);
  ASSERT_EQ(so->ClaimDevice(0), OPOS_SUCCESS);
  // The reopened device starts disabled, whatever the released one was.
  EXPECT_EQ(so->GetPropertyNumber(pidx::DeviceEnabled), 0);
}

TEST_F(Lifecycle, CloseServiceNeverOpened) {
  Make();
  // An instance that was never opened cannot be closed.
  EXPECT_EQ(so->CloseService(), OPOS_E_CLOSED);
}

TEST_F(Lifecycle, CloseWhoseReleaseFailsKeepsEventsFromNobody) {
  Ready();
  // One reading is queued so that a data event is waiting.
  QueueReading("1.234");
  port.SetFailClose(true);
  so->SetPropertyNumber(pidx::DataEventEnabled, 1);
  // The close fails at its release step. The service stays open and claimed, but the control is
  // already detached.
  EXPECT_EQ(so->CloseService(), OPOS_E_FAILURE);
  EXPECT_EQ(State(*so), OPOS_S_IDLE) << "still open";
  EXPECT_EQ(so->GetPropertyNumber(pidx::Claimed), -1);
  EXPECT_EQ(so->CurrentControlObject(), nullptr);
  pump.Advance(1000);
  // The queued event is not delivered to the detached control; it stays counted.
  EXPECT_TRUE(control.Data().empty());
  EXPECT_EQ(DataCount(), 1);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"QL_CloseSerialPort failed to close COM: 1\n"
                                                 "COM1 cannot be closed"});
}

TEST_F(Lifecycle, DestroyingAnEnabledInstanceDoesNotTalkToTheScale) {
  Ready();
  const std::size_t written = port.Written().size();
  so.reset();
  // Destruction writes nothing to the port and stops every timer.
  EXPECT_EQ(port.Written().size(), written);
  EXPECT_EQ(pump.ActiveTimerCount(), 0u);
}

// ---- The synchronous read that the demo uses ----

TEST_F(Lifecycle, ReadWeightOnceAndInMotion) {
  scale.Control("weight 2.5");
  Ready();
  std::int32_t weight = -1;
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_SUCCESS);
  // 2.5 kg reads as 2500, with the unit in kilograms.
  EXPECT_EQ(weight, 2500);
  EXPECT_EQ(so->get_WeightUnit(), SCAL_WU_KILOGRAM);
  scale.Control("motion on");
  weight = -1;
  // In motion, a read with no wait fails at once as not stable and leaves the weight untouched.
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_E_FAILURE);
  EXPECT_EQ(Extended(*so), QL_ESCAL_NOTSTABLE);
  EXPECT_EQ(weight, -1);
  const std::uint64_t start = pump.NowMs();
  // With a wait, the read keeps trying and times out only after at least the full 1500 ms.
  EXPECT_EQ(so->ReadWeight(weight, 1500), OPOS_E_TIMEOUT);
  EXPECT_EQ(Extended(*so), QL_ESCAL_READTIMEOUT);
  EXPECT_GE(pump.NowMs() - start, 1500u);
  EXPECT_EQ(State(*so), OPOS_S_IDLE);
}

TEST_F(Lifecycle, ReadWeightGuards) {
  Ready(true, false);
  std::int32_t weight = 7;
  MarkResults(*so);
  // This read is refused as disabled, with the latch-disabled extended code. The weight keeps its
  // 7 and nothing is written to the port.
  EXPECT_EQ(so->ReadWeight(weight, 0), OPOS_E_DISABLED);
  EXPECT_EQ(Extended(*so), QL_MFG_TRANSACTIONLATCHDISABLED);
  EXPECT_EQ(weight, 7);
  EXPECT_TRUE(port.Written().empty());
}

}  // namespace
}  // namespace ql::testing
