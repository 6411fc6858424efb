/*
 * Checks the path from a route listing to a socket tied to a physical network interface. JSON text
 * becomes routes, routes are filtered and ranked against a folder laid out like sysfs to give an
 * interface index, and a socket is then bound by that index. The folder is a temporary tree built
 * for each test that needs one, so the choice does not depend on the machine's own links. The last
 * two tests use the real system: the loopback device and programs started by path.
 */
#include "features/locations/ping/route.hpp"
#include "unique_fd.hpp"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using zarnik::ping::choose_interface;
using zarnik::ping::PhysicalInterfaces;
using zarnik::ping::read_route;
using zarnik::ping::read_route_listing;
using zarnik::ping::Route;

namespace {

struct ReadCase {
  const char* json;
  std::optional<Route> want;
  const char* error_part;  // part of the error text when refused
};

TEST(PingRoute, ReadsOneElement) {
  // A missing metric reads as 0 and unknown keys are ignored, but a repeated dev or metric is an
  // error. An array is also accepted, as dev then metric, and needs exactly two elements:
  // ["eth1",7] works, ["eth1"] does not. The metric may go up to 18446744073709551615, the top of
  // an unsigned 64-bit number.
  const ReadCase cases[] = {
      {R"({"dev":"eth0","metric":100})", Route{"eth0", 100}, ""},
      {R"({"dst":"default","gateway":"10.0.0.1","dev":"wlan0","protocol":"dhcp","flags":[]})", Route{"wlan0", 0}, ""},
      {R"({"dev":"eth0","metric":18446744073709551615})", Route{"eth0", 18446744073709551615ull}, ""},
      {R"(["eth1",7])", Route{"eth1", 7}, ""},
      {R"({"DEV":"eth0"})", std::nullopt, "dev"},
      {R"({"metric":5})", std::nullopt, "dev"},
      {R"({"dev":"eth0","dev":"eth1"})", std::nullopt, "duplicate"},
      {R"({"dev":"eth0","metric":1,"metric":2})", std::nullopt, "duplicate"},
      {R"({"dev":"eth0","metric":-1})", std::nullopt, "metric"},
      {R"({"dev":"eth0","metric":1.5})", std::nullopt, "metric"},
      {R"({"dev":"eth0","metric":"10"})", std::nullopt, "metric"},
      {R"({"dev":"eth0","metric":null})", std::nullopt, "metric"},
      {R"({"dev":7})", std::nullopt, "dev"},
      {R"(["eth1"])", std::nullopt, "struct Route with 2 elements"},
      {R"([])", std::nullopt, "struct Route with 2 elements"},
      {R"(["eth1",1,2])", std::nullopt, "struct Route with 2 elements"},
      {R"("eth0")", std::nullopt, "Route"},
  };
  for (const auto& c : cases) {
    auto r = read_route(c.json);
    EXPECT_EQ(r.route, c.want) << c.json;
    // Accepted cases have an empty error_part, which find would match in any text, so the error is
    // looked at for refusals only.
    if (!c.want) {
      EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.json << " -> " << r.error;
    }
  }
}

TEST(PingRoute, ListingKeepsGoodEntriesAndRefusesNonArrays) {
  struct ListCase {
    const char* text;
    std::optional<std::vector<Route>> want;
  };
  // A bad element costs just that element, while text that is not one complete array gives no list
  // at all. An empty array is a valid listing with no routes, which differs from nullopt.
  const ListCase cases[] = {
      {"[]\n", std::vector<Route>{}},
      {"  [{\"dev\":\"eth0\",\"metric\":100},{\"dev\":\"wlan0\",\"metric\":600}]\n",
       std::vector<Route>{{"eth0", 100}, {"wlan0", 600}}},
      // An entry without a device (a multipath route, say) is left out alone.
      {R"([{"dst":"default","nexthops":[{"dev":"x"}]},{"dev":"eth0"}])", std::vector<Route>{{"eth0", 0}}},
      {R"([{"dev":"a","dev":"b"},{"dev":"eth0","metric":3}])", std::vector<Route>{{"eth0", 3}}},
      {R"([{"dev":"eth0","metric":-4},["eth2",9]])", std::vector<Route>{{"eth2", 9}}},
      // Nested objects may repeat keys without harm.
      {R"([{"dev":"eth0","x":{"dev":1,"dev":2}}])", std::vector<Route>{{"eth0", 0}}},
      {"", std::nullopt},
      {"{}", std::nullopt},
      {"[] x", std::nullopt},
      {"[{\"dev\":\"eth0\"}", std::nullopt},
      {"Error: something", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_route_listing(c.text), c.want) << c.text;
}

TEST(PingRoute, InterfaceNamesAndIndexes) {
  // The last name has 15 characters, the longest that fits in IFNAMSIZ with its terminating zero;
  // the one with 16 below is refused.
  for (const char* ok : {"eth0", "lo", "wlp0s20f3", "veth-a_b.1", "123456789012345"})
    EXPECT_TRUE(zarnik::ping::valid_interface_name(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../../etc", "a/b", "a b", "eth0:1", "1234567890123456", "tab\t"})
    EXPECT_FALSE(zarnik::ping::valid_interface_name(bad)) << bad;
  // The length is given because a plain C string would end at the zero byte and be tested as the
  // valid name a.
  EXPECT_FALSE(zarnik::ping::valid_interface_name(std::string_view("a\0b", 3)));

  struct IndexCase {
    const char* text;
    std::optional<std::uint32_t> want;
  };
  // White space around the number and one plus sign are allowed. 4294967296 is one past the 32-bit
  // range and is refused instead of wrapping to 0. Zero parses here and is turned away later, when
  // an interface is chosen.
  const IndexCase cases[] = {{"3\n", 3},        {"  +42 ", 42},   {"0", 0},         {"4294967295", 4294967295u},
                             {"4294967296", {}}, {"", {}},         {"+", {}},        {"-1", {}},
                             {"1 2", {}},        {"++1", {}},      {"0x10", {}},     {" \n", {}}};
  for (const auto& c : cases) EXPECT_EQ(zarnik::ping::parse_ifindex(c.text), c.want) << c.text;
}

// A sysfs-like tree of interfaces in a temporary folder.
class PingSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes that run side by side out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("zarnik-ping-sys-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // An empty ifindex or oper leaves that file out, which is how the missing-file cases are made.
  // Each temporary stream closes at the end of its statement, so the contents are written out
  // before the code under test reads them.
  void add(const std::string& name, const std::string& ifindex, const std::string& oper, bool tun = false) {
    fs::create_directories(root_ / name);
    if (!ifindex.empty()) std::ofstream(root_ / name / "ifindex") << ifindex;
    if (!oper.empty()) std::ofstream(root_ / name / "operstate") << oper;
    if (tun) std::ofstream(root_ / name / "tun_flags") << "0x1002\n";
  }
  fs::path root_;
};

TEST_F(PingSysfs, ChoosesLowestMetricThenLowestIndexAmongUsableLinks) {
  add("eth0", "2\n", "up\n");
  add("eth1", "3\n", "up\n");
  add("wlan0", "4\n", "dormant\n");
  add("tun0", "5\n", "unknown\n", true);
  add("ppp0", "6\n", "unknown\n");
  add("zero", "0\n", "up\n");
  add("noidx", "", "up\n");
  add("lo", "1\n", "unknown\n");
  add("nostate", "7\n", "");
  // This entry is complete and up, with index 1, so the case that reaches it through ../ would
  // return 1 if the name were joined to the folder unchecked.
  fs::create_directories(root_ / "evil");
  std::ofstream(root_ / "evil" / "ifindex") << "1\n";
  std::ofstream(root_ / "evil" / "operstate") << "up\n";

  struct Case {
    const char* what;
    std::vector<Route> routes;
    std::optional<std::uint32_t> want;
  };
  // A lower metric wins before a lower index: ppp0 with metric 0 and index 6 beats eth0 with
  // metric 50 and index 2. At equal metric 100, eth0 with index 2 beats eth1 with index 3 though
  // it is listed second.
  const Case cases[] = {
      {"a tunnel with the lowest metric is passed over", {{"tun0", 0}, {"eth1", 100}}, 3},
      {"equal metrics: lower index", {{"eth1", 100}, {"eth0", 100}}, 2},
      {"no metric counts as 0", {{"eth0", 50}, {"ppp0", 0}}, 6},
      {"dormant link skipped", {{"wlan0", 1}, {"eth1", 200}}, 3},
      {"unknown operstate accepted", {{"ppp0", 10}}, 6},
      {"lo never chosen", {{"lo", 0}}, std::nullopt},
      {"index 0 dropped", {{"zero", 0}}, std::nullopt},
      {"missing ifindex dropped", {{"noidx", 0}}, std::nullopt},
      {"missing operstate counts as down", {{"nostate", 0}}, std::nullopt},
      {"missing device dropped", {{"gone0", 0}, {"eth0", 900}}, 2},
      {"a name leaving the folder is never read", {{"../" + root_.filename().string() + "/evil", 0}}, std::nullopt},
      {"empty listing", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_interface(c.routes, root_), c.want) << c.what;
}

TEST_F(PingSysfs, BindFindsTheInterfaceByItsIndex) {
  // Index 77 has to exist in the tree, so that the first case below fails for lack of an IPv4
  // entry and not for an unknown index.
  add("eth9", "77\n", "up\n");
  const zarnik::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(sock);
  const int fd = sock.get();
  // No entry for the family, and an index no interface has: the same not-connected error.
  for (PhysicalInterfaces r : {PhysicalInterfaces{std::nullopt, 77}, PhysicalInterfaces{78, std::nullopt}}) {
    auto ec = zarnik::ping::bind_to_interface_index(fd, AF_INET, r, root_);
    EXPECT_EQ(ec, std::errc::not_connected);
    EXPECT_EQ(ec.message(), "No physical default route");
  }
  // The index is given for IPv4 while IPv6 is asked for; it is not borrowed across families.
  EXPECT_TRUE(zarnik::ping::bind_to_interface_index(fd, AF_INET6, {77, std::nullopt}, root_));
  // The folder cannot be listed: that error.
  auto missing = zarnik::ping::bind_to_interface_index(fd, AF_INET, {77, {}}, root_ / "none");
  EXPECT_EQ(missing, std::errc::no_such_file_or_directory);
}

TEST(PingRoute, BindSetsTheDeviceOnARealSocket) {
  const unsigned lo = ::if_nametoindex("lo");
  ASSERT_GT(lo, 0u);
  const zarnik::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(sock);
  const int fd = sock.get();
  auto ec = zarnik::ping::bind_to_interface_index(fd, AF_INET, {lo, std::nullopt});
  if (ec == std::errc::operation_not_permitted) GTEST_SKIP() << "binding to a device needs CAP_NET_RAW";
  ASSERT_FALSE(ec) << ec.message();
  char name[IFNAMSIZ] = {};
  socklen_t len = sizeof name;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &len), 0);
  EXPECT_STREQ(name, "lo");
}

TEST(PingRoute, ProgramsRunWithoutAShell) {
  // A program that exits with 3 still gives a result. An empty result is kept for a program that
  // could not be started, as in the last call of this test.
  auto r = zarnik::ping::run_program("/bin/sh", {"-c", "printf 'a b'; printf oops >&2; exit 3"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "a b");
  EXPECT_EQ(r->err, "oops");
  EXPECT_FALSE(r->exited_zero);
  // Arguments reach the program as they are, not through a shell.
  auto echo = zarnik::ping::run_program("/bin/echo", {"$(id)", ";", "x"});
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->out, "$(id) ; x\n");
  EXPECT_TRUE(echo->exited_zero);
  // cat copies its input until the end, so it would hang here if it inherited an open terminal.
  auto input = zarnik::ping::run_program("/bin/cat", {});
  ASSERT_TRUE(input);
  EXPECT_EQ(input->out, "");  // standard input is /dev/null
  EXPECT_FALSE(zarnik::ping::run_program("/nonexistent/ip", {}));
}

}  // namespace
