// A real X server for window tests: Xvfb on a display number it picks itself (-displayfd),
// driven with xdotool, and programs started on it with an environment of the test's choosing.
// Everything is started as a child of the test, asked to die with it, and stopped by its pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// Runs args[0] (looked up on PATH) with args and the test's environment plus env ("NAME=value",
// replacing variables of the same name); standard input is empty. Waits at most timeout_ms
// (then kills it) and returns what it wrote to standard output. *status (when given) is its exit
// status, or -1 when it did not exit normally in time.
std::string RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       int timeout_ms, int* status = nullptr);

// A program that runs until the test stops it, with its output sent to a log file.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts args as RunProgram does; standard output and error go to log (appended). The child
  // dies with the thread that started it. False when it could not be started.
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& log);
  // SIGTERM, then SIGKILL after two seconds; reaps it.
  void Stop();
  // True while the child has not ended (it is reaped when it has).
  bool Running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class XDisplay {
 public:
  XDisplay() = default;
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // Xvfb and xdotool are on PATH.
  static bool Available();

  // Starts Xvfb -noreset with one screen of width x height at 24 bits and waits (at most 10 s)
  // until it names its display.
  bool Start(int width, int height, std::string* error = nullptr);
  void Stop();

  // True while the server has not ended.
  bool Running() const;
  const std::string& name() const { return name_; }  // ":N"
  // "DISPLAY=:N", for the environment of programs shown on it.
  std::string DisplayVariable() const { return "DISPLAY=" + name_; }

  // xdotool on this display; its output, and its exit status in *status.
  std::string XDoTool(const std::vector<std::string>& args, int* status = nullptr) const;
  // The first shown window whose title is exactly title, waiting at most timeout_ms; 0 when none.
  unsigned long FindWindow(const std::string& title, int timeout_ms) const;
  // The window's position on the screen; false when xdotool cannot tell.
  bool WindowPosition(unsigned long window, int* x, int* y) const;
  // Moves the pointer to (x, y) and clicks the left button there.
  void ClickAt(int x, int y) const;
  void MovePointer(int x, int y) const;

 private:
  pid_t server_pid_ = -1;
  std::string name_;
};

}  // namespace testsupport
