// A child process of the data root tests: one run of a host on a data root, started as
//   data_root_test_child <data root> <log file>
// Its platform log goes to the log file. It waits for "go" on its standard input, so that a test can let two of them
// go at the same instant, then takes its device id as a host does: the keychain's item "key_idfv", or, where there is
// none, a new one that it saves there, and it keeps the id in its user defaults too. It says "id <id> stored" (or
// "id <id> found" for an id it read), or "id <id> kept for the run: <why>" when the id could not be saved, then waits
// for a line on its standard input (or a kill) before it ends.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/data_root.h"
#include "platform/keychain.h"
#include "platform/random_id.h"
#include "platform/user_defaults.h"

int main(int argc, char** argv) {
  using namespace doridoraz;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <data root> <log file>\n", argv[0]);
    return 2;
  }
  const int log = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0 || ::dup2(log, STDERR_FILENO) < 0) {
    std::perror(argv[2]);
    return 2;
  }
  std::string line;
  if (!std::getline(std::cin, line) || line != "go") {
    return 2;
  }
  setDataRoot(argv[1]);
  Keychain& keychain = Keychain::standard();
  const Expected<std::string> found = keychain.loadItem("key_idfv");
  std::string outcome;
  std::string id;
  if (found.ok()) {
    id = *found;
    outcome = "found";
  } else {
    id = newUuidString();
    const Result saved = keychain.saveItem("key_idfv", id);
    outcome = saved.ok() ? "stored" : "kept for the run: " + saved.message();
  }
  UserDefaults::standard().setString("device id", id);
  UserDefaults::standard().synchronize();
  std::cout << "id " << id << " " << outcome << std::endl;
  std::getline(std::cin, line);
  return 0;
}
