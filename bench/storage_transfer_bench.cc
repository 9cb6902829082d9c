// Upload and download of one file to and from the local storage service on loopback: the storage client side by
// side with the curl command line moving the same file to and from the same service, in one run. Prints the median
// throughput of each, the ratio client / curl, and the client's peak resident memory growth while it moves the file
// at two sizes (it should not grow with the size).
// Usage: storage_transfer_bench [MiB, default 256] [rounds, default 3]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/process_stats.h"
#include "storage/BLBClient.h"
#include "storage/BLBClientConfiguration.h"
#include "storage/BLBCredentialProvider.h"
#include "storage/BLBUtil.h"
#include "testing/local_storage_service.h"

extern char** environ;

namespace {

using doridoraz::BLBClient;
using Clock = std::chrono::steady_clock;

constexpr const char* kBucket = "bench";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool writeFile(const std::string& path, size_t mebibytes) {
  std::ofstream file(path, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  uint32_t state = 1;
  for (size_t i = 0; i < mebibytes && file; ++i) {
    for (char& byte : chunk) {
      state = state * 1103515245u + 12345u;
      byte = static_cast<char>(state >> 24);
    }
    file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  return static_cast<bool>(file);
}

// Runs the command (no shell, its output to /dev/null) and waits for it; true when it exits with 0.
bool run(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& part : command) {
    argv.push_back(const_cast<char*>(part.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Peak growth of the resident memory while work runs, sampled by work's progress reports.
class MemoryWatch {
 public:
  MemoryWatch() : base_(resident()), peak_(base_) {}
  void sample() {
    const uint64_t now = resident();
    uint64_t seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
  }
  double growthMiB() const { return static_cast<double>(peak_.load() - base_) / (1 << 20); }

 private:
  static uint64_t resident() {
    doridoraz::Expected<uint64_t> bytes = doridoraz::readResidentMemoryBytes();
    return bytes.ok() ? *bytes : 0;
  }
  const uint64_t base_;
  std::atomic<uint64_t> peak_;
};

struct Transfer {
  bool ok = false;
  double seconds = 0;
};

Transfer clientUpload(BLBClient& client, const std::string& path, const std::string& key, MemoryWatch* watch) {
  doridoraz::BLBPutObjectRequest request;
  request.bucketName = kBucket;
  request.objectKey = key;
  request.uploadingFileURL = "file://" + path;
  if (watch != nullptr) {
    request.uploadProgress = [watch](int64_t, int64_t, int64_t) { watch->sample(); };
  }
  const auto start = Clock::now();
  auto task = client.putObject(request);
  task.waitUntilFinished();
  return Transfer{task.isSucceeded(), secondsSince(start)};
}

Transfer clientDownload(BLBClient& client, const std::string& key, const std::string& path, MemoryWatch* watch) {
  doridoraz::BLBGetObjectRequest request;
  request.bucketName = kBucket;
  request.objectKey = key;
  request.downloadToFileURL = "file://" + path;
  if (watch != nullptr) {
    request.downloadProgress = [watch](int64_t, int64_t, int64_t) { watch->sample(); };
  }
  const auto start = Clock::now();
  auto task = client.getObject(request);
  task.waitUntilFinished();
  return Transfer{task.isSucceeded(), secondsSince(start)};
}

Transfer curlTransfer(const std::vector<std::string>& command) {
  const auto start = Clock::now();
  const bool ok = run(command);
  return Transfer{ok, secondsSince(start)};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const size_t smallMebibytes = std::max<size_t>(mebibytes / 4, 1);
  if (!run({"curl", "--version"})) {
    std::fprintf(stderr, "the curl command is missing\n");
    return 1;
  }
  doridoraz::BLBUtilSettings settings = doridoraz::BLBUtil::settings();
  settings.publicDomainSuffix = ".blb.localhost";
  doridoraz::BLBUtil::setSettings(settings);
  doridoraz::LocalStorageServiceOptions options;
  auto started = doridoraz::LocalStorageService::start(options);
  if (!started.ok()) {
    std::fprintf(stderr, "the local storage service did not start: %s\n", started.result().message().c_str());
    return 1;
  }
  auto& service = **started;
  // Open to anyone, so that curl needs no signature; the client signs all the same.
  if (!service.createBucket(kBucket, "public-read-write").ok()) {
    return 1;
  }
  std::string folder = "/tmp/storage-bench-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    return 1;
  }
  const std::string big = folder + "/big.bin";
  const std::string small = folder + "/small.bin";
  if (!writeFile(big, mebibytes) || !writeFile(small, smallMebibytes)) {
    std::fprintf(stderr, "the test files could not be written\n");
    return 1;
  }
  auto provider =
      std::make_shared<doridoraz::BLBPlainTextAKSKPairCredentialProvider>("LocalAccessKeyId", "LocalAccessKeySecret");
  auto configuration = std::make_shared<doridoraz::BLBClientConfiguration>();
  configuration->setIsHttpdnsEnable(false);  // the service is on this machine: no address to look up
  BLBClient client(service.endpoint(), provider, configuration);
  const std::string base = "http://" + std::string(kBucket) + ".store.blb.localhost:" + std::to_string(service.port());
  const std::vector<std::string> curl = {"curl", "-sS", "-f", "--noproxy", "*"};

  std::vector<double> clientUp, curlUp, clientDown, curlDown;
  for (int round = 0; round < rounds; ++round) {
    // Alternate who goes first, so that neither always meets a warm or a cold page cache.
    const bool clientFirst = round % 2 == 0;
    std::vector<std::function<bool()>> steps = {
        [&] {
          Transfer t = clientUpload(client, big, "client.bin", nullptr);
          clientUp.push_back(t.seconds);
          return t.ok;
        },
        [&] {
          std::vector<std::string> command = curl;
          command.insert(command.end(), {"-o", "/dev/null", "-T", big, base + "/curl.bin"});
          Transfer t = curlTransfer(command);
          curlUp.push_back(t.seconds);
          return t.ok;
        }};
    if (!clientFirst) {
      std::swap(steps[0], steps[1]);
    }
    std::vector<std::function<bool()>> downloads = {
        [&] {
          Transfer t = clientDownload(client, "client.bin", folder + "/client.out", nullptr);
          clientDown.push_back(t.seconds);
          return t.ok;
        },
        [&] {
          std::vector<std::string> command = curl;
          command.insert(command.end(), {"-o", folder + "/curl.out", base + "/curl.bin"});
          Transfer t = curlTransfer(command);
          curlDown.push_back(t.seconds);
          return t.ok;
        }};
    if (!clientFirst) {
      std::swap(downloads[0], downloads[1]);
    }
    steps.insert(steps.end(), downloads.begin(), downloads.end());
    for (auto& step : steps) {
      if (!step()) {
        std::fprintf(stderr, "a transfer failed in round %d\n", round + 1);
        return 1;
      }
    }
  }

  const double mib = static_cast<double>(mebibytes);
  const double up = mib / median(clientUp);
  const double upCurl = mib / median(curlUp);
  const double down = mib / median(clientDown);
  const double downCurl = mib / median(curlDown);
  std::printf("%zu MiB file, %d rounds, median throughput on loopback (MiB/s):\n", mebibytes, rounds);
  std::printf("  upload    client %8.1f   curl %8.1f   client/curl %.2f\n", up, upCurl, up / upCurl);
  std::printf("  download  client %8.1f   curl %8.1f   client/curl %.2f\n", down, downCurl, down / downCurl);

  // Memory: one upload and one download at each size, each watched from its own progress reports.
  for (const auto& [path, size] : {std::make_pair(small, smallMebibytes), std::make_pair(big, mebibytes)}) {
    MemoryWatch upload;
    const bool uploaded = clientUpload(client, path, "memory.bin", &upload).ok;
    MemoryWatch download;
    const bool downloaded = clientDownload(client, "memory.bin", folder + "/memory.out", &download).ok;
    if (!uploaded || !downloaded) {
      return 1;
    }
    std::printf("  peak resident growth, %4zu MiB: upload %6.1f MiB, download %6.1f MiB\n", size, upload.growthMiB(),
                download.growthMiB());
  }
  for (const char* name : {"/big.bin", "/small.bin", "/client.out", "/curl.out", "/memory.out"}) {
    std::remove((folder + name).c_str());
  }
  rmdir(folder.c_str());
  return 0;
}
