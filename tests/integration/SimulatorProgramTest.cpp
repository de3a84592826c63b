// The simulator program itself: its command line and its control channel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/SimulatorProcess.h"

namespace ql::sim {
namespace {

// RunSimulator returns the exit status and puts stdout in out. --help exits 0 with its usage line,
// and each bad option or value exits 2. For those rows the expected start is empty, which matches
// any output, so only the status is checked.
TEST(SimulatorProgramTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* output;  // the start of stdout
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: qlscale-sim"},
      {{"--bogus"}, 2, ""},
      {{"--link"}, 2, ""},
      {{"--settings", "9600,x,8,1"}, 2, ""},
      {{"--set", "weight heavy"}, 2, ""},
      {{"--protocol", "xyz"}, 2, ""},
      {{"--baud", "0"}, 2, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(RunSimulator(c.args, &out), c.status) << c.args[0];
    EXPECT_EQ(out.rfind(c.output, 0), 0u) << out;
  }
}

// The --set presets already show in the first state. The device made for the link path lies under
// /dev/, and every control line, known or not, answers with ok or error.
TEST(SimulatorProgramTest, PresetsApplyAndEveryLineGetsOneAnswer) {
  TempDir dir;
  SimulatorProcess sim(dir.Path() + "/ports/com1", {"--set", "weight 1.5", "--set", "unit lb"});
  EXPECT_EQ(sim.Device().rfind("/dev/", 0), 0u);
  EXPECT_EQ(sim.Command("help").rfind("ok ", 0), 0u);
  EXPECT_EQ(sim.Command("frobnicate").rfind("error ", 0), 0u);
  EXPECT_EQ(sim.Command("state").rfind("ok weight=1.500 tare=0.000 unit=lb ", 0), 0u);
}

// With --trace the program prints one line per command received and writes the enquiry byte as
// <ENQ>, even in ECR mode, where the scale does not take it. The device is opened with O_NOCTTY,
// so it does not become the test's controlling terminal.
TEST(SimulatorProgramTest, TracePrintsEveryCommandItReceives) {
  TempDir dir;
  SimulatorProcess sim(dir.Path() + "/com1", {"--trace", "--protocol", "ecr"});
  const int fd = open(sim.Device().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  const std::string commands = "W\r\x05\rP1.23\r";
  ASSERT_EQ(write(fd, commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
  EXPECT_EQ(sim.NextLine(), "rx W");
  EXPECT_EQ(sim.NextLine(), "rx <ENQ>");
  EXPECT_EQ(sim.NextLine(), "rx P1.23");
  close(fd);
}

}  // namespace
}  // namespace ql::sim
