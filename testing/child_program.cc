/*
 * Runs a helper program as a child process, with pipes on its standard input and output, and reads
 * its output line by line under timeouts. startProgram execs the program either directly or
 * through the dynamic loader that programInterpreter() names. buildProgramPath resolves a program
 * under DORIDORAZ_BUILD_DIR, or under the current directory when that is unset. The destructor
 * kills and reaps a child that was not stopped, then closes both pipe ends.
 */
#include "testing/child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/dynamic_loader.h"

namespace doridoraz {

namespace {

using SteadyClock = std::chrono::steady_clock;

}  // namespace

std::string buildProgramPath(const std::string& relative) {
  const char* build = std::getenv("DORIDORAZ_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/" + relative;
}

std::unique_ptr<ChildProgram> startProgram(ProgramStart start, const std::string& path,
                                           const std::vector<std::string>& arguments) {
  if (start == ProgramStart::kDirectly) {
    return std::make_unique<ChildProgram>(path, arguments);
  }
  std::vector<std::string> loaded = {path};
  loaded.insert(loaded.end(), arguments.begin(), arguments.end());
  // Through the loader, the program's path becomes the loader's first argument. With no loader,
  // execv of the placeholder path fails and the child exits with 127.
  return std::make_unique<ChildProgram>(programInterpreter().value_or("(no dynamic loader)"), loaded);
}

ChildProgram::ChildProgram(const std::string& path, const std::vector<std::string>& arguments) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe ends out of the executed program; dup2 gives the child its standard
  // input and output without that flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    return;
  }
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  // args point into argv's strings, so argv must stay alive until execv.
  for (std::string& argument : argv) {
    args.push_back(argument.data());
  }
  args.push_back(nullptr);
  pid_ = ::fork();
  // In the child, an exec failure leaves through _exit(127), which skips atexit handlers and the
  // flushing of buffered output.
  if (pid_ == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // input_ writes to the child's standard input, and output_ reads its standard output.
  input_ = in[1];
  output_ = out[0];
}

ChildProgram::~ChildProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (input_ >= 0) {
    ::close(input_);
  }
  if (output_ >= 0) {
    ::close(output_);
  }
}

// A line already buffered is returned first. Otherwise the method polls for the time left and
// reads up to 4096 bytes, so one read may hold several lines. A timeout, the end of output or a
// read error gives nullopt, and a partial last line stays buffered. Every line returned is also
// appended to seen_.
std::optional<std::string> ChildProgram::line(std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    if (size_t end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      seen_.push_back(line);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    pollfd ready{output_, POLLIN, 0};
    if (output_ < 0 || left <= std::chrono::milliseconds(0) || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    char buffer[4096];
    const ssize_t n = ::read(output_, buffer, sizeof(buffer));
    if (n <= 0) {
      return std::nullopt;
    }
    buffered_.append(buffer, static_cast<size_t>(n));
  }
}

// One deadline covers all the lines read, so skipped lines use up the same timeout.
std::optional<std::string> ChildProgram::lineStartingWith(const std::string& prefix,
                                                          std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    std::optional<std::string> next = line(left);
    if (!next || next->starts_with(prefix)) {
      return next;
    }
  }
}

void ChildProgram::write(const std::string& text) {
  const std::string line = text + "\n";
  if (input_ >= 0) {
    (void)::write(input_, line.data(), line.size());
  }
}

// The reply is simply the next line read with line()'s default timeout, which may be an earlier
// line that was not yet read.
std::optional<std::string> ChildProgram::command(const std::string& text) {
  write(text);
  return line();
}

// Closing the write end gives the child end-of-file on its input.
void ChildProgram::closeInput() {
  if (input_ >= 0) {
    ::close(input_);
    input_ = -1;
  }
}

// Sends signal unless it is 0, then checks every 10 ms for the exit. A normal exit gives its
// status; death by a signal, or a timeout, gives nullopt. pid_ is cleared only once the child is
// reaped, so the destructor still kills a child that outlived the timeout.
std::optional<int> ChildProgram::stop(int signal, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) {
    return std::nullopt;
  }
  if (signal != 0) {
    ::kill(pid_, signal);
  }
  const auto deadline = SteadyClock::now() + timeout;
  while (SteadyClock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    }
    ::poll(nullptr, 0, 10);
  }
  return std::nullopt;
}

}  // namespace doridoraz
