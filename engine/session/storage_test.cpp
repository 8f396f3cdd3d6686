/*
 * Checks how sessions present themselves and expire, and how the session store saves, loads,
 * deletes and upgrades its rows. The storage tests each make their own TestDatabase and open a
 * store on it, which runs the real migrations. Where a state cannot be reached through the store,
 * such as an old layout, a newer version number or a damaged column, RunSQL writes it straight
 * into the database. Tokens are built here by hand, because loading a session parses the token to
 * get its expiry.
 */
#include "engine/session/storage.h"

#include <gtest/gtest.h>

#include "pkg/errors/codes.h"
#include "pkg/storage/testing.h"

namespace vusk::session {
namespace {

using storage::Tx;
using storage::WorkResult;
using storage::testing::TestDatabase;

// Gathers bytes in val and gives out six bits at a time; bits is the shift for the next group and
// is negative while too few bits are waiting. For the single byte 65, bits goes from -6 to 2, 65
// >> 2 gives index 16 (Q), and bits falls to -4. The mask drops bits that were already given out.
std::string Base64URL(const std::string& in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  int val = 0, bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(table[(val >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  // Pads the leftover bits with zeros to a full group. After the byte 65 the shift is -4 + 8 = 4,
  // and (65 << 8) >> 4 is 1040, whose low six bits are 16, so the result is QQ, without "="
  // padding.
  if (bits > -6) out.push_back(table[((val << 8) >> (bits + 8)) & 0x3F]);
  return out;
}

// An unsigned token whose payload is the given JSON.
std::string Token(const std::string& payload) {
  return Base64URL(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64URL(payload) + ".c2lnbmF0dXJl";
}

// The claim is written as a bare JSON number in whole seconds, the form in which the tests compare
// it after a load.
std::string TokenExpiringAt(int64_t unix_seconds) {
  return Token(R"({"sub":"u1","exp":)" + std::to_string(unix_seconds) + "}");
}

// ASSERT_EQ leaves only this helper when the statement fails; the calling test carries on with its
// next line.
void RunSQL(storage::Manager& m, const std::string& sql) {
  auto err = m.QueueAndWait([&](Tx& tx) {
    auto r = tx.Exec(sql);
    return WorkResult{r.err ? errors::New(r.err, errors::kCodeInsert) : nullptr};
  });
  ASSERT_EQ(err, nullptr) << base::Message(err);
}

// ASSERT macros need a void function, so this one uses EXPECT and the callers check the returned
// pointer themselves. The explicit move is needed because a structured binding is not moved on
// return by itself.
std::unique_ptr<Storage> Open(TestDatabase& t) {
  auto [store, err] = NewStorage(*t.manager, t.logger);
  EXPECT_EQ(err, nullptr) << base::Message(err);
  return std::move(store);
}

// Expiry is tested one second before and sixty seconds after the same instant. A zero expiration
// counts as expired, not as lasting forever. The two kinds of session also send their secret under
// different header names.
TEST(Session, KindsGiveTheirKeyHeaderAndExpire) {
  const int64_t now = base::Time::Now().UnixSeconds();
  const base::Time at = base::Time::Unix(now);
  auto past =
      NewUserSession("https://api.example", "u1", "a@b.example", "tok", true, base::Time::Unix(now - 1), at);
  auto future = NewUserSession("https://api.example", "u1", "", "tok", false, base::Time::Unix(now + 60), at);
  auto never = NewUserSession("https://api.example", "u1", "", "tok", false, base::Time(), at);
  EXPECT_TRUE(past->Expired(at));
  EXPECT_FALSE(future->Expired(at));
  EXPECT_TRUE(never->Expired(at));  // no "exp" claim
  EXPECT_EQ(past->UserAuth().Name, "X-User-Token");
  EXPECT_EQ(past->UserAuth().Value, "tok");
  EXPECT_LE(now - 1, past->Created().UnixSeconds());
  EXPECT_TRUE(past->Created().Equal(at)) << "created at the time given";

  auto key = NewAPIKeySession("https://api.example", "k-123");
  EXPECT_EQ(key->UserAuth().Name, "X-API-Key");
  EXPECT_EQ(key->UserAuth().Value, "k-123");
  EXPECT_EQ(key->Backend(), "https://api.example");
}

TEST(SessionStorage, SavesOneRowPerBackendAndLoadsItBack) {
  TestDatabase t;
  auto store = Open(t);
  ASSERT_TRUE(store);
  const int64_t exp = 1900000000;
  // The first token expires five seconds earlier than the second, so the expiry check below would
  // also notice if the first row had survived.
  auto first = NewUserSession("https://a.example", "u1", "one@a.example", TokenExpiringAt(exp - 5), false,
                              base::Time::Unix(exp - 5), base::Time::Now());
  auto second = NewUserSession("https://a.example", "u2", "two@a.example", TokenExpiringAt(exp), true,
                               base::Time::Unix(exp), base::Time::Now());
  auto other = NewUserSession("https://b.example", "u3", "", TokenExpiringAt(exp), false,
                              base::Time::Unix(exp), base::Time::Now());
  for (const auto& s : {first, second, other}) ASSERT_EQ(store->SaveSession(s), nullptr);

  auto [loaded, err] = store->LoadSession("https://a.example");
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(loaded->UserID(), "u2");  // the second save replaced the first
  EXPECT_EQ(loaded->Token(), second->Token());
  EXPECT_TRUE(loaded->EmailConfirmed());
  EXPECT_EQ(loaded->Email(), "");  // not stored
  // This value has come back out of the token, since the Expiration given to NewUserSession is not
  // written to the table.
  EXPECT_EQ(loaded->Expiration().UnixSeconds(), exp);
  EXPECT_TRUE(loaded->Created().Equal(second->Created()));
  EXPECT_EQ(loaded->Backend(), "https://a.example");

  auto [b, berr] = store->LoadSession("https://b.example");
  ASSERT_EQ(berr, nullptr);
  EXPECT_EQ(b->UserID(), "u3");

  ASSERT_EQ(store->DeleteSession("https://a.example"), nullptr);
  ASSERT_EQ(store->DeleteSession("https://a.example"), nullptr);  // no row: still fine
  EXPECT_EQ(store->LoadSession("https://a.example").err, errors::ErrDatabaseNotFound);
  EXPECT_EQ(store->LoadSession("https://b.example").err, nullptr);
}

// Walks through three results of a load that gives no session, each with its own code: no row, a
// token that does not parse, and a column that does not scan.
TEST(SessionStorage, APIKeySessionsAreNotStoredAndBrokenTokensAreReported) {
  TestDatabase t;
  auto store = Open(t);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->SaveSession(NewAPIKeySession("https://a.example", "secret")), nullptr);
  EXPECT_EQ(store->SaveSession(nullptr), nullptr);
  auto [none, err] = store->LoadSession("https://a.example");
  EXPECT_EQ(err, errors::ErrDatabaseNotFound);
  EXPECT_EQ(err->Code(), errors::kCodeDatabaseNotFound);
  EXPECT_EQ(err->Message(), "no results in database");

  // Saving does not look inside the token, so the broken one is stored without complaint and only
  // the load reports it.
  ASSERT_EQ(store->SaveSession(NewUserSession("https://a.example", "u1", "", "not-a-token", false,
                                              base::Time(), base::Time::Now())),
            nullptr);
  auto [bad, bad_err] = store->LoadSession("https://a.example");
  ASSERT_NE(bad_err, nullptr);
  EXPECT_EQ(bad_err->Code(), errors::kCodeTokenUnreadable);
  EXPECT_EQ(bad_err->Message().rfind("parsing token: ", 0), 0u) << bad_err->Message();

  // The token in this row is still broken, but the scan comes first, so the code is now kCodeQuery
  // and no longer kCodeTokenUnreadable.
  RunSQL(*t.manager, "UPDATE Sessions SET EmailConfirmed = 'maybe'");
  auto [unreadable, scan_err] = store->LoadSession("https://a.example");
  ASSERT_NE(scan_err, nullptr);
  EXPECT_EQ(scan_err->Code(), errors::kCodeQuery);
  EXPECT_EQ(scan_err->Message().rfind("scan failed: ", 0), 0u) << scan_err->Message();
}

TEST(SessionStorage, UpgradesTheLayoutBeforeVersionTablesKeepingItsRows) {
  TestDatabase t;
  // This layout has neither a SessionVersion table nor an EmailConfirmed column. The token t2
  // would not parse, which does no harm here: the migration copies tokens as they are, and only
  // the first row is loaded.
  RunSQL(*t.manager,
         "CREATE TABLE Sessions (Backend TEXT PRIMARY KEY, UserID TEXT, Token TEXT, Created DATETIME);"
         "INSERT INTO Sessions VALUES ('https://a.example', 'u1', '" +
             TokenExpiringAt(1900000000) +
             "', '2023-05-06 07:08:09.5+02:00');"
             "INSERT INTO Sessions VALUES ('https://b.example', 'u2', 't2', '2023-05-06 07:08:10+00:00');");
  auto store = Open(t);
  ASSERT_TRUE(store);
  auto [a, err] = store->LoadSession("https://a.example");
  ASSERT_EQ(err, nullptr) << base::Message(err);
  EXPECT_EQ(a->UserID(), "u1");
  EXPECT_FALSE(a->EmailConfirmed());
  // Both the half second and the +02:00 offset must survive the copy into the new table.
  EXPECT_EQ(a->Created().FormatSQL(), "2023-05-06 07:08:09.5+02:00");

  int64_t version = 0, rows = 0, unconfirmed = 0;
  auto qerr = t.manager->AsyncJob([&](Tx& tx) -> WorkResult {
    EXPECT_EQ(tx.QueryRow("SELECT Number FROM SessionVersion").Scan(version), nullptr);
    EXPECT_EQ(tx.QueryRow("SELECT COUNT(*) FROM Sessions").Scan(rows), nullptr);
    EXPECT_EQ(tx.QueryRow("SELECT COUNT(*) FROM Sessions WHERE EmailConfirmed = FALSE").Scan(unconfirmed),
              nullptr);
    return {};
  });
  ASSERT_EQ(qerr, nullptr);
  // In order: version 2, two rows kept, and both of them unconfirmed.
  EXPECT_EQ((std::vector<int64_t>{version, rows, unconfirmed}), (std::vector<int64_t>{2, 2, 2}));
  EXPECT_TRUE(t.logger->Contains(logging::Level::kInfo, "Migrating session database from version 1 to 2"));

  // Opening again migrates nothing.
  t.logger->Clear();
  ASSERT_TRUE(Open(t));
  EXPECT_FALSE(t.logger->Contains(logging::Level::kInfo, "Migrating session database"));
}

TEST(SessionStorage, NewerTablesRefuseToStart) {
  TestDatabase t;
  ASSERT_TRUE(Open(t));
  // One above the version that this code knows, as if a later program had already used the
  // database.
  RunSQL(*t.manager, "UPDATE SessionVersion SET Number = 3");
  // Called directly because Open would count the expected error as a test failure.
  auto [store, err] = NewStorage(*t.manager, t.logger);
  EXPECT_EQ(store, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), errors::kCodeSchemaNewer);
  EXPECT_EQ(
      err->Message(),
      "failed to init session storage db: session table has already been updated past the desired version");
}

}  // namespace
}  // namespace vusk::session
