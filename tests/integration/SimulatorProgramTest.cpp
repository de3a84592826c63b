// The simulator program itself: its command line and its control channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/SimulatorProcess.h"

namespace ql::sim {
namespace {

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
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(RunSimulator(c.args, &out), c.status) << c.args[0];
    EXPECT_EQ(out.rfind(c.output, 0), 0u) << out;
  }
}

TEST(SimulatorProgramTest, PresetsApplyAndEveryLineGetsOneAnswer) {
  TempDir dir;
  SimulatorProcess sim(dir.Path() + "/ports/com1", {"--set", "weight 1.5", "--set", "unit lb"});
  EXPECT_EQ(sim.Device().rfind("/dev/", 0), 0u);
  EXPECT_EQ(sim.Command("help").rfind("ok ", 0), 0u);
  EXPECT_EQ(sim.Command("frobnicate").rfind("error ", 0), 0u);
  EXPECT_EQ(sim.Command("state").rfind("ok weight=1.500 tare=0.000 unit=lb ", 0), 0u);
}

}  // namespace
}  // namespace ql::sim
