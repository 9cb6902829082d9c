/*
 * Runs hostArguments over a table of argument lists. Each list gets a program name in front,
 * becomes an argv array and is parsed with the names --user and --data-root. An accepted list must
 * give the expected --user value and no --data-root value.
 */
#include "examples/host_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace doridoraz {
namespace {

struct ArgumentsCase {
  std::vector<std::string> arguments;  // after the program's name
  bool accepted;
  const char* user;  // the value of --user, when accepted
};

// Empty input is accepted with nothing set, and a repeated --user keeps "bob". An odd word count,
// an unknown name, or a value standing where a name belongs (as "alice" does) is rejected.
const ArgumentsCase kArgumentsCases[] = {
    {{}, true, ""},
    {{"--user", "alice"}, true, "alice"},
    {{"--user", "alice", "--user", "bob"}, true, "bob"},
    {{"--user"}, false, ""},
    {{"--user", "alice", "--data-root"}, false, ""},
    {{"--unknown", "x"}, false, ""},
    {{"alice", "--user"}, false, ""},
};

TEST(HostProgramTest, ArgumentsArePairsOfKnownNames) {
  for (const ArgumentsCase& c : kArgumentsCases) {
    std::vector<std::string> words = {"host"};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    std::string trace;
    std::vector<char*> argv;
    // argv holds pointers into the strings in words, so words must not grow or be destroyed before
    // hostArguments returns.
    for (std::string& word : words) {
      trace += word + " ";
      argv.push_back(word.data());
    }
    SCOPED_TRACE(trace);
    const auto arguments = hostArguments(static_cast<int>(argv.size()), argv.data(), {"--user", "--data-root"});
    ASSERT_EQ(c.accepted, arguments.has_value());
    if (arguments) {
      EXPECT_EQ(c.user, argumentValue(*arguments, "--user"));
      EXPECT_EQ("", argumentValue(*arguments, "--data-root"));
    }
  }
}

}  // namespace
}  // namespace doridoraz
