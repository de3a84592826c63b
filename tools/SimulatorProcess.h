// The scale simulator as a child process, its line on a pseudo-terminal that
// a link in a private device directory points at, so that COMn finds it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ql::sim {

// A temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Runs the simulator of this build with these arguments and no input to its end; returns
// its exit status and what it printed on stdout.
int RunSimulator(const std::vector<std::string>& args, std::string* output);

class SimulatorProcess {
 public:
  // Starts the simulator program with its line linked at linkPath and waits
  // until it says it is ready; raises std::runtime_error when it does not.
  // Extra arguments go to the program as they are.
  SimulatorProcess(const std::string& program, const std::string& linkPath,
                   const std::vector<std::string>& args);
  // The same with the simulator of this build.
  explicit SimulatorProcess(const std::string& linkPath, const std::vector<std::string>& args = {})
      : SimulatorProcess(BuiltProgram(), linkPath, args) {}
  static std::string BuiltProgram();
  // Asks it to quit and collects it.
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  // One control command; returns its answer line ("ok ..." or "error ...").
  std::string Command(const std::string& line);
  // A command that must succeed; raises std::runtime_error otherwise.
  void Set(const std::string& line);

  // The next line it prints, such as an "rx COMMAND" line of --trace;
  // raises std::runtime_error when none comes in time.
  std::string NextLine() { return ReadLine(); }

  const std::string& Device() const { return device_; }
  pid_t Pid() const { return pid_; }

 private:
  std::string ReadLine();

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string buffer_;
  std::string device_;
};

}  // namespace ql::sim
