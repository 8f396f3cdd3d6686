// The certificate, the key check of the secret key, the loopback guard and the API document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "pkg/models/definitions.h"
#include "restapi/cert.h"
#include "restapi/configure_api.h"
#include "restapi/embedded_spec.h"
#include "restapi/origin_guard.h"
#include "restapi/run_api_server.h"

namespace vusk::restapi {
namespace {

using operations::Request;
using operations::Response;

X509* ReadCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

TEST(Certificate, HasTheFieldsOfASelfSignedServerCertificate) {
  const auto now = std::chrono::system_clock::now();
  auto [pair, err] = GenSelfSigned(kServerName, 2048, ThirtyYearsAfter(now));
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_THAT(pair.key_pem, ::testing::StartsWith("-----BEGIN RSA PRIVATE KEY-----"));
  X509* cert = ReadCert(pair.cert_pem);
  ASSERT_NE(cert, nullptr);

  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof(cn));
  EXPECT_STREQ(cn, "VuskDesktop");
  EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(cert)), 1);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
  EVP_PKEY* key = X509_get0_pubkey(cert);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
  EXPECT_EQ(X509_verify(cert, key), 1) << "signed with its own key";
  EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);

  EXPECT_EQ(X509_get_key_usage(cert), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  EXPECT_EQ(X509_get_extended_key_usage(cert), static_cast<uint32_t>(XKU_SSL_SERVER));
  EXPECT_EQ(X509_check_ca(cert), 0);
  auto* bc = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_basic_constraints, nullptr, nullptr));
  ASSERT_NE(bc, nullptr) << "basic constraints are present";
  EXPECT_FALSE(bc->ca);
  BASIC_CONSTRAINTS_free(bc);
  EXPECT_EQ(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr), nullptr);

  // Valid from now for thirty calendar years.
  int days = 0, secs = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
  EXPECT_GE(days, 30 * 365 + 7);
  EXPECT_LE(days, 30 * 365 + 8);
  const time_t start = std::chrono::system_clock::to_time_t(now);
  EXPECT_LE(X509_cmp_time(X509_get0_notBefore(cert), nullptr), 0);
  time_t before = start - 5;
  EXPECT_GT(X509_cmp_time(X509_get0_notBefore(cert), &before), 0);

  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
  EXPECT_LE(BN_num_bits(bn), 62);
  EXPECT_FALSE(BN_is_negative(bn));
  BN_free(bn);

  auto [again, err2] = GenSelfSigned(kServerName, 2048, ThirtyYearsAfter(now));
  ASSERT_EQ(err2, nullptr);
  X509* other = ReadCert(again.cert_pem);
  EXPECT_NE(ASN1_INTEGER_cmp(serial, X509_get0_serialNumber(other)), 0) << "a fresh serial every time";
  EXPECT_NE(again.key_pem, pair.key_pem) << "a fresh key every time";
  X509_free(other);
  X509_free(cert);
}

TEST(Certificate, ThirtyCalendarYears) {
  auto at = [](int y, int m, int d) {
    std::tm tm{};
    tm.tm_year = y - 1900, tm.tm_mon = m - 1, tm.tm_mday = d, tm.tm_hour = 12;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
  };
  EXPECT_EQ(ThirtyYearsAfter(at(2026, 12, 15)), at(2056, 12, 15));
  EXPECT_EQ(ThirtyYearsAfter(at(2024, 2, 29)), at(2054, 3, 1));
}

struct Call {
  std::string target = "/api/v1/health";
  operations::Headers headers = {};
  std::string method = "GET";
};

Response Do(const operations::HTTPHandler& h, const Call& c) {
  Request req;
  req.method = c.method;
  req.target = c.target;
  req.headers = c.headers;
  Response w;
  h(req, w);
  return w;
}

operations::HTTPHandler Configured(std::unique_ptr<operations::VuskAPI>& api, std::string secret) {
  api = operations::NewVuskAPI(operations::Document{.json = "{}", .title = "t"});
  return configureAPIHandlers(*api, {.install =
                                         [](operations::VuskAPI& a) {
                                           a.HealthHandler = [](operations::HealthParams,
                                                                const std::optional<operations::Principal>&) {
                                             return operations::Make<operations::HealthOK>();
                                           };
                                         },
                                     .secret_key = std::move(secret)});
}

TEST(KeyCheck, SecretKeyWantsOneOfTheTwoHeaders) {
  std::unique_ptr<operations::VuskAPI> api;
  auto h = Configured(api, "K3y");
  const std::vector<std::pair<operations::Headers, int>> cases = {
      {{{"X-API-Key", "K3y"}}, 200},
      {{{"X-Secret-Key", "K3y"}}, 200},
      {{{"X-API-Key", "bad"}, {"X-Secret-Key", "K3y"}}, 200},
      {{{"X-API-Key", "k3y"}}, 500},
      {{{"X-API-Key", "K3y "}}, 500},
      {{{"X-Secret-Key", "K3"}}, 500},
      {{}, 401},
      {{{"X-API-Key", ""}, {"X-Secret-Key", ""}}, 401},
  };
  for (const auto& [headers, status] : cases) {
    EXPECT_EQ(Do(h, {.headers = headers}).status, status) << ::testing::PrintToString(headers);
  }
  EXPECT_EQ(Do(h, {.headers = {{"X-API-Key", "x"}}}).body, R"({"code":500,"message":"invalid api key"})");
  EXPECT_EQ(Do(h, {.headers = {{"X-API-Key", "x"}, {"X-Secret-Key", "y"}}}).body,
            R"({"code":500,"message":"invalid secret key"})");
  EXPECT_EQ(Do(h, {.target = "/swagger.json"}).status, 200);
  EXPECT_EQ(api->Validate(), nullptr);
}

TEST(KeyCheck, WithoutSecretKeyEveryRequestPasses) {
  std::unique_ptr<operations::VuskAPI> api;
  auto h = Configured(api, "");
  for (const operations::Headers& headers :
       std::vector<operations::Headers>{{},
                                        {{"X-API-Key", "anything"}},
                                        {{"X-Secret-Key", ""}},
                                        {{"X-API-Key", "a"}, {"X-Secret-Key", "b"}}}) {
    EXPECT_EQ(Do(h, {.headers = headers}).status, 200) << ::testing::PrintToString(headers);
  }
  EXPECT_EQ(Do(h, {.target = "/api/v1/about"}).status, 501) << "a slot nobody filled";
}

TEST(HeadCheck, RefusesAndBoundsARequestBeforeItsBody) {
  std::unique_ptr<operations::VuskAPI> api;
  auto h = Configured(api, "K3y");
  const operations::HeadCheck check = GuardHead(api->ServeHead(), OriginGuard{.port = 8080, .secure = false});
  auto admit = [&](const Call& c, Response& w) {
    Request head;
    head.method = c.method;
    head.target = c.target;
    head.headers = c.headers;
    return check(head, w);
  };
  const operations::Headers key = {{"X-API-Key", "K3y"}};
  struct Case {
    Call call;
    bool refused;
    int status;  // of a refusal
    size_t max_body;
    bool waits;
  };
  const std::vector<Case> cases = {
      {{.headers = key}, false, 0, operations::kSmallBody, false},
      {{.target = "/api/v1/uploads", .headers = key, .method = "POST"},
       false,
       0,
       operations::kListBody,
       true},
      {{.target = "/api/v1/settings/worker_count", .headers = key}, false, 0, operations::kSmallBody, false},
      // A setting is stored before it is in force: a store write waits on the disk.
      {{.target = "/api/v1/settings/worker_count", .headers = key, .method = "POST"},
       false,
       0,
       operations::kSmallBody,
       true},
      {{.target = "/api/v1/transfers/summary", .headers = key}, false, 0, operations::kSmallBody, true},
      {{.target = "/api/v1/login", .headers = key, .method = "POST"}, false, 0, operations::kSmallBody, true},
      {{.target = "/api/v1/automations/import", .headers = key, .method = "POST"},
       false,
       0,
       operations::kRecordBody,
       true},
      {{.target = "/api/v1/uploads", .headers = {{"X-API-Key", "bad"}}, .method = "POST"},
       true,
       500,
       0,
       false},
      {{.target = "/api/v1/uploads", .method = "POST"}, true, 401, 0, false},
      {{.target = "/api/v1/uploads",
        .headers = {{"X-API-Key", "K3y"}, {"Host", "evil.example:8080"}},
        .method = "POST"},
       true,
       403,
       0,
       false},
      {{.target = "/nowhere", .method = "POST"}, false, 0, operations::kSmallBody, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.method + " " + c.call.target);
    Response w;
    operations::Admission a = admit(c.call, w);
    EXPECT_EQ(a.refused, c.refused);
    if (c.refused) {
      EXPECT_EQ(w.status, c.status);
      EXPECT_EQ(w.status, Do(GuardLoopback(h, {.port = 8080}), c.call).status)
          << "the same answer as the handler";
      continue;
    }
    EXPECT_EQ(a.max_body, c.max_body);
    EXPECT_EQ(a.waits, c.waits);
  }
}

TEST(Routing, AnEmptyIDNeverNamesEveryTransfer) {
  std::unique_ptr<operations::VuskAPI> api;
  auto h = Configured(api, "");
  const std::vector<std::tuple<std::string, std::string, int>> cases = {
      {"DELETE", "/api/v1/downloads/", 404},
      {"DELETE", "/api/v1/downloads/.", 404},
      {"DELETE", "/api/v1/downloads/..", 404},
      {"DELETE", "/api/v1/uploads//", 404},
      {"POST", "/api/v1/uploads//pause", 404},
      {"POST", "/api/v1/downloads/./resume", 404},
      // A dot segment anywhere: never resolved into another route.
      {"DELETE", "/api/v1/downloads/x/..", 404},
      {"DELETE", "/api/v1/uploads/abc/..", 404},
      {"DELETE", "/api/v1/uploads/abc/../", 404},
      {"DELETE", "/api/v1/downloads//..", 404},
      {"POST", "/api/v1/uploads/abc/../pause", 404},
      {"POST", "/api/v1/uploads/a/b/../../pause", 404},
      {"POST", "/api/v1/downloads/abc/../resume", 404},
      {"POST", "/api/v1/downloads/abc/./../resume", 404},
      {"GET", "/api/v1/./x/../about?x=1", 404},
      {"GET", "/api/v1/about/.", 404},
      {"GET", "/api/v1/downloads/%2e%2e", 501},
      // The routes of every transfer, and cleaning that removes no id.
      {"DELETE", "/api/v1/downloads", 501},
      {"POST", "/api/v1/uploads/pause", 501},
      {"GET", "/api//v1/uploads", 501},
      {"GET", "/api/v1//downloads/d1", 501},
      {"GET", "/api/v1/settings/download_rate_limit/", 501},
  };
  for (const auto& [method, target, status] : cases) {
    EXPECT_EQ(Do(h, {.target = target, .method = method}).status, status) << method << " " << target;
  }
}

TEST(Routing, AQueryOfManyKeysIsBoundQuickly) {
  std::unique_ptr<operations::VuskAPI> api;
  auto h = Configured(api, "");
  std::string target = "/api/v1/transfers?";
  for (int i = 0; i < 100000; ++i) target += "k" + std::to_string(i) + "=v&";
  auto answered = std::async(std::launch::async, [&] { return Do(h, {.target = target}).status; });
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answered.get(), 501);
}

TEST(KeyCheck, ComparesWholeKeys) {
  EXPECT_TRUE(KeyMatches("abc", "abc"));
  EXPECT_FALSE(KeyMatches("abd", "abc"));
  EXPECT_FALSE(KeyMatches("ab", "abc"));
  EXPECT_FALSE(KeyMatches("abcd", "abc"));
  EXPECT_FALSE(KeyMatches("", "abc"));
}

TEST(OriginGuard, RefusesBrowserRequestsFromElsewhere) {
  int reached = 0;
  auto h = GuardLoopback([&](const Request&, Response& w) { ++reached, w.status = 200; },
                         OriginGuard{.port = 8080, .secure = false});
  struct Case {
    operations::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, 200},
      {{{"Host", "localhost:8080"}}, 200},
      {{{"Host", "LocalHost:8080"}}, 200},
      {{{"Host", "127.0.0.1:8080"}}, 200},
      {{{"Host", "127.1.2.3:8080"}}, 200},
      {{{"Host", "[::1]:8080"}}, 200},
      {{{"Host", "localhost:8080"}, {"Origin", "http://localhost:8080"}, {"Sec-Fetch-Site", "same-origin"}},
       200},
      {{{"Host", "localhost:8080"}, {"Sec-Fetch-Site", "none"}}, 200},
      {{{"Host", "evil.example:8080"}}, 403},
      {{{"Host", "localhost.evil.example:8080"}}, 403},
      {{{"Host", "127.0.0.1.nip.io:8080"}}, 403},
      {{{"Host", "localhost"}}, 403},
      {{{"Host", "localhost:9090"}}, 403},
      {{{"Host", "128.0.0.1:8080"}}, 403},
      {{{"Host", "localhost:8080"}, {"Origin", "http://evil.example"}}, 403},
      {{{"Host", "localhost:8080"}, {"Origin", "null"}}, 403},
      {{{"Host", "localhost:8080"}, {"Origin", "http://localhost:3000"}}, 403},
      {{{"Host", "localhost:8080"}, {"Origin", "https://localhost:8080"}}, 403},
      {{{"Host", "localhost:8080"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
  };
  for (const Case& c : cases) {
    reached = 0;
    Response w = Do(h, {.headers = c.headers});
    EXPECT_EQ(w.status, c.status) << ::testing::PrintToString(c.headers);
    EXPECT_EQ(reached, c.status == 200 ? 1 : 0);
    if (c.status == 403) {
      EXPECT_THAT(w.body, ::testing::StartsWith(R"({"code":403,"message":)"));
    }
  }
  EXPECT_EQ(Do(h, {.headers = {{"Host", "evil.example:8080"}}}).body,
            R"({"code":403,"message":"host \"evil.example:8080\" is not allowed"})");
  auto tls = GuardLoopback([](const Request&, Response& w) { w.status = 200; },
                           OriginGuard{.port = 443, .secure = true});
  EXPECT_EQ(Do(tls, {.headers = {{"Host", "localhost"}, {"Origin", "https://127.0.0.1"}}}).status, 200);
}

TEST(OriginGuard, HoldsOnAListenerOfAllAddresses) {
  auto h = GuardLoopback([](const Request&, Response& w) { w.status = 200; },
                         OriginGuard{.port = 8080, .secure = false, .loopback = false, .name = "agent.lan"});
  struct Case {
    operations::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {{{"Host", "192.168.1.20:8080"}}, 200},
      {{{"Host", "10.0.0.1"}}, 200},
      {{{"Host", "[fe80::1]:8080"}}, 200},
      {{{"Host", "localhost:9999"}}, 200},
      {{{"Host", "Agent.LAN:8080"}}, 200},
      {{{"Host", "192.168.1.20:8080"}, {"Origin", "http://192.168.1.20:8080"}}, 200},
      {{{"Host", "rebound.example:8080"}}, 403},
      {{{"Host", "192.168.1.20.nip.io:8080"}}, 403},
      {{{"Host", "[not-an-address]:8080"}}, 403},
      {{{"Host", "192.168.1.20:8080"}, {"Origin", "http://rebound.example:8080"}}, 403},
      {{{"Host", "192.168.1.20:8080"}, {"Origin", "http://192.168.1.20:3000"}}, 403},
      {{{"Host", "192.168.1.20:8080"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      // An Origin names this listener only as the Host does.
      {{{"Host", "agent.lan:8080"}, {"Origin", "http://AGENT.lan:8080"}}, 200},
      {{{"Host", "[fe80::1]:8080"}, {"Origin", "http://[fe80::1]:8080"}}, 200},
      {{{"Host", "192.168.1.20:8080"}, {"Origin", "http://203.0.113.5:8080"}}, 403},
      {{{"Host", "127.0.0.1:8080"}, {"Origin", "http://203.0.113.5:8080"}}, 403},
      {{{"Host", "192.168.1.20:8080"}, {"Origin", "http://localhost:8080"}}, 403},
      {{{"Host", "192.168.1.20:8080"}, {"Origin", "http://[::1]:8080"}}, 403},
      {{{"Host", "agent.lan:8080"}, {"Origin", "http://192.168.1.20:8080"}}, 403},
      {{{"Host", "192.168.1.20"}, {"Origin", "http://192.168.1.20:8080"}}, 403},
      {{{"Origin", "http://192.168.1.20:8080"}}, 403},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Do(h, {.headers = c.headers}).status, c.status) << ::testing::PrintToString(c.headers);
  }
}

// Where the document says the API answers: the listener that serves it, not a fixed address.
TEST(Document, NamesTheListenerThatServesIt) {
  struct Case {
    Listener::Kind kind;
    std::string host_name;  // as the listen address names it
    uint16_t port;
    bool secure;
    std::string host;  // "" : no host in the document
    std::string scheme;
  };
  const Case cases[] = {
      {Listener::Kind::kTCP, "127.0.0.1", 8123, false, "127.0.0.1:8123", "http"},
      {Listener::Kind::kTCP, "localhost", 9000, true, "localhost:9000", "https"},
      {Listener::Kind::kTCP, "::1", 8080, false, "[::1]:8080", "http"},
      {Listener::Kind::kTCP, "", 8080, false, "localhost:8080", "http"},
      {Listener::Kind::kTCP, "0.0.0.0", 7000, true, "localhost:7000", "https"},
      {Listener::Kind::kTCP, "::", 7000, false, "localhost:7000", "http"},
      {Listener::Kind::kUnix, "", 0, false, "", "http"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_name + ":" + std::to_string(c.port));
    const ServedAt at = ServedAtOf(c.kind, c.host_name, c.port, c.secure);
    EXPECT_EQ(at.host, c.host);
    EXPECT_EQ(at.scheme, c.scheme);
    const std::string text = SwaggerJSON(at);
    auto [spec, err] = LoadSwaggerSpec(text);
    ASSERT_EQ(err, nullptr) << base::Message(err);
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(doc["schemes"], nlohmann::ordered_json::array({c.scheme}));
    if (c.host.empty()) {
      EXPECT_FALSE(doc.contains("host"));
    } else {
      EXPECT_EQ(doc["host"], c.host);
    }
    EXPECT_EQ(doc["basePath"], "/api/v1");
  }
}

// What the answers carry, as the document must say it: a list written as null is nullable, the
// job counts are numbers, a link's empty e-mail and zero expiry are not refused by their formats,
// and packageInfo takes its values from the query.
TEST(Document, DeclaresWhatTheAnswersCarry) {
  const nlohmann::json doc = nlohmann::json::parse(SwaggerJSON());
  const auto& defs = doc["definitions"];
  EXPECT_EQ(defs["TransferStatus"]["properties"]["items"]["x-nullable"], true);
  EXPECT_EQ(defs["DiskJobCountStatus"]["additionalProperties"]["type"], "integer");
  const auto& link = defs["LinkInfo"]["properties"];
  EXPECT_FALSE(link["email"].contains("format")) << link["email"];
  EXPECT_THAT(link["email"].value("description", ""), ::testing::HasSubstr("empty"));
  EXPECT_THAT(link["expiry"].value("description", ""), ::testing::HasSubstr("0001-01-01T00:00:00.000Z"));
  for (const auto& p : doc["paths"]["/package"]["get"]["parameters"]) EXPECT_EQ(p["in"], "query") << p;
  EXPECT_THAT(doc["paths"]["/settings/download_rate_limits"]["post"].value("description", ""),
              ::testing::HasSubstr(R"(the key "" (the empty text) is the global limit)"));
}

TEST(Document, IsMadeFromTheDeclarations) {
  auto [spec, err] = LoadSwaggerSpec(SwaggerJSON());
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(spec.base_path, "/api/v1");
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(SwaggerJSON());
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("produces", "schemes", "swagger", "info", "host", "basePath",
                                           "paths", "definitions", "securityDefinitions", "security"));
  EXPECT_EQ(doc["produces"], nlohmann::ordered_json::parse(R"(["application/json"])"));
  // As served at the default listen address.
  EXPECT_EQ(doc["schemes"], nlohmann::ordered_json::parse(R"(["http"])"));
  EXPECT_EQ(doc["swagger"], "2.0");
  EXPECT_EQ(doc["info"]["version"], "1.0.0");
  EXPECT_EQ(doc["host"], "localhost:8080");
  EXPECT_FALSE(doc.contains("consumes"));
  EXPECT_EQ(
      doc["securityDefinitions"],
      nlohmann::ordered_json::parse(R"({"APIKeyHeader":{"type":"apiKey","name":"X-API-Key","in":"header",
                                              "description":"The secret key; also taken as \"Authorization: Bearer <key>\"."},
                                              "SecretKeyHeader":{"type":"apiKey","name":"X-Secret-Key","in":"header"}})"));
  EXPECT_EQ(doc["security"],
            nlohmann::ordered_json::parse(R"([{"APIKeyHeader":[]},{"SecretKeyHeader":[]}])"));

  EXPECT_EQ(doc["definitions"].size(), 110u);
  EXPECT_EQ(doc["definitions"].size(), models::Definitions().size());

  std::map<std::string, int> methods, places;
  std::set<std::string> ids;
  int consumes = 0, with_default = 0, ops = 0;
  std::vector<std::string> index;
  std::string last_path;
  std::set<std::string> refs;
  std::function<void(const nlohmann::ordered_json&)> collect = [&](const nlohmann::ordered_json& j) {
    if (j.is_object()) {
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (it.key() == "$ref") refs.insert(it.value().get<std::string>());
        collect(it.value());
      }
    } else if (j.is_array()) {
      for (const auto& e : j) collect(e);
    }
  };
  for (auto p = doc["paths"].begin(); p != doc["paths"].end(); ++p) {
    EXPECT_LT(last_path, p.key()) << "paths in ascending order";
    last_path = p.key();
    std::vector<std::string> order;
    for (auto m = p.value().begin(); m != p.value().end(); ++m) {
      order.push_back(m.key());
      const auto& op = m.value();
      ++ops;
      ++methods[m.key()];
      ids.insert(op["operationId"]);
      index.push_back(m.key() + " " + p.key() + " " + op["operationId"].get<std::string>());
      EXPECT_FALSE(op.contains("security")) << op["operationId"];
      EXPECT_FALSE(op.value("summary", "").empty());
      if (op.contains("consumes")) ++consumes;
      for (const auto& param : op.value("parameters", nlohmann::ordered_json::array())) {
        ++places[param["in"].get<std::string>()];
        if (param["in"] == "path") {
          EXPECT_EQ(param["required"], true);
        }
      }
      EXPECT_TRUE(op["responses"].contains("200"));
      if (op["responses"].contains("default")) {
        ++with_default;
        EXPECT_EQ(op["responses"]["default"]["schema"]["$ref"], "#/definitions/Error");
      }
      collect(op);
    }
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
      auto rank = [](const std::string& m) { return m == "get" ? 0 : m == "post" ? 1 : m == "put" ? 2 : 3; };
      return rank(a) < rank(b);
    });
    EXPECT_EQ(order, sorted) << p.key();
  }
  EXPECT_EQ(doc["paths"].size(), 91u);
  EXPECT_EQ(ops, 121);
  EXPECT_EQ(ids.size(), 121u);
  EXPECT_EQ(methods["get"], 55);
  EXPECT_EQ(methods["post"], 50);
  EXPECT_EQ(methods["put"], 6);
  EXPECT_EQ(methods["delete"], 10);
  EXPECT_EQ(places["path"], 59);
  // packageInfo's two form values are read from the query, and declared there.
  EXPECT_EQ(places["query"], 24);
  EXPECT_EQ(places["formData"], 0);
  EXPECT_EQ(places["body"], 50);
  EXPECT_EQ(consumes, 53);
  // Every operation is under the key check, health too, so each declares the error answer.
  EXPECT_EQ(with_default, 121);
  const auto& create = doc["paths"]["/downloads"]["post"]["responses"];
  EXPECT_EQ(create["203"]["schema"]["$ref"], "#/definitions/PartialPackageInfo");
  EXPECT_EQ(create["403"]["schema"]["$ref"], "#/definitions/CreateDownloadMalwareFailureResp");
  EXPECT_TRUE(doc["paths"]["/link"]["get"]["responses"].contains("203"));
  EXPECT_TRUE(doc["paths"]["/package"]["get"]["responses"].contains("203"));
  collect(doc["definitions"]);
  for (const std::string& ref : refs) {
    ASSERT_TRUE(ref.starts_with("#/definitions/"));
    EXPECT_TRUE(doc["definitions"].contains(ref.substr(14))) << ref << " names no definition";
  }
  // The index of the route table, spot-checked at both ends and where a path holds many methods.
  EXPECT_EQ(index.front(), "get /about about");
  EXPECT_EQ(index.back(), "get /version_check versionCheck");
  EXPECT_THAT(index, ::testing::IsSupersetOf({"get /uploads getUploads", "post /uploads createTeamUpload",
                                              "delete /uploads deleteUploads",
                                              "post /uploads/{upload_id}/fifo_rank setUploadFifoRank"}));
  // Path values come first, in the path's order, so a generated client's arguments follow the URL.
  auto names = [&](const char* path, const char* method) {
    std::vector<std::string> out;
    for (const auto& p : doc["paths"][path][method]["parameters"]) out.push_back(p["name"]);
    return out;
  };
  EXPECT_THAT(names("/uploads/{upload_id}/items/{item_id}", "get"),
              ::testing::ElementsAre("upload_id", "item_id"));
  EXPECT_THAT(names("/downloads/{download_id}/items/{item_id}", "get"),
              ::testing::ElementsAre("download_id", "item_id"));
  EXPECT_THAT(names("/uploads/{upload_id}", "delete"),
              ::testing::ElementsAre("upload_id", "itemIDs", "item_ids"));
  // An inline body is described in place.
  const auto& fifo = doc["paths"]["/uploads/{upload_id}/fifo_rank"]["post"]["parameters"][1];
  EXPECT_EQ(fifo["name"], "fifo_rank");
  EXPECT_EQ(fifo["required"], true);
  EXPECT_EQ(fifo["schema"]["type"], "object");
}

}  // namespace
}  // namespace vusk::restapi
