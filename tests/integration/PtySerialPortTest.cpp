// The POSIX serial port and message pump against the scale simulator on a
// pseudo-terminal: bytes, framing faults, settings, port errors, a vanishing
// line. Waits go through the pump as the service object's do, so a wait that
// spins instead of sleeping shows up as a large wake-up count.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/MessagePump.h"
#include "common/posix/PosixSerialPort.h"
#include "tools/SimulatorProcess.h"

namespace ql {
namespace {

using sim::SimulatorProcess;
using sim::TempDir;

const std::string kStatusFrame = "\nS20\r\x03";

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<SimulatorProcess>(dir_.Path() + "/com3", SimulatorArgs());
    port_.SetCommPort(3);
  }

  virtual std::vector<std::string> SimulatorArgs() const { return {}; }

  // Waits for <CR><ETX> the way the service object does: read what is
  // there, then sleep in the pump until data or the time-out.
  std::string ReceiveFrame(std::uint32_t timeoutMs = 2000) {
    bool expired = false;
    auto timer = pump_->CreateTimer([&] { expired = true; });
    timer->SetInterval(timeoutMs);
    timer->SetEnabled(true);
    std::string got;
    while (!expired) {
      if (port_.InBufferCount() > 0) got += port_.Input();
      if (got.find("\r\x03") != std::string::npos) break;
      pump_->WaitForEvents(&port_);
      ++waits_;
    }
    return got;
  }

  std::string Exchange(const std::string& command, std::uint32_t timeoutMs = 2000) {
    port_.ClearInput();
    port_.ClearOutput();
    port_.Output(command + "\r");
    return ReceiveFrame(timeoutMs);
  }

  // Sleeps in the pump until at least n bytes are waiting, or 2 s.
  int AwaitBytes(int n) {
    bool expired = false;
    auto timer = pump_->CreateTimer([&] { expired = true; });
    timer->SetInterval(2000);
    timer->SetEnabled(true);
    while (!expired && port_.InBufferCount() < n) pump_->WaitForEvents(&port_);
    return port_.InBufferCount();
  }

  TempDir dir_;
  std::unique_ptr<SimulatorProcess> sim_;
  PosixSerialPort port_{dir_.Path()};
  std::unique_ptr<MessagePump> pump_ = CreateSystemMessagePump();
  int waits_ = 0;
};

TEST_F(PtyTest, ComPortFindsTheLinkedDevice) {
  EXPECT_EQ(port_.DevicePath(3), dir_.Path() + "/com3");
  EXPECT_EQ(port_.DevicePath(4), "/dev/ttyS3");
  port_.SetPortOpen(true);
  sim_->Set("weight 1.25");
  EXPECT_EQ(Exchange("W"), "\n 1.250KG\r\nS00\r\x03");
}

TEST_F(PtyTest, BytesPassUnchangedBothWays) {
  port_.SetPortOpen(true);
  // Line-discipline casualties: NUL, ^C, LF/CR translation, XON/XOFF, ^Z, DEL, 8-bit.
  const std::string tricky("\x00\x03\x05\x0a\x0d\x11\x13\x1a\x7f\xff", 10);
  sim_->Set("send \\x00\\x03\\x05\\x0a\\x0d\\x11\\x13\\x1a\\x7f\\xff");
  ASSERT_EQ(AwaitBytes(10), 10);
  EXPECT_EQ(port_.Input(), tricky);
  EXPECT_EQ(port_.InBufferCount(), 0);

  sim_->Command("received");
  port_.Output(std::string("D\x11\x13\n\x7f\x03\xff\r"));
  EXPECT_EQ(ReceiveFrame(), "\n\x06\r\x03");
  EXPECT_EQ(sim_->Command("received"), "ok D\\x11\\x13\\x0a\\x7f\\x03\\xff");
}

TEST_F(PtyTest, PiecemealRepliesAreAssembledWithoutSpinning) {
  port_.SetPortOpen(true);
  for (const char* fault : {"split 100", "dribble 20", "late 300"}) {
    SCOPED_TRACE(fault);
    sim_->Set(std::string("once ") + fault);
    waits_ = 0;
    EXPECT_EQ(Exchange("S"), kStatusFrame);
    // One wake-up per piece, with room for stray ones; a spin makes thousands.
    EXPECT_LT(waits_, 20);
  }
}

TEST_F(PtyTest, SilentScaleIsWaitedOutAsleep) {
  port_.SetPortOpen(true);
  sim_->Set("once silent");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Exchange("S", 300), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_LT(waits_, 5);
}

TEST_F(PtyTest, ClearInputDropsWhatArrivedBetweenExchanges) {
  port_.SetPortOpen(true);
  sim_->Set("send late\\r\\x03 noise");
  ASSERT_GT(AwaitBytes(1), 0);
  port_.ClearInput();
  EXPECT_EQ(port_.InBufferCount(), 0);
  EXPECT_EQ(Exchange("S"), kStatusFrame);
}

TEST_F(PtyTest, WhatArrivedBeforeTheOpenIsNotHeard) {
  sim_->Set("send \\nS99\\r\\x03");
  sim_->Command("state");  // one more round trip: the bytes are on the line by now
  port_.SetPortOpen(true);
  EXPECT_EQ(port_.InBufferCount(), 0);
  port_.Output("S\r");
  EXPECT_EQ(ReceiveFrame(), kStatusFrame);
}

// A pty keeps its speed but always reports eight bits without parity, so
// data bits and parity cannot be checked here.
TEST_F(PtyTest, SettingsReachTheDeviceInRawMode) {
  // The same settings twice change nothing on a pty, which glibc reports as
  // an error of its own.
  const std::pair<const char*, speed_t> cases[] = {{"9600,n,8,1", B9600},
                                                   {"1200,e,7,1", B1200},
                                                   {"19200,o,8,1", B19200},
                                                   {"19200,e,7,1", B19200},
                                                   {"19200,e,7,1", B19200}};
  port_.SetSettings("2400,n,8,1");
  port_.SetPortOpen(true);
  for (const auto& [text, speed] : cases) {
    SCOPED_TRACE(text);
    port_.SetSettings(text);  // applied to the open port at once
    EXPECT_EQ(port_.Settings(), text);
    termios t{};
    ASSERT_EQ(tcgetattr(static_cast<int>(port_.WaitHandle()), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed);
    EXPECT_EQ(cfgetispeed(&t), speed);
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
  }
}

TEST_F(PtyTest, UnusableSettingsAreRefusedAndNotKept) {
  for (const char* text : {"9600,,7,1", "14400,n,8,1", "9600,n,8,2", "", "fast"}) {
    EXPECT_THROW(port_.SetSettings(text), SerialError) << text;
  }
  EXPECT_EQ(port_.Settings(), "9600,n,8,1");
}

TEST_F(PtyTest, PortNumbersOutsideOneTo256AreRefused) {
  for (std::int16_t n : {0, 257, -1}) EXPECT_THROW(port_.SetCommPort(n), SerialError) << n;
  for (std::int16_t n : {10, 11, 256}) {
    port_.SetCommPort(n);
    EXPECT_EQ(port_.CommPort(), n);
    EXPECT_EQ(port_.DevicePath(n), "/dev/ttyS" + std::to_string(n - 1)) << "no link for it";
  }
  port_.SetCommPort(3);
  port_.SetPortOpen(true);
  EXPECT_THROW(port_.SetCommPort(4), SerialError);
  port_.SetCommPort(3);  // the open port itself: harmless
  EXPECT_TRUE(port_.PortOpen());
}

TEST_F(PtyTest, ClosedPortRefusesIo) {
  const std::vector<std::pair<const char*, std::function<void()>>> ops = {
      {"InBufferCount", [&] { port_.InBufferCount(); }},
      {"ClearInput", [&] { port_.ClearInput(); }},
      {"ClearOutput", [&] { port_.ClearOutput(); }},
      {"Input", [&] { port_.Input(); }},
      {"Output", [&] { port_.Output("W\r"); }}};
  for (const auto& [name, op] : ops) EXPECT_THROW(op(), SerialError) << name;
  EXPECT_EQ(port_.WaitHandle(), -1);
  port_.SetPortOpen(false);  // closing a closed port is no error
}

TEST_F(PtyTest, OpeningMissingOrUnsuitableDevicesFails) {
  ASSERT_EQ(symlink((dir_.Path() + "/nothing-here").c_str(), (dir_.Path() + "/com4").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir_.Path() + "/com5").c_str()), 0);
  for (std::int16_t n : {4, 5}) {
    port_.SetCommPort(n);
    EXPECT_THROW(port_.SetPortOpen(true), SerialError) << "COM" << n;
    EXPECT_FALSE(port_.PortOpen());
  }
}

TEST_F(PtyTest, SecondOpenerIsTurnedAwayUntilTheFirstCloses) {
  port_.SetPortOpen(true);
  PosixSerialPort other(dir_.Path());
  other.SetCommPort(3);
  EXPECT_THROW(other.SetPortOpen(true), SerialError);
  EXPECT_THROW(port_.SetPortOpen(true), SerialError) << "already open";
  port_.SetPortOpen(false);
  other.SetPortOpen(true);
  EXPECT_TRUE(other.PortOpen());
}

TEST_F(PtyTest, ClosingAndReopeningKeepsWorking) {
  for (int round = 0; round < 3; ++round) {
    port_.SetCommPort(3);
    if (port_.PortOpen()) port_.SetPortOpen(false);
    port_.SetPortOpen(true);
    EXPECT_EQ(Exchange("S"), kStatusFrame) << round;
  }
}

TEST_F(PtyTest, VanishedLineFailsWritesAndLetsWaitsSleep) {
  port_.SetPortOpen(true);
  sim_->Set("hangup");
  EXPECT_EQ(port_.InBufferCount(), 0);
  EXPECT_TRUE(port_.LinkLost());
  EXPECT_EQ(port_.WaitHandle(), -1);
  EXPECT_EQ(port_.Input(), "");
  EXPECT_THROW(port_.Output("W\r"), SerialError);

  EXPECT_EQ(ReceiveFrame(300), "");
  EXPECT_LT(waits_, 5);

  port_.SetPortOpen(false);
  EXPECT_THROW(port_.SetPortOpen(true), SerialError) << "its link is gone";

  std::string answer = sim_->Command("reconnect");
  ASSERT_EQ(answer.rfind("ok /dev/", 0), 0u) << answer;
  port_.SetPortOpen(true);
  EXPECT_FALSE(port_.LinkLost());
  EXPECT_EQ(Exchange("S"), kStatusFrame);
}

TEST(DeviceDirectoryTest, EnvironmentChoosesIt) {
  struct Case {
    const char* comDir;
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/srv/ports", "/x", "/h", "/srv/ports"},
      {"", "/x", "/h", "/x/qlbalance/dosdevices"},
      {nullptr, nullptr, "/h", "/h/.config/qlbalance/dosdevices"},
  };
  const char* names[] = {"QLBALANCE_COMDIR", "XDG_CONFIG_HOME", "HOME"};
  std::vector<std::pair<bool, std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.emplace_back(v != nullptr, v ? v : "");
  }
  for (const Case& c : cases) {
    const char* values[] = {c.comDir, c.xdg, c.home};
    for (int i = 0; i < 3; ++i) {
      if (values[i]) {
        setenv(names[i], values[i], 1);
      } else {
        unsetenv(names[i]);
      }
    }
    EXPECT_EQ(DefaultDeviceDirectory(), c.expected);
  }
  for (int i = 0; i < 3; ++i) {
    if (saved[i].first) {
      setenv(names[i], saved[i].second.c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

class ThrottledPtyTest : public PtyTest {
 protected:
  std::vector<std::string> SimulatorArgs() const override {
    return {"--settings", "1200,n,8,1", "--throttle"};
  }
};

TEST_F(ThrottledPtyTest, ReplyTakesItsWireTime) {
  port_.SetSettings("1200,n,8,1");
  port_.SetPortOpen(true);
  auto start = std::chrono::steady_clock::now();
  std::string frame = Exchange("W");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(frame.size(), 16u);
  // 16 characters of 10 bits at 1200 baud: about 133 ms.
  EXPECT_GE(took, std::chrono::milliseconds(120));
}

}  // namespace
}  // namespace ql
