// Journal benchmark: the cost of journal_log on the caller's thread while the writer is busy,
// and the entries per second that the writer's passes sustain on real files.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/journal.hpp"
#include "core/journal_file.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Takes the samples by value, so sorting leaves the caller's vector in call order for the next
// percentile. The rank is cut down to a whole index: with 200000 samples and p = 0.99, 0.99 *
// 199999 = 197999.01 reads element 197999.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

fs::path make_dir(const fs::path& base) {
  // mkdtemp overwrites the X's in place, so `pattern` has to be a writable string and holds the
  // real path afterwards.
  std::string pattern = (base / "zarnik-journal-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const int calls = argc > 2 ? std::atoi(argv[2]) : 200000;
  const std::vector<std::string> messages = {
      "vpn_operation outcome=ok connected=true elapsed_ms=812",
      "account_fetch outcome=ok elapsed_ms=143",
      "profiles_fetch outcome=ok elapsed_ms=220 profiles=12",
      "clock_sample server_utc_ms=1766119500123 client_utc_ms=1766119500001 offset_ms=122 "
      "uncertainty_ms=1090",
      "support_send outcome=confirmed elapsed_ms=95",
  };

  // 1. Caller cost: every call gives the writer work, so it is busy throughout.
  const fs::path dir1 = make_dir(base);
  {
    auto store = zarnik::JournalStore::open(dir1);
    std::vector<double> ns;
    // Reserved up front so that no push_back reallocates between two timed calls.
    ns.reserve(static_cast<std::size_t>(calls));
    // These 2000 calls are not timed, which keeps first-use costs out of the samples.
    for (int i = 0; i < 2000; ++i) store->log("app", "info", messages[i % messages.size()]);
    for (int i = 0; i < calls; ++i) {
      // The two clock reads enclose only the log call; storing the sample falls outside them.
      const auto t0 = Clock::now();
      store->log("tunnel", "info", messages[static_cast<std::size_t>(i) % messages.size()]);
      const auto t1 = Clock::now();
      ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    // Runs after the last sample, so waiting for the writer adds nothing to the caller's cost.
    store->flush(std::chrono::milliseconds(2000));
    std::printf("journal_log caller cost (writer busy, %d calls): median %.0f ns, p90 %.0f ns, "
                "p99 %.0f ns, p99.9 %.0f ns\n",
                calls, percentile(ns, 0.5), percentile(ns, 0.9), percentile(ns, 0.99),
                percentile(ns, 0.999));
  }

  // 2. Writer throughput: full rings of 512 entries written pass by pass, rotation included.
  const fs::path dir2 = make_dir(base);
  {
    // Here main calls the writer pass itself, on this thread, with `state` naming the directory,
    // so that each pass can be timed from start to end.
    auto store = zarnik::JournalStore::open(std::nullopt);
    zarnik::JournalWriterState state{dir2 / "Logs", 0, 0};
    // 200000 calls give 390 rounds; fewer than 512 still give one, so the division by `seconds`
    // below has a measured pass behind it.
    const int rounds = std::max(1, calls / 512);
    double seconds = 0;
    double longest_hold_us = 0;
    std::uint64_t written = 0;
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t i = 0; i < zarnik::kJournalCapacity; ++i)
        store->log("app", "info", messages[i % messages.size()]);
      // The pass's only locked step is the copy of the unwritten entries; time it alone too.
      const auto h0 = Clock::now();
      (void)store->take_unwritten(state.written_mark, state.seen_clear_count);
      longest_hold_us = std::max(
          longest_hold_us, std::chrono::duration<double, std::micro>(Clock::now() - h0).count());
      const auto t0 = Clock::now();
      // A failed pass ends the run with status 1, before a throughput could be printed from a
      // partial count.
      if (!zarnik::journal_writer_pass(*store, state)) {
        std::fprintf(stderr, "writer pass failed in %s\n", dir2.c_str());
        return 1;
      }
      seconds += std::chrono::duration<double>(Clock::now() - t0).count();
      written += zarnik::kJournalCapacity;
    }
    std::printf("writer throughput (%llu entries, %s): %.0f entries/s\n",
                static_cast<unsigned long long>(written), base.c_str(),
                static_cast<double>(written) / seconds);
    std::printf("writer's longest hold of the journal lock (copy of 512 entries): %.1f us\n",
                longest_hold_us);
  }
  // Both stores went out of scope with their blocks before their directories are removed. With
  // `ec` passed, a failed removal does not throw, and the benchmark still returns 0.
  std::error_code ec;
  fs::remove_all(dir1, ec);
  fs::remove_all(dir2, ec);
  return 0;
}
