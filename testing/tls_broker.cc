#include "testing/tls_broker.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/mosquitto_session.h"
#include "platform/poll_loop_queue.h"

namespace doridoraz {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Deadlines that only a broker that hangs reaches, however loaded the machine.
constexpr auto kStartDeadline = 30s;
constexpr int kLaunchAttempts = 5;
constexpr auto kProbeInterval = 5ms;
// How long a broker told to end may take before it is told again.
constexpr auto kTermRepeatInterval = 500ms;
// How long a broker told to read its password file again may take before it accepts a new user, and the pause
// between two logins that check.
constexpr auto kUserAdmissionDeadline = 30s;
constexpr auto kLoginRetryInterval = 10ms;

// The full path of a program, looked up before fork: the child may only make async-signal-safe calls.
std::string findProgram(const std::string& name) {
  std::string path = "/usr/sbin:/usr/bin:/sbin:/bin";
  if (const char* env = std::getenv("PATH")) {
    path = std::string(env) + ":" + path;
  }
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

void closeFrom(int first) {
  if (::syscall(SYS_close_range, first, ~0U, 0) == 0) {
    return;
  }
  for (int fd = first; fd < 4096; ++fd) {
    ::close(fd);
  }
}

// Starts argv[0] with argv, stdin from /dev/null and stdout and stderr appended to outputPath. With
// dieWithThread the kernel kills the child when the calling thread ends.
Expected<pid_t> spawn(const std::vector<std::string>& argv, const std::string& outputPath, bool dieWithThread) {
  const std::string program = findProgram(argv.at(0));
  if (program.empty()) {
    return Result::failure(Result::kGeneric, "program not found: " + argv[0]);
  }
  std::vector<char*> args;
  for (const auto& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) {
    return Result::fromErrno("open", errno);
  }
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    // The program starts as a fresh one would: no signal blocked or ignored because a thread of the test (or whatever
    // started the test) had it so; caught ones are reset by exec anyway.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) {
      if (number != SIGKILL && number != SIGSTOP) {
        ::sigaction(number, &byDefault, nullptr);
      }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dieWithThread && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) {
      ::_exit(126);
    }
    // The test's sockets must not live on in the child: a broker holding a client's socket would keep that
    // connection open after the client closes it.
    closeFrom(3);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  const int err = errno;
  ::close(out);
  if (devNull >= 0) {
    ::close(devNull);
  }
  if (pid < 0) {
    return Result::fromErrno("fork", err);
  }
  return pid;
}

// The file's text for a failure's message; empty when it cannot be read.
std::string readFile(const std::string& path) {
  auto text = readWholeFile(path);
  return text.ok() ? std::move(text).value() : std::string();
}

// Runs a tool to its end; a failure carries the tool's output.
Result run(const std::vector<std::string>& argv, const std::string& folder) {
  const std::string outputPath = folder + "/tools.log";
  auto pid = spawn(argv, outputPath, false);
  if (!pid.ok()) {
    return pid.result();
  }
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return Result::fromErrno("waitpid", errno);
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Result::failure(Result::kGeneric, argv[0] + " " + argv.at(1) + " failed: " + readFile(outputPath));
  }
  return Result::success();
}

// A port that was free a moment ago; the broker's start is retried when another process takes it first.
// Whether nothing listens on, or is bound to, port of the loopback address now.
bool loopbackPortIsFree(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return bound;
}

// The lowest port that the system hands out on its own (to bind(0) and to outgoing connections).
uint16_t lowestEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low && low > 1024 && low <= 65535 ? static_cast<uint16_t>(low) : 32768;
}

// A free loopback port below the range the system hands out on its own: a broker that is killed and started again
// on its port must find it free, which a port of that range need not be once another process binds or connects.
Expected<uint16_t> freeLoopbackPort() {
  constexpr uint16_t kLowest = 10000;
  const uint16_t below = lowestEphemeralPort();
  if (below <= kLowest + 1000) {
    return Result::failure(Result::kGeneric, "no room for the broker's port below the system's own ports");
  }
  thread_local std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(kLowest, below - 1);
  for (int tries = 0; tries < 100; ++tries) {
    const auto port = static_cast<uint16_t>(pick(random));
    if (loopbackPortIsFree(port)) {
      return port;
    }
  }
  // Also what a machine without 127.0.0.1 meets: every bind there fails.
  return Result::failure(Result::kGeneric, "no free port on 127.0.0.1 for the broker");
}

std::string currentUserName() {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof(buffer), &found) != 0 || found == nullptr) {
    return {};
  }
  return found->pw_name;
}

std::string findSecurityPlugin() {
  for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib", "/usr/local/lib"}) {
    std::string candidate = std::string(folder) + "/mosquitto_dynamic_security.so";
    if (::access(candidate.c_str(), R_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

// One login at the broker on 127.0.0.1:port, run on queue: true when the broker accepted it. The session ends at
// once.
bool loginAccepted(PollLoopQueue& queue, uint16_t port, const std::string& caFile,
                   const std::optional<std::string>& user, const std::optional<std::string>& password) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> accepted = answer->get_future();
  std::unique_ptr<MosquittoSession> session;
  queue.async([&, answer] {
    MqttSessionConfig config;
    config.clientId = user.value_or("anonymous-login-check");
    config.userName = user;
    config.password = password;
    config.caFile = caFile;
    session = std::make_unique<MosquittoSession>(config, queue);
    auto told = std::make_shared<bool>(false);
    auto tell = [answer, told](bool yes) {
      if (!std::exchange(*told, true)) {
        answer->set_value(yes);
      }
    };
    session->setDelegate(MqttSessionDelegate{[tell](MqttSessionEvent event, const std::optional<MqttError>&) {
                                               tell(event == MqttSessionEvent::kConnected);
                                             },
                                             {}});
    if (!session->connect("127.0.0.1", port, {}).ok()) {
      tell(false);
    }
  });
  const bool yes = accepted.wait_for(kUserAdmissionDeadline) == std::future_status::ready && accepted.get();
  std::promise<void> ended;
  queue.async([&] {
    session.reset();
    ended.set_value();
  });
  ended.get_future().wait();
  return yes;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const auto& part : parts) {
    text += (text.empty() ? "" : separator) + part;
  }
  return text;
}

}  // namespace

Expected<std::unique_ptr<TlsBroker>> TlsBroker::start(TlsBrokerOptions options) {
  if (options.serverNames.empty()) {
    return Result::failure(Result::kGeneric, "the broker's certificate needs at least one name");
  }
  std::unique_ptr<TlsBroker> broker(new TlsBroker());
  std::string pattern = (std::filesystem::temp_directory_path() / "doridoraz-broker-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Result::fromErrno("mkdtemp", errno);
  }
  broker->folder_ = pattern;
  if (broker->folder_.find_first_of(" \t\n") != std::string::npos) {
    return Result::failure(Result::kGeneric, "the temporary folder's path holds white space: " + broker->folder_);
  }
  if (Result made = broker->makeCertificates(options); !made.ok()) {
    return made;
  }
  if (!options.users.empty()) {
    bool first = true;
    for (const auto& [user, password] : options.users) {
      std::vector<std::string> argv = {"mosquitto_passwd", "-b", broker->folder_ + "/passwd", user, password};
      if (first) {
        argv.insert(argv.begin() + 1, "-c");
      }
      first = false;
      if (Result added = run(argv, broker->folder_); !added.ok()) {
        return added;
      }
    }
  }
  if (Result written = broker->writeSubscriptionRules(options); !written.ok()) {
    return written;
  }
  if (Result written = broker->writeAccessRules(options); !written.ok()) {
    return written;
  }
  for (int attempt = 1;; ++attempt) {
    auto port = freeLoopbackPort();
    if (!port.ok()) {
      return port.result();
    }
    broker->port_ = *port;
    if (Result written = broker->writeConfig(options); !written.ok()) {
      return written;
    }
    Result launched = broker->launch();
    if (launched.ok() || attempt == kLaunchAttempts) {
      if (!launched.ok()) {
        return launched;
      }
      return broker;
    }
  }
}

TlsBroker::~TlsBroker() {
  (void)stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

Result TlsBroker::makeCertificates(const TlsBrokerOptions& options) {
  const std::string config = folder_ + "/openssl.cnf";
  Result written = writeFileAtomically(config,
                             "[req]\n"
                             "distinguished_name = dn\n"
                             "prompt = no\n"
                             "[dn]\n"
                             "CN = unused\n"
                             "[ca_ext]\n"
                             "basicConstraints = critical, CA:TRUE\n"
                             "keyUsage = critical, keyCertSign, cRLSign\n"
                             "subjectKeyIdentifier = hash\n"
                             "[server_ext]\n"
                             "basicConstraints = CA:FALSE\n"
                             "keyUsage = critical, digitalSignature, keyEncipherment\n"
                             "extendedKeyUsage = serverAuth\n"
                             "subjectKeyIdentifier = hash\n"
                             "authorityKeyIdentifier = keyid\n"
                             "subjectAltName = " +
                                 joined(options.serverNames, ", ") + "\n");
  if (!written.ok()) {
    return written;
  }
  auto makeCa = [&](const std::string& stem, const std::string& name) {
    return run({"openssl", "req", "-config", config, "-x509", "-newkey", "ec", "-pkeyopt",
                "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", folder_ + "/" + stem + ".key", "-out",
                folder_ + "/" + stem + ".crt", "-days", "2", "-subj", "/CN=" + name, "-extensions", "ca_ext"},
               folder_);
  };
  caFile_ = folder_ + "/ca.crt";
  unrelatedCaFile_ = folder_ + "/unrelated-ca.crt";
  if (Result made = makeCa("ca", "Doridoraz Test CA"); !made.ok()) {
    return made;
  }
  if (Result made = makeCa("unrelated-ca", "Doridoraz Unrelated CA"); !made.ok()) {
    return made;
  }
  // The subject names no host, so that only the subjectAltName entries can match.
  if (Result made = run({"openssl", "req", "-config", config, "-newkey", "ec", "-pkeyopt",
                         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", folder_ + "/server.key", "-out",
                         folder_ + "/server.csr", "-subj", "/CN=Doridoraz Test Broker"},
                        folder_);
      !made.ok()) {
    return made;
  }
  std::random_device random;
  const uint64_t serial = (uint64_t{random()} << 31) ^ random();
  return run({"openssl", "x509", "-req", "-in", folder_ + "/server.csr", "-CA", caFile_, "-CAkey",
              folder_ + "/ca.key", "-set_serial", std::to_string(serial), "-days", "2", "-out",
              folder_ + "/server.crt", "-extfile", config, "-extensions", "server_ext"},
             folder_);
}

// The broker's access-control file filters what a client receives but never refuses a subscription; its dynamic
// security plugin does.
Result TlsBroker::writeSubscriptionRules(const TlsBrokerOptions& options) {
  if (options.refusedSubscriptions.empty()) {
    return Result::success();
  }
  if (!options.users.empty()) {
    return Result::failure(Result::kGeneric, "refused subscriptions work only on a broker without users");
  }
  if (findSecurityPlugin().empty()) {
    return Result::failure(Result::kGeneric, "the broker's dynamic security plugin is not installed");
  }
  std::string acls;
  for (const auto& filter : options.refusedSubscriptions) {
    if (filter.find_first_of("\"\\") != std::string::npos) {
      return Result::failure(Result::kGeneric, "a refused filter may not hold quotes or backslashes: " + filter);
    }
    acls += std::string(acls.empty() ? "" : ", ") + R"({"acltype": "subscribePattern", "topic": ")" + filter +
            R"(", "priority": 0, "allow": false})";
  }
  return writeFileAtomically(folder_ + "/subscription-rules.json",
                   R"({"defaultACLAccess": {"publishClientSend": true, "publishClientReceive": true, )"
                   R"("subscribe": true, "unsubscribe": true}, "clients": [], )"
                   R"("groups": [{"groupname": "anonymous", "roles": [{"rolename": "refusals"}]}], )"
                   R"("roles": [{"rolename": "refusals", "acls": [)" +
                       acls + R"(]}], "anonymousGroup": "anonymous"})");
}

Result TlsBroker::writeAccessRules(const TlsBrokerOptions& options) {
  if (options.accessRules.empty()) {
    return Result::success();
  }
  if (options.users.empty()) {
    return Result::failure(Result::kGeneric, "access rules work only on a broker with users");
  }
  return writeFileAtomically(folder_ + "/access-rules", joined(options.accessRules, "\n") + "\n");
}

Result TlsBroker::writeConfig(const TlsBrokerOptions& options) {
  std::string config;
  // Run as root, the broker would otherwise switch to another user that cannot read the folder.
  if (std::string user = currentUserName(); !user.empty()) {
    config += "user " + user + "\n";
  }
  config += "persistence false\n";
  config += "log_dest stderr\n";
  config += "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
  // Each small packet leaves at once, as a broker for signaling should send it.
  config += "set_tcp_nodelay true\n";
  config += "listener " + std::to_string(port_) + " 127.0.0.1\n";
  config += "cafile " + caFile_ + "\n";
  config += "certfile " + folder_ + "/server.crt\n";
  config += "keyfile " + folder_ + "/server.key\n";
  config += "require_certificate false\n";
  if (options.users.empty()) {
    config += "allow_anonymous true\n";
  } else {
    config += "allow_anonymous false\n";
    config += "password_file " + folder_ + "/passwd\n";
  }
  if (!options.accessRules.empty()) {
    config += "acl_file " + folder_ + "/access-rules\n";
    config += "use_username_as_clientid true\n";
  }
  if (options.messageSizeLimit > 0) {
    config += "message_size_limit " + std::to_string(options.messageSizeLimit) + "\n";
  }
  if (!options.refusedSubscriptions.empty()) {
    config += "plugin " + findSecurityPlugin() + "\n";
    config += "plugin_opt_config_file " + folder_ + "/subscription-rules.json\n";
  }
  return writeFileAtomically(folder_ + "/mosquitto.conf", config);
}

Result TlsBroker::launch() {
  // The log is appended to across restarts: only what this start writes counts.
  const size_t logStart = readFile(folder_ + "/broker.log").size();
  auto pid = spawn({"mosquitto", "-c", folder_ + "/mosquitto.conf"}, folder_ + "/broker.log", true);
  if (!pid.ok()) {
    return pid.result();
  }
  pid_ = *pid;
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  const auto deadline = SteadyClock::now() + kStartDeadline;
  while (SteadyClock::now() < deadline) {
    // Another process may listen on the port too: only the broker's own word that it runs tells that it bound it.
    if (saysItRuns(logStart) && acceptsConnections()) {
      return Result::success();
    }
    if (waitForExit(kProbeInterval)) {
      return Result::failure(Result::kGeneric, "the broker ended at start: " + readFile(folder_ + "/broker.log"));
    }
  }
  kill();
  return Result::failure(Result::kGeneric, "the broker did not accept connections in time: " +
                                               readFile(folder_ + "/broker.log"));
}

bool TlsBroker::saysItRuns(size_t logStart) const {
  // Printed once every listener is bound, after which the broker serves.
  return readFile(folder_ + "/broker.log").find(" running\n", logStart) != std::string::npos;
}

bool TlsBroker::acceptsConnections() const {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_);
  bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return accepted;
}

std::string TlsBroker::logText() const { return running() ? readFile(folder_ + "/broker.log") : std::string(); }

bool brokerAcceptsLogin(uint16_t port, const std::string& caFile, const std::optional<std::string>& userName,
                        const std::optional<std::string>& password) {
  PollLoopQueue queue("broker-login-check");
  const bool accepted = loginAccepted(queue, port, caFile, userName, password);
  queue.stop();
  return accepted;
}

Result TlsBroker::addUser(const std::string& user, const std::string& password) {
  const std::string file = folder_ + "/passwd";
  const std::string next = file + ".next";
  // A copy is changed and then put in place at once, so that the broker never reads a file half written.
  std::error_code failed;
  std::filesystem::copy_file(file, next, std::filesystem::copy_options::overwrite_existing, failed);
  if (failed) {
    return Result::failure(Result::kGeneric, "cannot copy the password file: " + failed.message());
  }
  if (Result added = run({"mosquitto_passwd", "-b", next, user, password}, folder_); !added.ok()) {
    return added;
  }
  if (::rename(next.c_str(), file.c_str()) != 0) {
    return Result::fromErrno("rename", errno);
  }
  if (!running()) {
    return Result::success();
  }
  ::kill(pid_, SIGHUP);
  return waitUntilLoginAccepted(user, password);
}

Result TlsBroker::waitUntilLoginAccepted(const std::string& user, const std::string& password) {
  // The broker reads the file again between two rounds of its loop: until then it refuses the new user.
  PollLoopQueue queue("broker-login-check");
  const auto deadline = SteadyClock::now() + kUserAdmissionDeadline;
  Result outcome = Result::failure(Result::kGeneric, "the broker did not admit the new user in time");
  while (SteadyClock::now() < deadline) {
    if (loginAccepted(queue, port_, caFile_, user, password)) {
      outcome = Result::success();
      break;
    }
    if (waitForExit(kLoginRetryInterval)) {
      outcome = Result::failure(Result::kGeneric, "the broker ended while it read its users again");
      break;
    }
  }
  queue.stop();
  return outcome;
}

bool TlsBroker::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_ || (reaped < 0 && errno == ECHILD)) {
      forgetProcess();
      return true;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left <= 0ms) {
      return false;
    }
    if (pidFd_ >= 0) {
      // Readable once the process has ended.
      pollfd exited{pidFd_, POLLIN, 0};
      ::poll(&exited, 1, static_cast<int>(left.count()));
    } else {
      ::poll(nullptr, 0, static_cast<int>(std::min(left, 10ms).count()));
    }
  }
}

void TlsBroker::forgetProcess() {
  if (pidFd_ >= 0) {
    ::close(pidFd_);
  }
  pidFd_ = -1;
  pid_ = -1;
}

Result TlsBroker::stop(std::chrono::milliseconds grace) {
  if (!running()) {
    return Result::success();
  }
  // The broker's SIGTERM handler clears the flag that keeps its loop running, and the broker sets that flag once,
  // after installing the handler and logging that it runs, right before its loop starts: a SIGTERM that comes in
  // between is forgotten (a loaded machine may hold the broker there for a while). So an unheeded SIGTERM is sent
  // again; once the loop runs, the next one ends it.
  const auto deadline = SteadyClock::now() + grace;
  for (;;) {
    ::kill(pid_, SIGTERM);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (waitForExit(std::clamp(left, 0ms, kTermRepeatInterval))) {
      return Result::success();
    }
    if (SteadyClock::now() >= deadline) {
      break;
    }
  }
  // What the process was doing tells a broker that hung apart from one that never saw the signal.
  const std::string process = "/proc/" + std::to_string(pid_);
  std::string state;
  std::istringstream status(readFile(process + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("State:", 0) == 0 || line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0 ||
        line.rfind("SigBlk:", 0) == 0 || line.rfind("SigCgt:", 0) == 0) {
      state += line + "; ";
    }
  }
  state += "waits in " + readFile(process + "/wchan");
  const std::string log = readFile(folder_ + "/broker.log");
  kill();
  // Said here too: most callers only assert that the stop succeeded.
  const std::string failure =
      "the broker did not end on SIGTERM within the grace and was killed (" + state + "); its log: " + log;
  std::fprintf(stderr, "%s\n", failure.c_str());
  return Result::failure(Result::kGeneric, failure);
}

Result TlsBroker::restart() {
  if (running()) {
    return Result::success();
  }
  return launch();
}

void TlsBroker::kill() {
  if (!running()) {
    return;
  }
  ::kill(pid_, SIGKILL);
  waitForExit(std::chrono::seconds(30));
}

}  // namespace doridoraz
