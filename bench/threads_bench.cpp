// threads_bench.cpp - compressing on one thread against several, in memory, wall time and
// CPU time, tools alternating in every round; and a model that predicts the speedup of
// more threads from the work of each match tree.
//
//   build/release/bin/threads_bench [--threads N] [--rounds R] [--model] [FILE...]
//
// Without files it takes the six files of the corpus the README's figures use. For every
// round and file it compresses with 1 thread, then with N (2 by default), and checks that
// both give the same bytes; it prints the medians per file, the six files together, and
// every file that N threads compressed more than 3% slower than one.
//
// --model runs each file twice more with two workers splitting every block: once plain, for
// its wall time, and once with every tree operation timed, for each tree's share of the
// work. A worker's time is the scan of its blocks plus the work of its trees; more workers
// share the trees as the encoder shares them (largest first to the least loaded), and the
// calling thread's parse bounds them all. The model is calibrated on the plain two-worker
// run, so that it predicts that run exactly, and then predicts 4, 8, 16 and 64 threads; the
// encoder codes a block alone where splitting is slower, so no file is predicted below 1x.
// The measured two-thread speedup of the encoder's own choice stands beside the prediction.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lzss/lzss.h"
#include "lzss/parallel_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

double wall_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Timing {
  double wall = 0;
  double cpu = 0;
};

// Compresses `input` as `compress` does, and returns the time it took.
template <class Compress>
Timing timed(Compress&& compress, Bytes& file) {
  const double wall = wall_now();
  const double cpu = cpu_now();
  file = compress();
  return {wall_now() - wall, cpu_now() - cpu};
}

Bytes compress_split(const Bytes& input, unsigned workers, lzss::ParallelReport* report) {
  static lzss::Encoder tables;  // 81 KB: kept off the stack
  lzss::ParallelEncoder encoder(tables, workers, lzss::ParallelEncoder::Schedule::kAlwaysSplit);
  Bytes file;
  file.reserve(input.size() + input.size() / 8 + 64);
  lzss::MemorySource source(input);
  lzss::VectorSink sink(file);
  lzss::compress(encoder, source, sink, report);
  return file;
}

struct FileResult {
  std::string name;
  std::size_t size = 0;
  std::vector<double> wall1, walln, cpu1, cpun;
  bool same = true;
};

// The longest time of any of `workers` workers, sharing the trees of `work` as the encoder
// does, each also scanning every position for `scan` seconds.
double makespan(const std::array<double, 256>& work, unsigned workers, double scan) {
  std::array<double, 256> sorted = work;
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  std::vector<double> load(workers, scan);
  for (const double w : sorted) *std::min_element(load.begin(), load.end()) += w;
  return *std::max_element(load.begin(), load.end());
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 2;
  int rounds = 5;
  bool model = false;
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--model") == 0) {
      model = true;
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "usage: threads_bench [--threads N] [--rounds R] [--model] [FILE...]\n");
      return 2;
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  if (paths.empty()) {
    const std::filesystem::path corpus = LZSS_CORPUS_DIR;
    for (const char* name : {"silesia/dickens", "silesia/xml", "silesia/x-ray", "silesia/osdb",
                             "large/E.coli", "canterbury/kennedy.xls"}) {
      paths.push_back(corpus / name);
    }
  }
  std::vector<Bytes> inputs;
  std::vector<FileResult> results;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "threads_bench: cannot read %s\n", path.string().c_str());
      return 1;
    }
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    FileResult result;
    result.name = path.parent_path().filename().string() + "/" + path.filename().string();
    result.size = inputs.back().size();
    results.push_back(result);
  }

  std::printf(
      "1 thread against %u, %d alternating rounds, medians; CPU is user + system of the "
      "process\n\n",
      threads, rounds);
  std::vector<double> total1(static_cast<std::size_t>(rounds)), totaln(total1);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t f = 0; f < inputs.size(); ++f) {
      Bytes one, many;
      const Timing a = timed([&] { return lzss::compress(inputs[f]); }, one);
      const Timing b = timed(
          [&] { return lzss::compress(inputs[f], lzss::CompressOptions{.threads = threads}); },
          many);
      FileResult& r = results[f];
      r.wall1.push_back(a.wall);
      r.walln.push_back(b.wall);
      r.cpu1.push_back(a.cpu);
      r.cpun.push_back(b.cpu);
      r.same = r.same && one == many;
      total1[static_cast<std::size_t>(round)] += a.wall;
      totaln[static_cast<std::size_t>(round)] += b.wall;
    }
  }
  std::printf(
      "| file | size | 1 thread s | %u threads s | speedup | CPU 1 s | CPU %u s | bytes |\n",
      threads, threads);
  std::printf("|---|---:|---:|---:|---:|---:|---:|---|\n");
  double sum1 = 0, sumn = 0, sumc1 = 0, sumcn = 0;
  bool all_same = true;
  std::vector<std::string> slower;
  for (const FileResult& r : results) {
    const double w1 = median(r.wall1), wn = median(r.walln);
    const double c1 = median(r.cpu1), cn = median(r.cpun);
    sum1 += w1, sumn += wn, sumc1 += c1, sumcn += cn;
    all_same = all_same && r.same;
    std::printf("| %s | %zu | %.3f | %.3f | %.2fx | %.3f | %.3f | %s |\n", r.name.c_str(), r.size,
                w1, wn, w1 / wn, c1, cn, r.same ? "same" : "DIFFERENT");
    if (wn > w1 * 1.03) slower.push_back(r.name);
  }
  std::printf("| all together | | %.3f | %.3f | %.2fx | %.3f | %.3f | %s |\n\n", sum1, sumn,
              sum1 / sumn, sumc1, sumcn, all_same ? "same" : "DIFFERENT");
  std::printf("All files together, median of the rounds' totals: %.3f s against %.3f s, %.2fx\n",
              median(total1), median(totaln), median(total1) / median(totaln));
  std::printf("Files more than 3%% slower on %u threads: ", threads);
  if (slower.empty()) std::printf("none");
  for (const std::string& name : slower) std::printf("%s ", name.c_str());
  std::printf("\n");

  if (model) {
    const unsigned counts[] = {2, 4, 8, 16, 64};
    std::printf(
        "\nModel: predicted speedup over one thread, from each tree's work with two "
        "workers\n\n| file |");
    for (const unsigned w : counts) std::printf(" %u |", w);
    std::printf(" measured 2 |\n|---|");
    for (std::size_t i = 0; i <= std::size(counts); ++i) std::printf("---:|");
    std::printf("\n");
    std::vector<double> single_total(std::size(counts), 0), predicted_total(std::size(counts), 0);
    for (std::size_t f = 0; f < inputs.size(); ++f) {
      const Bytes& input = inputs[f];
      // The plain two-worker run, alternating with the one-thread run for the calibration.
      std::vector<double> split_walls, single_walls;
      for (int round = 0; round < std::max(3, rounds / 2); ++round) {
        Bytes file;
        single_walls.push_back(timed([&] { return lzss::compress(input); }, file).wall);
        split_walls.push_back(timed([&] { return compress_split(input, 2, nullptr); }, file).wall);
      }
      const double single = median(single_walls);
      const double split2 = median(split_walls);
      lzss::ParallelReport report;
      report.time_trees = true;
      compress_split(input, 2, &report);
      std::array<double, 256> work{};
      for (int c = 0; c < 256; ++c) work[static_cast<std::size_t>(c)] = report.tree_seconds[c];
      // Each of the two workers scanned every position once.
      const double scan = report.scan_seconds / 2;
      const double parse = report.parse_seconds;
      // The calibration: the plain run's wall time over what the timed run's work gives for
      // two workers; it takes in the timing's own cost, the waits and the shared machine.
      const double efficiency = split2 / std::max(makespan(work, 2, scan), parse);
      const FileResult& r = results[f];
      std::printf("| %s |", r.name.c_str());
      for (std::size_t i = 0; i < std::size(counts); ++i) {
        const double predicted = std::max(makespan(work, counts[i], scan), parse) * efficiency;
        // Where splitting is slower, the encoder codes alone.
        const double wall = std::min(single, predicted);
        single_total[i] += single;
        predicted_total[i] += wall;
        std::printf(" %.2fx |", single / wall);
      }
      std::printf(" %.2fx |\n", median(r.wall1) / median(r.walln));
    }
    std::printf("| all together |");
    for (std::size_t i = 0; i < std::size(counts); ++i) {
      std::printf(" %.2fx |", single_total[i] / predicted_total[i]);
    }
    std::printf(" %.2fx |\n", sum1 / sumn);
  }
  return all_same ? 0 : 1;
}
