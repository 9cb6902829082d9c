#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/user_defaults.h"
#include "signaling/user_default_keys.h"
#include "testing/child_program.h"
#include "testing/scoped_temp_dir.h"
#include "testing/service_emulator/emulator_test_client.h"

namespace doridoraz {

// The id of the user signed in that the user defaults under the data root hold; "" for none.
inline std::string loginIdUnder(const std::string& root) {
  Expected<std::string> text = readWholeFile(root + "/Library/user-defaults.json");
  std::optional<Json::Value> values = text.ok() ? UserDefaults::valuesFromText(*text) : std::nullopt;
  if (!values || !values->isMember(kLoginRtcIdKey)) {
    return "";
  }
  return UserDefaults::stringOf((*values)[kLoginRtcIdKey]).value_or("");
}

// Test support: example hosts, each a process of its own, against a service emulator started for the test.
class ExampleHostTest : public ::testing::Test {
 protected:
  void SetUp() override { startEmulator(); }

  // Starts the emulator and writes the settings file that the hosts read.
  void startEmulator(ServiceEmulatorOptions options = {}) {
    auto started = startQuietEmulator(std::move(options));
    ASSERT_TRUE(started.ok()) << started.result().message();
    emulator_ = std::move(started).value();
    settingsFile_ = dir_.file("emulator.settings");
    ASSERT_TRUE(writeFileAtomically(settingsFile_, emulator_->settings().fileText()).ok());
  }

  // Starts the example host of user as start says; reads none of its lines.
  std::unique_ptr<ChildProgram> launchHost(const std::string& user, ProgramStart start = ProgramStart::kDirectly) {
    return startProgram(
        start, buildProgramPath("examples/doridoraz-example-host"),
        std::vector<std::string>{"--user", user, "--settings-file", settingsFile_, "--data-root", dir_.file(user)});
  }

  // Starts the example host of user and expects its first line to be its availability.
  std::unique_ptr<ChildProgram> startHost(const std::string& user, ProgramStart start = ProgramStart::kDirectly) {
    auto host = launchHost(user, start);
    EXPECT_EQ("onServiceAvailable", host->line());
    return host;
  }

  // Waits for a line starting with prefix; the lines on the way are not looked at. None (a test failure naming the
  // lines seen) when it does not come.
  static std::optional<std::string> awaitLine(ChildProgram& host, const std::string& prefix) {
    std::optional<std::string> found = host.lineStartingWith(prefix);
    if (!found) {
      ADD_FAILURE() << "no \"" << prefix << "\"; seen:" << seenLines(host);
    }
    return found;
  }

  // Waits until each of lines has come, in whatever order; the other lines on the way are not looked at.
  static void expectLinesInAnyOrder(ChildProgram& host, std::vector<std::string> lines) {
    while (!lines.empty()) {
      const std::optional<std::string> next = host.line();
      if (!next) {
        ADD_FAILURE() << "no \"" << lines.front() << "\"; seen:" << seenLines(host);
        return;
      }
      std::erase(lines, *next);
    }
  }

  // The lines host wrote so far, one to a line, for a failure message.
  static std::string seenLines(const ChildProgram& host) {
    std::string seen;
    for (const std::string& earlier : host.seen()) {
      seen += "\n  " + earlier;
    }
    return seen;
  }

  // Waits for a line starting with prefix and expects it to be line.
  static void expectLine(ChildProgram& host, const std::string& prefix, const std::string& line) {
    if (const std::optional<std::string> found = awaitLine(host, prefix)) {
      EXPECT_EQ(line, *found);
    }
  }

  // Waits for the line itself.
  static void expectLine(ChildProgram& host, const std::string& line) { expectLine(host, line, line); }

  ScopedTempDir dir_;
  std::unique_ptr<ServiceEmulator> emulator_;
  std::string settingsFile_;
};

}  // namespace doridoraz
