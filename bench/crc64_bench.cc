// CRC-64 throughput on a 64 MiB buffer: the storage client's ezo_crc64 (and its two ways of computing) side by side
// with liblzma's lzma_crc64, which computes the same CRC. Refuses to run when the values differ.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <cstdio>
#include <random>
#include <vector>

#include "storage/crc64ecma.h"

namespace {

// 64 << 20 is 67108864 bytes, a multiple of 8, so the word loop in buffer() fills every byte.
constexpr size_t kBufferSize = size_t{64} << 20;

const std::vector<uint8_t>& buffer() {
  // Built once on first use from a fixed seed, so every run and every benchmark hashes the same
  // bytes.
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kBufferSize);
    std::mt19937_64 random(42);
    for (size_t i = 0; i + 8 <= b.size(); i += 8) {
      uint64_t word = random();
      for (int k = 0; k < 8; ++k) {
        // Each 64-bit word is stored low byte first.
        b[i + k] = static_cast<uint8_t>(word >> (8 * k));
      }
    }
    return b;
  }();
  return bytes;
}

template <typename F>
void runCrc(benchmark::State& state, F crc64) {
  const auto& data = buffer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc64(data.data(), data.size()));
  }
  // Reporting the bytes handled in each run lets the library print throughput beside the time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_ezo_crc64(benchmark::State& state) {
  runCrc(state, [](const uint8_t* p, size_t n) { return ezo_crc64(0, p, n); });
}
void BM_lzma_crc64(benchmark::State& state) {
  // lzma_crc64 takes the running CRC last, while ezo_crc64 takes it first; both start from 0.
  runCrc(state, [](const uint8_t* p, size_t n) { return lzma_crc64(p, n, 0); });
}
void BM_crc64_slicing_by_8(benchmark::State& state) {
  runCrc(state, [](const uint8_t* p, size_t n) { return doridoraz::crc64SlicingBy8(0, p, n); });
}
void BM_crc64_carryless(benchmark::State& state) {
  if (!doridoraz::crc64CarrylessAvailable()) {
    // Only this benchmark is reported as failed; the others still run.
    state.SkipWithError("no carry-less multiplication on this processor");
    return;
  }
  runCrc(state, [](const uint8_t* p, size_t n) { return doridoraz::crc64Carryless(0, p, n); });
}

BENCHMARK(BM_ezo_crc64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lzma_crc64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crc64_slicing_by_8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crc64_carryless)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto& data = buffer();
  // This check, and the building of the buffer, happen before the benchmark library starts, so a
  // mismatch exits with 1 before anything is timed.
  const uint64_t ours = ezo_crc64(0, data.data(), data.size());
  const uint64_t theirs = lzma_crc64(data.data(), data.size(), 0);
  std::printf("CRC-64 of the 64 MiB buffer: ezo_crc64 %016llx, lzma_crc64 %016llx\n",
              static_cast<unsigned long long>(ours), static_cast<unsigned long long>(theirs));
  if (ours != theirs) {
    std::fprintf(stderr, "the two CRC-64 values differ\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
