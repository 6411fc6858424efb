// Stored files the client did not write as they are: a damaged part that can be fetched again,
// files larger than any save makes, and a storage folder that cannot be made.
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "core/journal.hpp"
#include "core/json_text.hpp"
#include "core/lifecycle.hpp"
#include "core/storage.hpp"
#include "localization/tr.hpp"

#include <boost/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace zarnik {
namespace {
namespace fs = std::filesystem;
namespace json = boost::json;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr const char* kSession = "sess-7f3a9c";
constexpr const char* kInstallSecret = "inst-51d0e2";
constexpr const char* kHwid = "hw-0123456789abcdef";
constexpr const char* kResetId = "0b1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

Secrets stored_record() {
  Secrets s;
  s.session = kSession;
  s.installation_secret = kInstallSecret;
  s.subscription = "https://sub.zarnik.net/sub/abcdefgh";
  s.hwid = kHwid;
  ProfileCache cache;
  cache.uri = *s.subscription;
  cache.fetched_at_ms = 1700000000123;
  cache.profiles = make_profile_list({{"Germany", "de", R"({"outbounds":[]})", false, false}});
  s.profile_cache = cache;
  Account account;
  account.email = "user@example.org";
  account.status = "active";
  account.devices.items.push_back({"d1", "Laptop", "linux", true});
  s.account_cache = account;
  s.pending_whitelist_reset = Uuid::parse_any(kResetId);
  return s;
}

// The stored record's JSON with one member path set to `value` (parsed).
std::string damaged_text(std::vector<std::string> path, const char* value) {
  json::value root = *parse_json_text(secrets_text(stored_record()));
  json::value* at = &root;
  for (const auto& step : path) {
    if (at->is_array()) at = &at->as_array().at(std::stoul(step));
    else at = &at->as_object()[step];
  }
  *at = *parse_json_text(value);
  return json_text(root);
}

// Journals a mark of its own; `dropped_since` gives the entries about dropped caches after it.
// (The ring keeps the newest entries only, so counting over the whole journal could miss one.)
std::string journal_mark() {
  static int n = 0;
  std::string mark = "storage_damage_test_mark n=" + std::to_string(++n);
  journal_log("app", "info", mark);
  return mark;
}

std::vector<std::string> dropped_since(const std::string& mark) {
  std::vector<std::string> out;
  for (const auto& e : journal_snapshot()) {
    if (e.event == mark) out.clear();
    else if (e.event.starts_with("storage_cache_dropped")) out.push_back(e.event);
  }
  return out;
}

// A damaged part that the client downloads again is left out with a journal entry naming it;
// the session, the installation secret, the device id and the pending work are kept. Damage to
// anything else still refuses the file, which is left as it was.
TEST(StorageDamage, DamagedCachePartIsDroppedTheRestKept) {
  test::private_journal_storage();
  struct Case {
    const char* name;
    std::vector<std::string> path;
    const char* value;
    std::vector<std::string> dropped;  // empty: the file is refused
  };
  const Case cases[] = {
      {"cache time as a string", {"profile_cache", "fetched_at_ms"}, R"("1700000000123")", {"profile_cache"}},
      {"profile cache not an object", {"profile_cache"}, "[1]", {"profile_cache"}},
      {"profile list not a list", {"profile_cache", "profiles"}, "{}", {"profile_cache"}},
      {"profile name a number", {"profile_cache", "profiles", "0", "name"}, "5", {"profile_cache"}},
      {"negative device count", {"account_cache", "whitelist_used"}, "-1", {"account_cache"}},
      {"unknown registration", {"account_cache", "devices", "current"}, R"("Maybe")", {"account_cache"}},
      {"device without id", {"account_cache", "devices", "items", "0", "id"}, R"("")", {"account_cache"}},
      {"account cache a string", {"account_cache"}, R"("x")", {"account_cache"}},
      {"session a number", {"session"}, "1", {}},
      {"installation secret an object", {"installation_secret"}, "{}", {}},
      {"device id a number", {"hwid"}, "5", {}},
      {"subscription a list", {"subscription"}, "[]", {}},
      {"reset id not a uuid", {"pending_whitelist_reset"}, R"("not-a-uuid")", {}},
      {"purchase of no section", {"pending_billing"}, R"({"intent":{"section":"none","method":"balance"}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    test::ScopedEnv xdg("XDG_DATA_HOME", home.path().c_str());
    const fs::path dir = home.path() / "zarnik-vpn";
    ASSERT_FALSE(prepare_storage_dir(dir));
    const fs::path file = dir / kAccountFile;
    const std::string text = damaged_text(c.path, c.value);
    write_file(file, text);
    const std::string mark = journal_mark();

    auto loaded = open_storage();
    if (c.dropped.empty()) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().reason, "shape");
      EXPECT_EQ(loaded.error().message, tr_args("storage_file_damaged", {{"path", file.string()}}));
      EXPECT_EQ(read_file(file), text);
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error().reason;
    Secrets want = stored_record();
    for (const auto& part : c.dropped) {
      if (part == "profile_cache") want.profile_cache.reset();
      if (part == "account_cache") want.account_cache.reset();
    }
    EXPECT_EQ(secrets_text(loaded->secrets), secrets_text(want));

    const auto events = dropped_since(mark);
    ASSERT_EQ(events.size(), 1u);
    for (const auto& part : c.dropped) EXPECT_NE(events.back().find(part), std::string::npos) << events.back();
    for (const char* secret : {kSession, kInstallSecret, kHwid})
      EXPECT_EQ(events.back().find(secret), std::string::npos) << events.back();

    // The next save writes the record without the damaged part; it then loads as it is.
    ASSERT_FALSE(account_save(file, loaded->secrets));
    EXPECT_EQ(read_file(file), secrets_text(want));
    const std::string second = journal_mark();
    auto again = open_storage();
    ASSERT_TRUE(again);
    EXPECT_EQ(secrets_text(again->secrets), secrets_text(want));
    EXPECT_TRUE(dropped_since(second).empty());
  }
}

// A file of `size` bytes holding `record` padded with spaces (sparse when `record` is empty).
void write_padded(const fs::path& file, const std::string& record, std::uint64_t size) {
  write_file(file, record);
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
  if (record.empty()) return;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string spaces(1 << 20, ' ');
  for (std::uint64_t at = record.size(); at < size;) {
    const auto n = std::min<std::uint64_t>(spaces.size(), size - at);
    ASSERT_EQ(::pwrite(fd, spaces.data(), n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
    at += n;
  }
  ::close(fd);
}

// A file larger than the largest the client saves is refused as damaged by its size, before it
// is read; one of exactly that size still loads.
TEST(StorageDamage, FileOverTheSaveLimitIsRefusedBeforeReading) {
  Settings settings;
  settings.theme = 2;
  struct Case {
    const char* name;
    std::string_view file;
    std::string record;
    std::uint64_t size;
    bool loads;
  };
  const Case cases[] = {
      {"settings at the limit", kSettingsFile, settings_text(settings), kMaxSettingsBytes, true},
      {"settings one byte over", kSettingsFile, settings_text(settings), kMaxSettingsBytes + 1, false},
      {"settings of 300 MB", kSettingsFile, "", 300'000'000, false},
      {"account at the limit", kAccountFile, secrets_text(stored_record()), kMaxAccountBytes, true},
      {"account one byte over", kAccountFile, secrets_text(stored_record()), kMaxAccountBytes + 1, false},
      {"account far over, sparse", kAccountFile, "", kMaxAccountBytes * 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / c.file;
    write_padded(file, c.record, c.size);
    std::optional<StorageError> error;
    if (c.file == kSettingsFile) {
      auto r = load_settings(dir.path());
      if (r) EXPECT_EQ(r->value(), settings);
      else error = r.error();
    } else {
      auto r = load_secrets(dir.path());
      if (r) EXPECT_EQ(secrets_text(r->value()), c.record);
      else error = r.error();
    }
    if (c.loads) {
      EXPECT_FALSE(error) << error->reason;
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason, "too_large");
    EXPECT_EQ(error->message, tr_args("storage_file_damaged", {{"path", file.string()}}));
    EXPECT_EQ(fs::file_size(file), c.size);
  }
  // No save writes a file that the next start would refuse.
  TempDir dir;
  Secrets big;
  big.session = std::string(kMaxAccountBytes, 's');
  auto err = account_save(dir.path() / kAccountFile, big);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->reason, "too_large");
  EXPECT_FALSE(fs::exists(dir.path() / kAccountFile));
}

// Runs prepare_storage_dir in a child without root's powers (root ignores mode bits), so a
// folder that only its owner may write to is read-only for it. Returns reason and message.
std::pair<std::string, std::string> prepare_as_other_user(const fs::path& dir) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe", ""};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const auto err = prepare_storage_dir(dir);
    const std::string out = err ? err->reason + '\n' + err->message : std::string("none\n");
    const bool ok = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(ok ? 0 : 3);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed", got};
  const auto nl = got.find('\n');
  return {got.substr(0, nl), got.substr(nl + 1)};
}

// A storage folder that cannot be made says so, not that something could not be read.
TEST(StorageDamage, FolderThatCannotBeCreatedSaysSo) {
  EXPECT_EQ(tr_in("en", "storage_create_failed"), "Couldn’t create the folder {path}.");
  EXPECT_EQ(tr_in("ru", "storage_create_failed"), "Не удалось создать папку {path}.");

  TempDir dir;
  // The parent is a regular file.
  write_file(dir.path() / "file", "x");
  const fs::path under_file = dir.path() / "file" / "zarnik-vpn";
  auto err = prepare_storage_dir(under_file);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->reason, "create");
  EXPECT_EQ(err->message, tr_args("storage_create_failed", {{"path", under_file.string()}}));
  EXPECT_FALSE(fs::exists(under_file));

  // A read-only data folder, and a missing parent inside it.
  const fs::path data = dir.path() / "share";
  fs::create_directory(data);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0555), 0);
  (void)tr("storage_create_failed");  // the catalogs are loaded before the fork
  for (const fs::path& target : {data / "zarnik-vpn", data / "a" / "zarnik-vpn"}) {
    SCOPED_TRACE(target.string());
    const auto [reason, message] = prepare_as_other_user(target);
    EXPECT_EQ(reason, "create");
    EXPECT_EQ(message, tr_args("storage_create_failed", {{"path", target.string()}}));
    EXPECT_FALSE(fs::exists(target));
  }
  ::chmod(data.c_str(), 0755);
}

}  // namespace
}  // namespace zarnik
