#include <gtest/gtest.h>

#include "core/journal.hpp"
#include "features/logs/report_text.hpp"
#include "journal_test_util.hpp"

namespace zarnik {
namespace {

using test::read_file;
using test::TempDir;

// The events the client's flows journal, fed with the secrets they handle, including the ways a
// careless caller could let one slip (an address, a header, a body, a key=value pair).
TEST(JournalSecrets, NoSecretReachesTheFilesOrTheReport) {
  const std::string session = "st_Q2hhbmdlTWUhVGhpc0lzQVNlc3Npb25Ub2tlbjQy";
  const std::string installation = "3f2b8c1e-9d4a-4f6b-8e2c-7a1d5b9c0e3f";
  const std::string link = "https://sub.zarnik.net/api/v1/client/subscribe?token=8c1e9d4a4f6b";
  const std::string vless = "vless://" + installation + "@203.0.113.7:443?security=reality#DE";
  const std::string sign_in_code = "482913";
  const std::string device_code = "735104";
  const std::string email = "alice.smith@example.org";
  const std::string home_path = "/home/alice/.local/share/zarnik-vpn/account.json";
  const std::vector<std::pair<const char*, std::string>> events = {
      {"app", "session_request outcome=ok installation=" + installation},
      {"app", "installation_register outcome=ok secret=" + installation},
      {"app", "api_request header=Authorization: Bearer " + session},
      {"app", "api_request authorization=\"Bearer " + session + "\""},
      {"app", "account_fetch outcome=error body={\"token\":\"" + session + "\"}"},
      {"app", "session_token " + session},
      {"subscription", "profiles_fetch outcome=error url=" + link},
      {"subscription", "subscription_import outcome=error link " + link},
      {"subscription", "subscription_import profile " + vless},
      {"subscription", "profile_parse outcome=error {\"outbounds\":[{\"id\":\"" + installation + "\"}]}"},
      {"app", "sign_in_code outcome=error user_code=" + sign_in_code},
      {"app", "sign_in_code outcome=error user_code: \"" + sign_in_code + "\""},
      {"app", "device_link outcome=ok device_code=" + device_code},
      {"app", "account_link email=" + email},
      {"app", "account_link user " + email},
      {"core", "storage_save outcome=error path=" + home_path},
      {"connection", "vpn_operation outcome=ok connected=true elapsed_ms=812"},
      {"app", "report_requested authenticated=true connected=true connecting=false"},
  };
  const std::vector<std::string> secrets = {session, installation, link,  "8c1e9d4a4f6b",
                                            vless,   sign_in_code, device_code, email,
                                            "alice", "203.0.113.7"};

  TempDir dir;
  {
    auto store = JournalStore::open(dir.path());
    for (const auto& [cat, ev] : events) store->log(cat, "info", ev);
    store->flush(std::chrono::milliseconds(2000));
    const std::string file = read_file(dir.path() / "Logs" / "journal.jsonl");
    ASSERT_EQ(testing::lines_of(file).size(), events.size());
    const std::string report = build_report_text(store->snapshot(), store->files_unavailable());
    for (const std::string& secret : secrets) {
      EXPECT_EQ(file.find(secret), std::string::npos) << secret;
      EXPECT_EQ(report.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(file.find("vpn_operation outcome=ok connected=true elapsed_ms=812"), std::string::npos);
  }
  // Read back at the next start, the events are as clean.
  auto again = JournalStore::open(dir.path());
  ASSERT_EQ(again->snapshot().size(), events.size());
  for (const Entry& e : again->snapshot())
    for (const std::string& secret : secrets) EXPECT_EQ(e.event.find(secret), std::string::npos) << e.event;
}

}  // namespace
}  // namespace zarnik
