#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace doridoraz {

// A program of the build run as a child process, with its standard input and output on pipes of the test (its
// standard error stays the test's). Lines are read with a deadline, so that a failing test ends instead of hanging.
// A child still running when the object goes is killed (SIGKILL) and reaped, by its process id. Test thread only.
class ChildProgram {
 public:
  // Starts path with arguments.
  ChildProgram(const std::string& path, const std::vector<std::string>& arguments);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // The next line of standard output; nothing when none comes within timeout (or the output ended).
  std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Lines up to and including the first that starts with prefix; nothing when none comes within timeout. The
  // lines read on the way are kept in seen().
  std::optional<std::string> lineStartingWith(const std::string& prefix,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Every line read so far.
  const std::vector<std::string>& seen() const { return seen_; }
  // Writes text and a line feed to standard input.
  void write(const std::string& text);
  // write(text), then the next line.
  std::optional<std::string> command(const std::string& text);
  void closeInput();
  // Sends signal (none for 0) and waits for the exit status; nothing when the program does not end in time or
  // ends by a signal.
  std::optional<int> stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
  std::vector<std::string> seen_;
};

// How a host's program may be started: by the system, or through the dynamic loader run as a program
// ("<loader> <program> <arguments...>"), as portable bundles that carry their own libraries start their programs.
enum class ProgramStart { kDirectly, kThroughDynamicLoader };

// Starts the program at path with arguments as start says; through the dynamic loader that this test program names.
std::unique_ptr<ChildProgram> startProgram(ProgramStart start, const std::string& path,
                                           const std::vector<std::string>& arguments);

// The path of a program of the build: the build folder (DORIDORAZ_BUILD_DIR, set for every test, else ".")
// followed by relative.
std::string buildProgramPath(const std::string& relative);

}  // namespace doridoraz
