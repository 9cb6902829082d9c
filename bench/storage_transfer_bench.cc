// Upload and download of one file to and from the local storage service on loopback: the storage client side by
// side with the curl command line moving the same file to and from the same service, in one run. Prints the median
// throughput of each, the ratio client / curl, and the client's peak resident memory growth while it moves the file
// at two sizes (it should not grow with the size). Then the same file as a multipart upload in 4 MiB parts, by the
// client (parallel and sequential) and by curl sending the same parts (5 at once, and one after another), with the
// client's peak resident growth; and a resumable upload that fails at half its parts, whose second run sends only
// the missing half.
// Usage: storage_transfer_bench [MiB, default 256] [rounds, default 3]
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/data_root.h"
#include "platform/digest.h"
#include "platform/hex.h"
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

// Runs the command with its output into outputPath; true when it exits with 0.
bool runInto(const std::vector<std::string>& command, const std::string& outputPath) {
  std::vector<std::string> withOutput = command;
  withOutput.insert(withOutput.begin() + 1, {"-o", outputPath});
  return run(withOutput);
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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

constexpr uint64_t kPartBytes = 4 << 20;

using Upload = doridoraz::AsyncTask<std::shared_ptr<doridoraz::BLBResumableUploadResult>> (BLBClient::*)(
    std::shared_ptr<doridoraz::BLBMultipartUploadRequest>);

Transfer clientMultipart(BLBClient& client, Upload road, const std::string& path, const std::string& key,
                         const std::string& records, MemoryWatch* watch) {
  auto request = std::make_shared<doridoraz::BLBResumableUploadRequest>();
  request->bucketName = kBucket;
  request->objectKey = key;
  request->uploadingFileURL = path;
  request->partSize = kPartBytes;
  request->recordDirectoryPath = records;
  if (watch != nullptr) {
    request->uploadProgress = [watch](int64_t, int64_t, int64_t) { watch->sample(); };
  }
  const auto start = Clock::now();
  auto task = (client.*road)(request);
  task.waitUntilFinished();
  return Transfer{task.isSucceeded(), secondsSince(start)};
}

// The parts of path as files of their own, with their ETags: made before the clock runs, so that curl is timed on
// the transfers only.
struct CurlParts {
  std::vector<std::string> files;
  std::string completeBody;
};

CurlParts splitIntoParts(const std::string& path, const std::string& folder) {
  CurlParts parts;
  std::ifstream in(path, std::ios::binary);
  std::string chunk(kPartBytes, '\0');
  parts.completeBody = "<CompleteMultipartUpload>";
  for (int number = 1; in; ++number) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) {
      break;
    }
    const std::string file = folder + "/part" + std::to_string(number);
    std::ofstream(file, std::ios::binary).write(chunk.data(), static_cast<std::streamsize>(got));
    parts.files.push_back(file);
    const std::string eTag = doridoraz::hexUpper(*doridoraz::md5(std::string_view(chunk.data(), got)));
    parts.completeBody += "<Part><PartNumber>" + std::to_string(number) + "</PartNumber><ETag>\"" + eTag +
                          "\"</ETag></Part>";
  }
  parts.completeBody += "</CompleteMultipartUpload>";
  std::ofstream(folder + "/complete.xml", std::ios::binary) << parts.completeBody;
  return parts;
}

// The same multipart upload with the curl command line: start, the parts (5 at once or one after another), complete.
Transfer curlMultipart(const std::vector<std::string>& curl, const std::string& url, const CurlParts& parts,
                       const std::string& folder, bool parallel) {
  const auto start = Clock::now();
  std::vector<std::string> init = curl;
  init.insert(init.end(), {"-X", "POST", url + "?uploads"});
  if (!runInto(init, folder + "/init.xml")) {
    return {};
  }
  const std::string answer = fileText(folder + "/init.xml");
  const size_t open = answer.find("<UploadId>");
  const size_t close = answer.find("</UploadId>");
  if (open == std::string::npos || close == std::string::npos) {
    return {};
  }
  const std::string uploadId = answer.substr(open + 10, close - open - 10);
  std::vector<std::string> send = curl;
  if (parallel) {
    send.insert(send.end(), {"--parallel", "--parallel-max", "5", "--no-progress-meter"});
  }
  for (size_t i = 0; i < parts.files.size(); ++i) {
    send.insert(send.end(), {"-o", "/dev/null", "-T", parts.files[i],
                             url + "?partNumber=" + std::to_string(i + 1) + "&uploadId=" + uploadId});
  }
  if (!run(send)) {
    return {};
  }
  std::vector<std::string> complete = curl;
  complete.insert(complete.end(), {"-o", "/dev/null", "-X", "POST", "--data-binary", "@" + folder + "/complete.xml",
                                   url + "?uploadId=" + uploadId});
  return Transfer{run(complete), secondsSince(start)};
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
  std::string dataFolder = "/tmp/storage-bench-data-XXXXXX";
  if (mkdtemp(dataFolder.data()) == nullptr) {
    return 1;
  }
  doridoraz::setDataRoot(dataFolder);  // where the part infos of the multipart uploads go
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

  // Multipart: the client's roads beside curl sending the same parts.
  const std::string records = folder + "/records";
  mkdir(records.c_str(), 0700);
  const CurlParts parts = splitIntoParts(big, folder);
  std::vector<double> clientParallel, clientSequential, curlParallel, curlSequential;
  for (int round = 0; round < rounds; ++round) {
    const Transfer a = clientMultipart(client, &BLBClient::multipartUpload, big, "mp.bin", records, nullptr);
    const Transfer b = curlMultipart(curl, base + "/mp-curl.bin", parts, folder, true);
    const Transfer c = clientMultipart(client, &BLBClient::sequentialMultipartUpload, big, "seq.bin", records, nullptr);
    const Transfer d = curlMultipart(curl, base + "/seq-curl.bin", parts, folder, false);
    if (!a.ok || !b.ok || !c.ok || !d.ok) {
      std::fprintf(stderr, "a multipart upload failed in round %d\n", round + 1);
      return 1;
    }
    clientParallel.push_back(a.seconds);
    curlParallel.push_back(b.seconds);
    clientSequential.push_back(c.seconds);
    curlSequential.push_back(d.seconds);
  }
  const double parallel = mib / median(clientParallel);
  const double parallelCurl = mib / median(curlParallel);
  const double sequential = mib / median(clientSequential);
  const double sequentialCurl = mib / median(curlSequential);
  std::printf("  multipart, %zu parts of 4 MiB:\n", parts.files.size());
  std::printf("  parallel  client %8.1f   curl %8.1f   client/curl %.2f\n", parallel, parallelCurl,
              parallel / parallelCurl);
  std::printf("  in order  client %8.1f   curl %8.1f   client/curl %.2f\n", sequential, sequentialCurl,
              sequential / sequentialCurl);
  MemoryWatch multipartMemory;
  if (!clientMultipart(client, &BLBClient::multipartUpload, big, "mp-memory.bin", records, &multipartMemory).ok) {
    return 1;
  }
  std::printf("  peak resident growth, %4zu MiB multipart upload: %6.1f MiB\n", mebibytes,
              multipartMemory.growthMiB());

  // Resume: the service refuses the part in the middle once; the second run sends only what the first did not.
  doridoraz::LocalStorageFault refuse;
  refuse.kind = doridoraz::LocalStorageFault::Kind::kAnswer;
  refuse.status = 400;
  refuse.code = "InvalidArgument";
  refuse.whenMethod = "PUT";
  refuse.whenQuery = {{"partNumber", std::to_string(parts.files.size() / 2 + 1)}};
  refuse.times = 1;
  service.addFault(refuse);
  auto countParts = [&service] {
    size_t count = 0;
    for (const auto& request : service.requests()) {
      count += request.method == "PUT" && request.query.count("partNumber") != 0 && request.status == 200 ? 1 : 0;
    }
    return count;
  };
  auto resumable = [&](doridoraz::BLBResumableUploadRequest& request) {
    request.bucketName = kBucket;
    request.objectKey = "resumed.bin";
    request.uploadingFileURL = big;
    request.partSize = kPartBytes;
    request.recordDirectoryPath = records;
    request.deleteUploadIdOnCancelling = false;
  };
  // One part at a time, so that the parts after the refused one are not sent in the first run.
  auto first = std::make_shared<doridoraz::BLBResumableUploadRequest>();
  resumable(*first);
  const size_t before = countParts();
  auto failed = client.sequentialMultipartUpload(first);
  failed.waitUntilFinished();
  const size_t sentFirst = countParts() - before;
  auto second = std::make_shared<doridoraz::BLBResumableUploadRequest>();
  resumable(*second);
  const auto resumeStart = Clock::now();
  auto resumed = client.sequentialMultipartUpload(second);
  resumed.waitUntilFinished();
  const double resumeSeconds = secondsSince(resumeStart);
  if (failed.isSucceeded() || !resumed.isSucceeded()) {
    std::fprintf(stderr, "the resumed upload did not go as planned\n");
    return 1;
  }
  std::printf("  resume after a failure at half: first run %zu parts, second run %zu of %zu parts in %.2f s\n",
              sentFirst, countParts() - before - sentFirst, parts.files.size(), resumeSeconds);

  for (size_t i = 0; i < parts.files.size(); ++i) {
    std::remove(parts.files[i].c_str());
  }
  for (const char* name : {"/big.bin", "/small.bin", "/client.out", "/curl.out", "/memory.out", "/init.xml",
                           "/complete.xml"}) {
    std::remove((folder + name).c_str());
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::remove_all(dataFolder, ignored);
  return 0;
}
