#pragma once

#include <chrono>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "examples/host_settings.h"
#include "platform/result.h"

namespace doridoraz {

// What the host programs of examples/ share: their command lines, their settings file, their output and their wait
// for monitoring. Any thread.

// The "--name value" pairs of a command line (argv[0] aside), each name one of names; a name given twice keeps its
// last value. None when an argument is no such pair.
std::optional<std::map<std::string, std::string>> hostArguments(int argc, char** argv,
                                                                std::initializer_list<std::string_view> names);

// The value that arguments give name; empty when they give none.
std::string argumentValue(const std::map<std::string, std::string>& arguments, const std::string& name);

// The settings in the file at path (parseHostSettings), or why the file could not be read or parsed.
Expected<HostSettings> readHostSettingsFile(const std::string& path);

// Writes line and a newline to standard output at once, so that the library's main queue and a program's command loop
// never mix their lines. Its lock is never destroyed: the main queue may write while the process exits.
void writeHostLine(const std::string& line);

// Waits at most patience for monitoring's configuration from the gateway, without which a monitoring upload does
// nothing; whether it came.
bool awaitMonitoringConfiguration(std::chrono::milliseconds patience);

}  // namespace doridoraz
