// A child saving account.json and settings.json through the real storage code is killed with
// SIGKILL at random moments. After each kill both files parse and hold the save in progress or
// the one before it, and the next start removes the temporary files the kill left.
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "core/lifecycle.hpp"
#include "core/storage.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zarnik {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

// Version `k` of each record; sizes vary so that kills land inside writes of different lengths.
Settings settings_version(std::uint64_t k) {
  Settings s;
  s.theme = static_cast<int>(k % 3);
  s.selected_profile = "v" + std::to_string(k);
  s.app_routing.mode = RoutingMode::Exclude;
  for (std::uint64_t i = 0; i < k % 40; ++i)
    s.app_routing.excluded.push_back({"App " + std::to_string(i), "/usr/bin/app" + std::to_string(i)});
  return s;
}

Secrets secrets_version(std::uint64_t k) {
  Secrets s;
  s.session = "s" + std::to_string(k);
  s.hwid = "0123456789abcdef0123456789abcdef";
  ProfileCache cache;
  cache.uri = "https://sub.zarnik.net/s/" + std::to_string(k);
  cache.fetched_at_ms = k;
  std::vector<Profile> profiles;
  for (std::uint64_t i = 0; i < 1 + k % 24; ++i)
    profiles.push_back({"Profile " + std::to_string(i), "de", std::string(3000, static_cast<char>('a' + i % 26)), false, false});
  cache.profiles = make_profile_list(std::move(profiles));
  s.profile_cache = cache;
  return s;
}

// The save each file's writer started last; shared with the child.
struct Progress {
  std::atomic<std::uint64_t> account{0};
  std::atomic<std::uint64_t> settings{0};
};

[[noreturn]] void save_forever(const fs::path& dir, Progress* p, std::uint64_t from) {
  for (std::uint64_t k = from;; ++k) {
    p->account.store(k);
    if (account_save(dir / kAccountFile, secrets_version(k))) ::_exit(3);
    p->settings.store(k);
    if (settings_save(dir / kSettingsFile, settings_version(k))) ::_exit(3);
  }
}

std::size_t count_temporaries(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".zarnik-")) ++n;
  return n;
}

// The version the file holds: the save in progress (`started`, when this round's child began
// one) or the last whole save before it (`started - 1`, or `before` from earlier rounds); -1
// for anything else.
template <class Text>
long long held_version(const std::string& bytes, std::uint64_t started, std::uint64_t first, std::uint64_t before,
                       Text text) {
  if (started >= first && bytes == text(started)) return static_cast<long long>(started);
  const std::uint64_t old = started > first ? started - 1 : before;
  if (bytes == text(old)) return static_cast<long long>(old);
  return -1;
}

int rounds_wanted() {
  const char* v = std::getenv("ZARNIK_SAVE_FAULT_ROUNDS");
  return v ? std::atoi(v) : 1000;
}

TEST(StorageSaveFaults, KilledSavesLeaveOldOrNewAndNoTemporaries) {
  TempDir home;
  test::ScopedEnv env("XDG_DATA_HOME", home.path().c_str());
  const fs::path dir = home.path() / "zarnik-vpn";
  ASSERT_FALSE(prepare_storage_dir(dir));
  ASSERT_FALSE(account_save(dir / kAccountFile, secrets_version(0)));
  ASSERT_FALSE(settings_save(dir / kSettingsFile, settings_version(0)));

  auto* progress = static_cast<Progress*>(
      ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(progress, MAP_FAILED);
  new (progress) Progress{};

  std::mt19937 rng(20261219);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  const int rounds = rounds_wanted();
  std::uint64_t held_account = 0, held_settings = 0;
  std::uint64_t next = 1, account_new = 0, settings_new = 0, with_temporaries = 0, temporaries = 0;
  for (int round = 0; round < rounds; ++round) {
    progress->account.store(next - 1);  // below `next`: no save started yet
    progress->settings.store(next - 1);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_forever(dir, progress, next);
    // Killed at a random moment once it saves: that moment is what the rounds vary.
    const bool saving = test::wait_until([&] { return progress->account.load() >= next; });
    if (saving) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(saving) << "round " << round << ": the child never began to save";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed on its own, status " << status;

    const std::uint64_t a = progress->account.load(), s = progress->settings.load();
    const long long held_a = held_version(read_file(dir / kAccountFile), a, next, held_account, [](std::uint64_t k) {
      return secrets_text(secrets_version(k));
    });
    const long long held_s = held_version(read_file(dir / kSettingsFile), s, next, held_settings, [](std::uint64_t k) {
      return settings_text(settings_version(k));
    });
    ASSERT_GE(held_a, 0) << "round " << round << ": account.json holds neither save " << a << " nor the one before";
    ASSERT_GE(held_s, 0) << "round " << round << ": settings.json holds neither save " << s << " nor the one before";
    if (static_cast<std::uint64_t>(held_a) == a && a >= next) ++account_new;
    if (static_cast<std::uint64_t>(held_s) == s && s >= next) ++settings_new;
    held_account = static_cast<std::uint64_t>(held_a);
    held_settings = static_cast<std::uint64_t>(held_s);
    if (const auto t = count_temporaries(dir)) {
      ++with_temporaries;
      temporaries += t;
    }

    // The next start: both files load through the real start-up path, and no temporary is left.
    auto loaded = open_storage();
    ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error().reason;
    EXPECT_EQ(loaded->settings, settings_version(static_cast<std::uint64_t>(held_s)));
    EXPECT_EQ(secrets_text(loaded->secrets), secrets_text(secrets_version(static_cast<std::uint64_t>(held_a))));
    ASSERT_EQ(count_temporaries(dir), 0u) << "round " << round;
    next = std::max(a, s) + 1;
  }
  ::munmap(progress, sizeof(Progress));
  std::printf("save faults: %d rounds, %llu saves started, account.json new after kill %llu, settings.json new "
              "after kill %llu, rounds with temporaries left %llu (%llu files), all removed at the next start\n",
              rounds, static_cast<unsigned long long>(next - 1), static_cast<unsigned long long>(account_new),
              static_cast<unsigned long long>(settings_new), static_cast<unsigned long long>(with_temporaries),
              static_cast<unsigned long long>(temporaries));
  EXPECT_GT(with_temporaries, 0u) << "no kill landed inside a save; the rounds proved nothing";
}

// Start-up removes only what a save makes: the exact temporary name, never other files.
TEST(StorageSaveFaults, StartRemovesOnlyTemporariesOfSaves) {
  TempDir dir;
  const std::string uuid = "0b1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  const std::vector<std::string> stale = {".zarnik-" + uuid + ".tmp"};
  const std::vector<std::string> kept = {".zarnik-notauuid.tmp", ".zarnik-" + uuid + ".tmp.bak", "zarnik-" + uuid + ".tmp",
                                         "settings.json", ".zarnik-" + uuid.substr(0, 35) + "x.tmp"};
  for (const auto& n : stale) test::write_file(dir.path() / n, "{\"theme\":");
  for (const auto& n : kept) test::write_file(dir.path() / n, "x");
  fs::create_directory(dir.path() / (".zarnik-" + std::string("1b1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d") + ".tmp"));
  EXPECT_EQ(remove_stale_temporaries(dir.path()), stale.size());
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(dir.path() / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir.path() / n)) << n;
  EXPECT_TRUE(fs::is_directory(dir.path() / ".zarnik-1b1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.tmp"));
}

}  // namespace
}  // namespace zarnik
