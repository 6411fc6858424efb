/*
 * Checks how account data from the service is read and how account requests are built and
 * answered. The reading tests hand parsed JSON straight to read_account. The request tests first
 * give the fixture's service its replies, then run a call through the client and look at both the
 * result and the recorded request. Failures are compared as whole error values, so the right kind
 * of failure with the wrong content still breaks a test.
 */
#include "api_fixture.hpp"

#include "service/account.hpp"
#include "service/texts.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace zarnik {
namespace {

namespace json = boost::json;
using test::Reply;

TEST(ApiAccount, ReadsTheAccountLeniently) {
  // The subscription and devices objects must be present but may be empty; the result then equals
  // a default Account.
  auto minimal = api::read_account(json::parse(R"({"subscription":{},"devices":{}})"));
  ASSERT_TRUE(minimal.ok());
  EXPECT_EQ(minimal.value(), Account{});

  // No website_linked key is given, so the expected true has to come from the email. The device
  // rows walk the name fallback: d1 keeps its empty device_name although it has a model, d2 has
  // only a platform to show, and d3 takes its model. A bound_at of 0 counts as bound, while null
  // does not.
  auto full = api::read_account(json::parse(R"({
    "email":"a@b.c","telegram_linked":true,"telegram_username":"",
    "current_device_id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",
    "subscription":{"status":"active","is_trial":false,"expires_at":"2030-01-01T00:00:00Z",
                    "subscription_url":"https://sub.example.net/sub/abcdefgh",
                    "traffic_wl_used_bytes":5,"traffic_wl_limit_bytes":null},
    "devices":{"used_count":2.0,"device_limit":3,"devices":[
      {"id":"d1","device_name":"","device_model":"Pixel","platform":"android","bound_at":0},
      {"id":"d2","platform":"linux","bound_at":null},
      {"id":"d3","device_model":"Mac"}]}})"));
  ASSERT_TRUE(full.ok());
  const Account& a = full.value();
  EXPECT_TRUE(a.website_linked);
  EXPECT_TRUE(a.telegram_linked);
  EXPECT_EQ(a.telegram_username, "");
  EXPECT_EQ(a.status, "active");
  EXPECT_EQ(a.is_trial, false);
  EXPECT_EQ(a.subscription_url, "https://sub.example.net/sub/abcdefgh");
  EXPECT_EQ(a.whitelist_used, 5u);
  // A null byte limit reads as 0, unlike a null device_limit, which reads as no value at all.
  EXPECT_EQ(a.whitelist_limit, 0u);
  // The JSON holds 2.0, which passes as a count because its value is whole; 1.5 is refused in the
  // next test.
  EXPECT_EQ(a.devices.used, 2u);
  EXPECT_EQ(a.devices.limit, 3u);
  ASSERT_EQ(a.devices.items.size(), 3u);
  EXPECT_EQ(a.devices.items[0].name, "");
  EXPECT_TRUE(a.devices.items[0].bound);
  EXPECT_EQ(a.devices.items[1].name, "linux");
  EXPECT_FALSE(a.devices.items[1].bound);
  EXPECT_EQ(a.devices.items[2].name, "Mac");
  EXPECT_EQ(a.devices.current.kind, DeviceRegistration::Kind::Registered);
  // The id arrives in upper case, so this holds only if parsing ignores letter case.
  EXPECT_EQ(a.devices.current.device_id, *Uuid::parse_any("6f9619ff-8b86-d011-b42d-00c04fc964ff"));

  // Each value is raw JSON text pasted into the document below, hence the quotes inside the second
  // one. Null means there is no registration, while a text that is no UUID or a value of another
  // type gives Unknown instead of failing the whole read.
  const std::vector<std::pair<std::string, DeviceRegistration::Kind>> current = {
      {"null", DeviceRegistration::Kind::Unregistered},
      {R"("not-a-uuid")", DeviceRegistration::Kind::Unknown},
      {"7", DeviceRegistration::Kind::Unknown},
  };
  for (const auto& [value, kind] : current) {
    auto r = api::read_account(json::parse(R"({"subscription":{},"devices":{},"current_device_id":)" + value + "}"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().devices.current.kind, kind) << value;
  }
  // A device list that is an object instead of an array reads as empty. An array holding one bad
  // entry is treated differently: it fails the whole account.
  auto not_array = api::read_account(json::parse(R"({"subscription":{},"devices":{"devices":{}}})"));
  ASSERT_TRUE(not_array.ok());
  EXPECT_TRUE(not_array.value().devices.items.empty());
  // An explicit website_linked of false wins over the email that is also present.
  auto no_limit = api::read_account(json::parse(R"({"subscription":{},"devices":{"device_limit":null},"email":"x","website_linked":false})"));
  ASSERT_TRUE(no_limit.ok());
  EXPECT_EQ(no_limit.value().devices.limit, std::nullopt);
  EXPECT_FALSE(no_limit.value().website_linked);
  // An expiry that is not a text never reads as a date.
  auto odd_expiry = api::read_account(json::parse(R"({"subscription":{"status":"active","expires_at":17},"devices":{}})"));
  ASSERT_TRUE(odd_expiry.ok());
  EXPECT_EQ(odd_expiry.value().expires_at, "");
}

TEST(ApiAccount, BadStructureFailsWhole) {
  // All of these are valid JSON, so the refusal comes from read_account and not from the parser.
  // Both top-level objects are required, and each listed device needs a non-empty text as id. The
  // number 18446744073709551615 still fits 64 unsigned bits, so it tests the 2^53 bound and not
  // mere overflow.
  for (const char* text : {"[]", R"({"devices":{}})", R"({"subscription":[],"devices":{}})",
                           R"({"subscription":{},"devices":null})",
                           R"({"subscription":{},"devices":{"devices":[{"name":"x"}]}})",
                           R"({"subscription":{},"devices":{"devices":[{"id":""}]}})",
                           R"({"subscription":{},"devices":{"devices":[{"id":5}]}})",
                           R"({"subscription":{},"devices":{"devices":[7]}})",
                           // counts must be whole numbers from 0 to 2^53
                           R"({"subscription":{"traffic_wl_limit_bytes":-1},"devices":{}})",
                           R"({"subscription":{"traffic_wl_used_bytes":1.5},"devices":{}})",
                           R"({"subscription":{"traffic_wl_used_bytes":"5"},"devices":{}})",
                           R"({"subscription":{"traffic_wl_used_bytes":18446744073709551615},"devices":{}})",
                           R"({"subscription":{},"devices":{"used_count":"2"}})",
                           R"({"subscription":{},"devices":{"device_limit":1.5}})",
                           R"({"subscription":{},"devices":{"device_limit":-3}})"}) {
    auto r = api::read_account(json::parse(text));
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), api::invalid_api_response_error()) << text;
  }
}

TEST(ApiAccount, InstallationExchange) {
  test::ApiFixture f;
  const std::string token(32, 'x');
  // Exactly one of token and error is filled in per case: without a token the loop dereferences
  // error, so a case with neither would be undefined behaviour.
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::string> token;
    std::optional<api::ApiError> error;
  };
  // 32 characters, the only length accepted. Dropping the first gives 31 and appending one gives
  // 33; dropping the first and adding a hyphen gives 32 again, so there only the character itself
  // can be the reason for refusal.
  const std::string good = "AbCdEfGhIjKlMnOpQrStUvWxYz012345";
  const std::vector<Case> cases = {
      {"token", Reply::json(200, R"({"access_token":")" + good + R"(","x":1})"), good, {}},
      {"31 characters", Reply::json(200, R"({"access_token":")" + good.substr(1) + "\"}"), {}, api::invalid_api_response_error()},
      {"33 characters", Reply::json(200, R"({"access_token":")" + good + "a\"}"), {}, api::invalid_api_response_error()},
      {"hyphen", Reply::json(200, R"({"access_token":")" + good.substr(1) + "-\"}"), {}, api::invalid_api_response_error()},
      {"number", Reply::json(200, R"({"access_token":5})"), {}, api::invalid_api_response_error()},
      {"null", Reply::json(200, R"({"access_token":null})"), {}, api::invalid_api_response_error()},
      {"array", Reply::json(200, "[]"), {}, api::invalid_api_response_error()},
      {"string", Reply::json(200, R"("tok")"), {}, api::invalid_api_response_error()},
      {"401", Reply::json(401, R"({"error":"unauthorized"})"), {},
       api::ApiError{api::text("session_expired"), "unauthorized", std::nullopt, 401}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one route, so the reply has to be replaced before each call.
    f.service.set("POST", "/api/mobile/installation", c.reply);
    auto r = f.run(api::register_installation(*f.client, "secret-1"));
    if (c.token) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value(), *c.token);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.error);
    }
  }
  // Every pass sends the same secret, so the first recorded request stands for the rest. The
  // exchange carries neither a bearer token nor a device id header.
  const auto req = f.service.requests().at(0);
  EXPECT_EQ(req.body, R"({"installation_secret":"secret-1"})");
  EXPECT_EQ(req.header("Authorization"), std::nullopt);
  EXPECT_EQ(req.header("X-Hwid"), std::nullopt);
}

TEST(ApiAccount, DeviceRemovalAndSignOutRequests) {
  test::ApiFixture f;
  f.service.set("POST", "/api/mobile/sign-out", Reply::json(204, ""));
  const std::string braced = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  // Whatever form the id came in, the path carries the canonical form of the parsed UUID.
  const std::string path = "/api/mobile/devices/6f9619ff-8b86-d011-b42d-00c04fc964ff";
  // One reply is queued for each of the three deletions below.
  f.service.push("DELETE", path, Reply::json(204, ""));
  f.service.push("DELETE", path, Reply::json(200, "{}"));
  f.service.push("DELETE", path, Reply::json(200, ""));  // a 2xx without a body is success too

  EXPECT_TRUE(f.run(api::delete_device(*f.client, "tok", braced)).ok());
  EXPECT_TRUE(f.run(api::delete_device(*f.client, "tok", "6F9619FF8B86D011B42D00C04FC964FF")).ok());
  EXPECT_TRUE(f.run(api::delete_device(*f.client, "tok", "6f9619ff-8b86-d011-b42d-00c04fc964ff")).ok());
  EXPECT_EQ(f.service.requests_to(path).size(), 3u);
  // The id is parsed before anything is sent. This text is no UUID, so it never becomes part of a
  // path, and the total stays at the three requests already made.
  auto bad = f.run(api::delete_device(*f.client, "tok", "../account"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), api::plain_error("invalid_device_id_response"));
  EXPECT_EQ(f.service.requests().size(), 3u);

  // The installation secret is optional: with it the body carries the field, without it the body
  // is an empty object and not a null field.
  EXPECT_TRUE(f.run(api::post_sign_out(*f.client, "tok", std::string("inst"))).ok());
  EXPECT_TRUE(f.run(api::post_sign_out(*f.client, "tok", std::nullopt)).ok());
  const auto outs = f.service.requests_to("/api/mobile/sign-out");
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0].body, R"({"installation_secret":"inst"})");
  EXPECT_EQ(outs[1].body, "{}");
  EXPECT_EQ(outs[1].header("Authorization"), "Bearer tok");
}

}  // namespace
}  // namespace zarnik
