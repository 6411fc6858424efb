/*
 * Sends requests through api_request to a fake service on this machine and fixes what the caller
 * gets for good answers, refused answers and broken connections. The larger tests are tables: each
 * row scripts a reply, call() sends the request, and the whole ApiError or JSON value is compared.
 * The later tests leave the tables to check time limits, server identity, abandoned requests and
 * connection reuse. Tests that need short limits work on a copy of the fixture's client, so the
 * copy must be the one passed to api_request.
 */
#include "api_fixture.hpp"

#include "service/api_client.hpp"
#include "service/texts.hpp"
#include "unique_fd.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <thread>

namespace zarnik {
namespace {

using api::ApiError;
using api::Method;
using test::Reply;
namespace json = boost::json;

// The defaults describe a plain GET of the account, so an empty {} in the tables means just that.
// The subscription flag switches to the rules for profile downloads, such as the larger size limit
// and the device headers.
struct Call {
  std::string path = "/api/mobile/account";
  Method method = Method::get;
  bool subscription = false;
  std::optional<std::string> hwid;
};

// Sends the same session token with every call; a test that needs another token or a still_wanted
// callback calls api_request directly.
api::Result<json::value> call(test::ApiFixture& f, const Call& c, const api::ApiClient* client = nullptr) {
  return f.run(api::api_request(client ? *client : *f.client, f.url(c.path), c.method,
                                {.session_token = "tok", .hardware_id = c.hwid, .subscription_mode = c.subscription}));
}

// Takes the key of a text, not the text itself, and looks it up as the service code does. An empty
// {} for the last three arguments means that the error must not carry that value.
ApiError err(std::string_view key, std::optional<std::string> cls, std::optional<std::uint64_t> retry,
             std::optional<std::uint16_t> status) {
  return ApiError{api::text(key), std::move(cls), retry, status};
}

// The total counts the two quotes, so 1048576 gives 1048574 letters between them. It must be at
// least 2, or the unsigned subtraction wraps round.
std::string json_string_of_size(std::size_t total) { return "\"" + std::string(total - 2, 'a') + "\""; }
// A depth of 3 gives "[[[]]]": valid JSON that tests the nesting limit and nothing else.
std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// This helper and the next take the reply by value and return it, so a table row can adjust a
// reply in place.
Reply with_framing(Reply r, Reply::Framing f) {
  r.framing = f;
  return r;
}
Reply cut(Reply r, std::size_t n) {
  r.cut_after = n;
  return r;
}

struct FailureCase {
  const char* name;
  Reply reply;
  Call call;
  ApiError expected;
};

// The body limits are tested one byte past the edge: 1048577 for API calls and 8388609 for
// profiles, whether the length is declared, chunked or ended by closing. An oversized answer loses
// its status, even a 500. A body cut short counts as a network failure but keeps what the headers
// had already told, here status 503 and a retry time of 7.
TEST(ApiRequest, AnswersThatFail) {
  const std::string hwid = "hwid-0123456789";
  // A profile download with an acceptable identifier, shared by the rows that test the
  // subscription rules.
  const Call sub{"/sub/abcdefgh", Method::get, true, hwid};
  // For profile downloads the device headers are judged before size and body, so an oversized
  // answer with x-hwid-limit is still a refused device. An error code may stand directly under
  // "error" or inside it as "code", but not at the top level. A code of 65 characters or with a
  // hyphen is ignored, leaving the status to choose the text. A valid but unknown code is kept as
  // sent, and so is an empty one. Profile downloads choose their text by status and not by the
  // table of codes.
  const std::vector<FailureCase> cases = {
      {"empty 2xx", Reply::json(200, ""), {}, api::invalid_api_response_error()},
      {"malformed 2xx", Reply::json(200, "{\"a\":"), {}, api::invalid_api_response_error()},
      {"trailing text", Reply::json(200, "{} x"), {}, api::invalid_api_response_error()},
      {"two documents", Reply::json(200, "{}{}"), {}, api::invalid_api_response_error()},
      {"129 levels", Reply::json(200, nested(129)), {}, api::invalid_api_response_error()},
      {"declared oversize", Reply::json(500, json_string_of_size(1048577)), {}, err("response_too_large", {}, {}, {})},
      {"streamed oversize", with_framing(Reply::json(200, json_string_of_size(1048577)), Reply::Framing::chunked), {},
       err("response_too_large", {}, {}, {})},
      {"oversize to close", with_framing(Reply::json(200, json_string_of_size(1048577)), Reply::Framing::close), {},
       err("response_too_large", {}, {}, {})},
      {"profile oversize", Reply::json(200, json_string_of_size(8388609)), sub, err("response_too_large", {}, {}, {})},
      {"cut body", cut(Reply::json(503, R"({"error":"x","pad":"0123456789"})", {{"Retry-After", "7"}}), 5), {},
       err("api_unreachable", "transport_network", 7, 503)},
      {"cut chunks", cut(with_framing(Reply::json(200, json_string_of_size(200000)), Reply::Framing::chunked), 70000),
       {}, err("api_unreachable", "transport_network", {}, 200)},
      {"device refused", Reply::json(200, "[]", {{"x-hwid-limit", "true"}}), sub,
       err("device_not_allowed", "subscription_device_rejected", {}, 200)},
      {"device limit", Reply::json(403, "{}", {{"x-hwid-limit", "true"}, {"x-hwid-max-devices-reached", "true"}}), sub,
       err("device_limit_reached", "subscription_device_rejected", {}, 403)},
      {"device refused 204", Reply::json(204, "", {{"x-hwid-limit", "true"}}), sub,
       err("device_not_allowed", "subscription_device_rejected", {}, 204)},
      {"device refused before size", Reply::json(200, json_string_of_size(8388609), {{"x-hwid-limit", "true"}}), sub,
       err("device_not_allowed", "subscription_device_rejected", {}, 200)},
      {"non-JSON error body", Reply::json(502, "<html>bad gateway</html>"), {}, err("request_failed", {}, {}, 502)},
      {"unknown code", Reply::json(503, R"({"error":"brand_new","error_description":"Down"})"), {},
       err("request_failed", "brand_new", {}, 503)},
      {"401 code", Reply::json(401, R"({"error":"unauthorized"})"), {}, err("session_expired", "unauthorized", {}, 401)},
      {"401 bare", Reply::json(401, ""), {}, err("session_expired", {}, {}, 401)},
      {"403 bare", Reply::json(403, "{}"), {}, err("access_denied", {}, {}, 403)},
      {"404 api", Reply::json(404, "{}"), {}, err("api_unavailable", {}, {}, 404)},
      {"404 profile", Reply::json(404, R"({"error":"slow_down","error_description":"x"})"), sub,
       err("subscription_link_not_found", "slow_down", {}, 404)},
      {"429", Reply::json(429, "{}", {{"Retry-After", "120"}, {"X-Retry-After", "300"}}), {},
       err("rate_limited", {}, 300, 429)},
      {"mixed case code", Reply::json(400, R"({"error":"Invalid_Request"})"), {},
       err("api_request_invalid", "Invalid_Request", {}, 400)},
      {"nested code", Reply::json(409, R"({"error":{"code":"TELEGRAM_ALREADY_LINKED","message":"m"}})"), {},
       err("api_link_other_telegram", "TELEGRAM_ALREADY_LINKED", {}, 409)},
      {"other case", Reply::json(409, R"({"error":{"code":"Telegram_Already_Linked"}})"), {},
       err("api_link_telegram_already", "Telegram_Already_Linked", {}, 409)},
      {"top-level code ignored", Reply::json(400, R"({"code":"slow_down"})"), {}, err("request_failed", {}, {}, 400)},
      {"code too long", Reply::json(400, "{\"error\":\"" + std::string(65, 'a') + "\"}"), {},
       err("request_failed", {}, {}, 400)},
      {"code with hyphen", Reply::json(429, R"({"error":"slow-down"})"), {}, err("rate_limited", {}, {}, 429)},
      {"empty code", Reply::json(500, R"({"error":""})"), {}, err("request_failed", "", {}, 500)},
      {"profile error ignores table", Reply::json(400, R"({"error":"slow_down"})"), sub,
       err("request_failed", "slow_down", {}, 400)},
  };
  test::ApiFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the reply left by the row before, as most rows share one path.
    f.service.set(c.call.method == Method::post ? "POST" : "GET", c.call.path, c.reply);
    auto r = call(f, c.call);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
}

struct SuccessCase {
  const char* name;
  Reply reply;
  Call call;
  json::value expected;
};

TEST(ApiRequest, AnswersThatSucceed) {
  const Call sub{"/sub/abcdefgh", Method::get, true, std::string("hwid-0123456789")};
  // Boost.JSON stops at 32 levels by default, so the expected value needs options of its own. The
  // limit of 200 only has to exceed the 128 levels built here.
  json::value deep = json::parse(nested(128), {}, [] {
    json::parse_options o;
    o.max_depth = 200;
    return o;
  }());
  // These rows sit just inside the limits that the failure table crosses: 1048576 and 8388608
  // bytes, and 128 levels. A 204 has no body and gives null, while an empty 200 is an error. The
  // device flag must be exactly "true", so "True" changes nothing, and outside profile downloads
  // it is ignored altogether.
  const std::vector<SuccessCase> cases = {
      {"object", Reply::json(200, R"({"a":1})"), {}, json::parse(R"({"a":1})")},
      {"blanks around", Reply::json(201, " \t\r\n[1] \n"), {}, json::parse("[1]")},
      {"204", Reply::json(204, ""), {}, nullptr},
      {"exact limit", Reply::json(200, json_string_of_size(1048576)), {},
       json::value(std::string(1048574, 'a'))},
      {"exact profile limit chunked",
       with_framing(Reply::json(200, json_string_of_size(8388608)), Reply::Framing::chunked), sub,
       json::value(std::string(8388606, 'a'))},
      {"True is not the flag", Reply::json(200, "[]", {{"x-hwid-limit", "True"}}), sub, json::array()},
      {"flag ignored outside profiles", Reply::json(200, "[]", {{"x-hwid-limit", "true"}}), {}, json::array()},
      {"128 levels", Reply::json(200, nested(128)), {}, deep},
      {"body ends with the connection", with_framing(Reply::json(200, "[2]"), Reply::Framing::close), {},
       json::parse("[2]")},
      {"chunked body", with_framing(Reply::json(200, "[3]"), Reply::Framing::chunked), {}, json::parse("[3]")},
      {"duplicate key keeps last", Reply::json(200, R"({"a":1,"a":2})"), {}, json::parse(R"({"a":2})")},
  };
  test::ApiFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.service.set("GET", c.call.path, c.reply);
    auto r = call(f, c.call);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value(), c.expected);
  }
}

TEST(ApiRequest, RetryAfterForms) {
  // The larger of the two headers wins, whichever one holds it. A value above 86400 is dropped,
  // not lowered, so 90000 beside 5 gives 5. Zero and a leading plus are accepted; a minus, a date
  // or "1 2" is not. The value 18446744073709551616 is one more than 64 bits can hold and must be
  // refused, not wrapped to 0.
  const std::vector<std::pair<test::Headers, std::optional<std::uint64_t>>> cases = {
      {{{"Retry-After", "120"}, {"X-Retry-After", "300"}}, 300},
      {{{"Retry-After", "300"}, {"X-Retry-After", "120"}}, 300},
      {{{"Retry-After", "90000"}}, std::nullopt},
      {{{"Retry-After", "90000"}, {"X-Retry-After", "5"}}, 5},
      {{{"Retry-After", "+5"}}, 5},
      {{{"Retry-After", "-5"}}, std::nullopt},
      {{{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, std::nullopt},
      {{{"Retry-After", "86400"}}, 86400},
      {{{"Retry-After", "0"}}, 0},
      {{{"X-Retry-After", "18446744073709551616"}}, std::nullopt},
      {{{"Retry-After", "1 2"}}, std::nullopt},
      {{}, std::nullopt},
  };
  test::ApiFixture f;
  for (const auto& [headers, expected] : cases) {
    // front() must not be called on an empty list, and the last row has no headers.
    SCOPED_TRACE(headers.empty() ? "none" : headers.front().second);
    f.service.set("GET", "/api/mobile/account", Reply::json(503, "{}", headers));
    auto r = call(f, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().retry_after, expected);
    EXPECT_EQ(r.error().status, 503);
  }
}

// A port on which nothing listens.
std::uint16_t closed_port() {
  // The zeroed address asks for port 0, so the system picks a free port, and getsockname reads it
  // back. The socket never listens and is closed on return, so a connection to that port is
  // refused at once.
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A TCP listener that accepts and never speaks.
struct SilentListener {
  // The system completes TCP connections for a listening socket even though accept is never
  // called. A client therefore connects and then waits in vain for an answer to its TLS greeting.
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM, 0)};
  std::uint16_t port = 0;
  SilentListener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd.get(), 8);
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
};

TEST(ApiRequest, TransportFailures) {
  test::ApiFixture f;
  // Works on a copy, so the fixture's own client keeps its normal limits.
  auto quick = std::make_shared<api::ApiClient>(*f.client);
  quick->connect_limit = std::chrono::milliseconds(400);
  quick->request_limit = std::chrono::milliseconds(700);
  quick->billing_request_limit = std::chrono::milliseconds(2500);
  SilentListener silent;
  // The delay of 1500 ms is more than twice the request limit of 700 ms, so a slow machine cannot
  // change the outcome.
  f.service.set("GET", "/slow", [] {
    Reply r = Reply::json(200, "{}");
    r.delay = std::chrono::milliseconds(1500);
    return r;
  }());
  // Only the body is late here. The headers arrive in time, so the timeout error can carry status
  // 200 and the retry time of 9.
  f.service.set("GET", "/slow-body", [] {
    Reply r = Reply::json(200, "{\"a\":1}", {{"Retry-After", "9"}});
    r.body_delay = std::chrono::milliseconds(1500);
    return r;
  }());
  f.service.set("GET", "/hang-up", [] {
    Reply r;
    r.hang_up = true;
    return r;
  }());
  // Every byte on time, the whole far too late.
  f.service.set("GET", "/trickle", [] {
    // With 50 ms for each byte, about 14 bytes arrive within the 700 ms limit, fewer than the 15
    // of "HTTP/1.1 200 OK". The error therefore has no status. The limit has to cover the whole
    // exchange, since one that restarted with each byte would never run out.
    Reply r = Reply::json(200, "{\"a\":1}");
    r.trickle = std::chrono::milliseconds(50);
    return r;
  }());

  struct Case {
    const char* name;
    std::string target;
    std::optional<std::string> token;
    ApiError expected;
  };
  // The last three rows are turned down as "invalid_request": plain http, a text that is not an
  // address, and a token with a line break, which would otherwise start a header of its own. The
  // others differ by who ends the wait: a refused or closed connection is a network failure, an
  // expired limit a timeout.
  const std::vector<Case> cases = {
      {"refused", fmt::format("https://127.0.0.1:{}/api/mobile/account", closed_port()), "t",
       err("api_unreachable", "transport_network", {}, {})},
      {"handshake never answered", fmt::format("https://127.0.0.1:{}/x", silent.port), "t",
       err("api_timeout", "transport_timeout", {}, {})},
      {"answer too slow", f.url("/slow"), "t", err("api_timeout", "transport_timeout", {}, {})},
      {"body too slow", f.url("/slow-body"), "t", err("api_timeout", "transport_timeout", 9, 200)},
      {"closed without answer", f.url("/hang-up"), "t", err("api_unreachable", "transport_network", {}, {})},
      {"answer trickles", f.url("/trickle"), "t", err("api_timeout", "transport_timeout", {}, {})},
      {"plain http refused", fmt::format("http://127.0.0.1:{}/api/mobile/account", f.service.port()), "t",
       err("api_unreachable", "invalid_request", {}, {})},
      {"not an address", "::nope", "t", err("api_unreachable", "invalid_request", {}, {})},
      {"token with line break", f.url("/api/mobile/account"), "a\r\nX-Evil: 1",
       err("api_unreachable", "invalid_request", {}, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = f.run(api::api_request(*quick, c.target, Method::get, {.session_token = c.token}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
  // Confirms from the server's side that the line in the token never arrived as a header.
  for (const auto& r : f.service.requests()) EXPECT_EQ(r.header("X-Evil"), std::nullopt);
}

TEST(ApiRequest, UntrustedServerIsRefused) {
  test::ApiFixture f;
  test::FakeService other;  // its own authority, which the client does not trust
  other.set("GET", "/api/mobile/account", Reply::json(200, "{}"));
  // The certificate is rejected during the TLS handshake, before any HTTP is sent. The empty
  // request list below shows that the session token did not leave the client.
  auto r = f.run(api::api_request(*f.client, other.base_url() + "/api/mobile/account", Method::get,
                                  {.session_token = "secret"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), err("api_unreachable", "transport_network", {}, {}));
  EXPECT_TRUE(other.requests().empty());
}

TEST(ApiRequest, HostNameIsChecked) {
  test::ApiFixture f;
  test::FakeService other(0, {"other.invalid"});  // names 127.0.0.1 and other.invalid, not localhost
  ::setenv("SSL_CERT_FILE", other.ca_file().c_str(), 1);
  // SSL_CERT_FILE has to be set before the client is created, so that it trusts this service's
  // authority. What remains to fail is the name alone.
  auto client = api::new_api_client_for(other.base_url(), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(client.ok());
  other.set("GET", "/api/mobile/account", Reply::json(200, "{}"));
  auto by_name = f.run(api::api_request(*client.value(), fmt::format("https://localhost:{}/api/mobile/account", other.port()),
                                        Method::get, {.session_token = "secret"}));
  ASSERT_FALSE(by_name.ok());
  EXPECT_EQ(by_name.error(), err("api_unreachable", "transport_network", {}, {}));
  EXPECT_TRUE(other.requests().empty());
  auto by_address = f.run(api::api_request(*client.value(), other.base_url() + "/api/mobile/account", Method::get,
                                           {.session_token = "secret"}));
  EXPECT_TRUE(by_address.ok());
}

TEST(ApiRequest, BillingPostHasTheLongLimit) {
  test::ApiFixture f;
  // Checks the normal limits first, since the rest of the test runs with shortened ones.
  EXPECT_EQ(f.client->request_limit, std::chrono::seconds(20));
  EXPECT_EQ(f.client->connect_limit, std::chrono::seconds(20));
  EXPECT_EQ(f.client->billing_request_limit, std::chrono::seconds(85));
  auto quick = std::make_shared<api::ApiClient>(*f.client);
  quick->request_limit = std::chrono::milliseconds(500);
  quick->billing_request_limit = std::chrono::milliseconds(4000);
  // The answer takes 1200 ms, between the ordinary limit of 500 ms and the billing limit of 4000
  // ms, so success or timeout reveals which limit applied.
  Reply slow = Reply::json(200, R"({"ok":true})");
  slow.delay = std::chrono::milliseconds(1200);
  f.service.set("POST", "/api/mobile/billing/native", slow);
  f.service.set("GET", "/api/mobile/billing/native", slow);
  f.service.set("POST", "/api/mobile/billing", slow);

  auto post = f.run(api::api_request(*quick, f.url("/api/mobile/billing/native"), Method::post,
                                     {.body = json::object{}, .session_token = "t"}));
  EXPECT_TRUE(post.ok());
  // The long limit depends on both method and path: a GET of the same path and a POST to a
  // neighbouring one still time out.
  for (auto [method, path] : {std::pair{Method::get, "/api/mobile/billing/native"},
                              std::pair{Method::post, "/api/mobile/billing"}}) {
    auto r = f.run(api::api_request(*quick, f.url(path), method, {.session_token = "t"}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().error_class, "transport_timeout");
  }
}

TEST(ApiRequest, AbandonedRequestEndsSoon) {
  test::ApiFixture f;
  Reply slow = Reply::json(200, "{}");
  slow.delay = std::chrono::milliseconds(5000);
  f.service.set("GET", "/api/mobile/account", slow);
  const auto start = std::chrono::steady_clock::now();
  // The callback turns false after 200 ms while the answer would take 5000 ms. Ending within 2000
  // ms means that the callback is asked again during the wait, because the client's own limit is
  // 20 seconds.
  auto r = f.run(api::api_request(
      *f.client, f.url("/api/mobile/account"), Method::get,
      {.session_token = "t",
       .still_wanted = [start] { return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200); }}));
  EXPECT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

TEST(ApiRequest, ConnectionsAreReused) {
  test::ApiFixture f;
  f.service.set("GET", "/api/mobile/account",
                Reply::json(200, "{}", {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}}));
  // The calls run one after another, so one kept connection can serve all three.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(call(f, {}).ok());
  EXPECT_EQ(f.service.connections(), 1u);

  // A kept connection that the server dropped while idle is replaced for a GET.
  Reply dropping = Reply::json(200, "{}");
  dropping.close_after = true;
  f.service.push("GET", "/api/mobile/account", dropping);
  EXPECT_TRUE(call(f, {}).ok());
  // Three answers from the loop and this one make four. Without the wait, the next call could
  // start before the server has dropped the connection.
  ASSERT_TRUE(test::wait_until([&] { return f.service.answers_to("/api/mobile/account") == 4; }));  // and closed
  EXPECT_TRUE(call(f, {}).ok());
  EXPECT_EQ(f.service.connections(), 2u);

  // A POST always goes over a fresh connection, so it is never sent twice.
  f.service.set("POST", "/api/mobile/sign-out", Reply::json(204, ""));
  EXPECT_TRUE(call(f, {"/api/mobile/sign-out", Method::post}).ok());
  // One connection for the first four GETs, one that replaced it, and one for the POST.
  EXPECT_EQ(f.service.connections(), 3u);
  EXPECT_EQ(f.service.requests_to("/api/mobile/sign-out").size(), 1u);
}

}  // namespace
}  // namespace zarnik
