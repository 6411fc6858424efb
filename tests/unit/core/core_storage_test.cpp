#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "localization/tr.hpp"
#include "core/lifecycle.hpp"
#include "core/storage.hpp"

#include <csignal>
#include <sys/wait.h>

namespace zarnik {
namespace {
using test::mode_of;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

enum class Expect { Defaults, Loaded, Error };

struct BadInput {
  const char* name;
  std::function<void(const fs::path& file)> make;
  Expect expect;
  const char* reason;  // when Error
};

std::vector<BadInput> bad_inputs(const std::string& good) {
  return {
      {"missing", [](const fs::path&) {}, Expect::Defaults, ""},
      {"empty", [](const fs::path& f) { write_file(f, ""); }, Expect::Defaults, ""},
      {"blank", [](const fs::path& f) { write_file(f, " \n\t"); }, Expect::Defaults, ""},
      {"good", [good](const fs::path& f) { write_file(f, good); }, Expect::Loaded, ""},
      {"truncated", [good](const fs::path& f) { write_file(f, good.substr(0, good.size() / 2)); }, Expect::Error, "parse"},
      {"not json", [](const fs::path& f) { write_file(f, "theme=1\n"); }, Expect::Error, "parse"},
      {"json of another shape", [](const fs::path& f) { write_file(f, "[1,2]"); }, Expect::Error, "shape"},
      {"group readable", [good](const fs::path& f) { write_file(f, good, 0640); }, Expect::Error, "permissions"},
      {"other readable", [good](const fs::path& f) { write_file(f, good, 0604); }, Expect::Error, "permissions"},
      {"symbolic link", [good](const fs::path& f) {
         write_file(f.string() + ".real", good);
         fs::create_symlink(f.string() + ".real", f);
       }, Expect::Error, "symlink"},
      {"folder in place of the file", [](const fs::path& f) { fs::create_directory(f); }, Expect::Error, "not_regular"},
  };
}

TEST(CoreStorage, SettingsFileBadInputs) {
  Settings stored;
  stored.theme = 2;
  stored.language = "ru";
  for (const auto& c : bad_inputs(settings_text(stored))) {
    TempDir dir;
    fs::path file = dir.path() / "settings.json";
    c.make(file);
    std::string before = fs::is_regular_file(file) ? read_file(file) : "";
    auto r = load_settings(dir.path());
    switch (c.expect) {
      case Expect::Defaults:
        ASSERT_TRUE(r) << c.name;
        EXPECT_FALSE(r->has_value()) << c.name;
        break;
      case Expect::Loaded:
        ASSERT_TRUE(r && r->has_value()) << c.name;
        EXPECT_EQ(**r, stored) << c.name;
        break;
      case Expect::Error:
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().reason, c.reason) << c.name;
        EXPECT_NE(r.error().message.find("settings.json"), std::string::npos) << c.name;
        break;
    }
    // A file that could not be used is left exactly as it was.
    if (fs::is_regular_file(file)) {
      EXPECT_EQ(read_file(file), before) << c.name;
    }
  }
}

TEST(CoreStorage, AccountFileBadInputs) {
  Secrets stored;
  stored.session = "token";
  stored.hwid = "hw";
  for (const auto& c : bad_inputs(secrets_text(stored))) {
    TempDir dir;
    fs::path file = dir.path() / "account.json";
    c.make(file);
    auto r = load_secrets(dir.path());
    EXPECT_EQ(static_cast<bool>(r), c.expect != Expect::Error) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().reason, c.reason) << c.name;
    }
    if (r && c.expect == Expect::Loaded) {
      EXPECT_EQ(r->value().session, stored.session) << c.name;
    }
  }
}

TEST(CoreStorage, StorageFolderIsCreatedPrivateAndChecked) {
  TempDir dir;
  fs::path made = dir.path() / "a" / "zarnik-vpn";
  EXPECT_FALSE(prepare_storage_dir(made));
  EXPECT_EQ(mode_of(made), 0700u);
  EXPECT_FALSE(prepare_storage_dir(made));  // exists already

  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"group bits", [](const fs::path& d) { fs::create_directory(d / "g"); ::chmod((d / "g").c_str(), 0750); return d / "g"; }, "permissions"},
      {"other bits", [](const fs::path& d) { fs::create_directory(d / "o"); ::chmod((d / "o").c_str(), 0701); return d / "o"; }, "permissions"},
      {"a file", [](const fs::path& d) { write_file(d / "f", "x"); return d / "f"; }, "not_directory"},
      {"a symbolic link", [](const fs::path& d) {
         fs::create_directory(d / "real");
         ::chmod((d / "real").c_str(), 0700);
         fs::create_directory_symlink(d / "real", d / "l");
         return d / "l";
       }, "symlink"},
  };
  for (const auto& c : cases) {
    auto err = prepare_storage_dir(c.make(dir.path()));
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err->reason, c.reason) << c.name;
  }
}

TEST(CoreStorage, AtomicWriteReplacesWholeFileWithPrivateMode) {
  TempDir dir;
  fs::path target = dir.path() / "account.json";
  write_file(target, "old", 0600);
  ::umask(0);
  ASSERT_FALSE(atomic_write(target, "new content"));
  ::umask(022);
  EXPECT_EQ(read_file(target), "new content");
  EXPECT_EQ(mode_of(target), 0600u);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename(), "account.json") << "left behind: " << e.path();
}

TEST(CoreStorage, FailedSavesLeaveTargetAndNoTemporaryFile) {
  TempDir dir;
  // The target is a non-empty folder: the rename fails, the folder stays, the temporary goes.
  fs::path target = dir.path() / "settings.json";
  fs::create_directory(target);
  write_file(target / "keep", "k");
  auto err = settings_save(target, Settings{});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, tr("storage_save_failed"));
  EXPECT_EQ(err->reason, "rename");
  EXPECT_EQ(read_file(target / "keep"), "k");
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  // A folder that does not exist: nothing is created.
  EXPECT_TRUE(atomic_write(dir.path() / "missing" / "x.json", "x"));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(CoreStorage, OversizedSettingsAreNotWritten) {
  TempDir dir;
  fs::path target = dir.path() / "settings.json";
  write_file(target, "{}");
  Settings big;
  big.selected_profile = std::string(kMaxSettingsBytes, 'x');
  auto err = settings_save(target, big);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->reason, "too_large");
  EXPECT_EQ(read_file(target), "{}");
}

// A writer killed at any moment leaves the old or the new text, never a mix.
TEST(CoreStorage, KilledWriterNeverLeavesHalfWrittenFile) {
  TempDir dir;
  fs::path target = dir.path() / "account.json";
  const std::string a(1 << 20, 'a');
  const std::string b(1 << 20, 'b');
  ASSERT_FALSE(atomic_write(target, a));
  for (int round = 0; round < 12; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) atomic_write(target, i % 2 ? a : b);
    }
    ::usleep(static_cast<useconds_t>(2000 + round * 1500));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string now = read_file(target);
    ASSERT_TRUE(now == a || now == b) << "round " << round << " size " << now.size();
  }
}

TEST(CoreStorage, PoisonedStoreRefusesLaterHolders) {
  SecretsStore store("/nonexistent", Secrets{}, Settings{});
  ASSERT_TRUE(store.lock());
  try {
    auto g = store.lock();
    g.value()->secrets().session = "half";
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto again = store.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, tr("storage_unavailable"));
  EXPECT_FALSE(store.snapshot());
}

TEST(CoreStorage, OpenStorageLoadsOrRefusesWithTheFileLeftAlone) {
  TempDir home;
  test::ScopedEnv xdg("XDG_DATA_HOME", home.path().c_str());
  auto first = open_storage();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->dir, home.path() / "zarnik-vpn");
  EXPECT_EQ(first->settings, Settings{});
  write_file(first->dir / "account.json", R"({"session":"abc","hwid":)");
  auto second = open_storage();
  ASSERT_FALSE(second);
  EXPECT_EQ(read_file(first->dir / "account.json"), R"({"session":"abc","hwid":)");
}

}  // namespace
}  // namespace zarnik
