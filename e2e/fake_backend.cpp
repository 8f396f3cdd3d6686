/*
 * Answers the client's backend calls over HTTP from in-memory maps of packages, files and links,
 * and passes object traffic on to an S3 or a blob storage server, so that tests can watch and
 * disturb both. A request enters at Handle: control paths go to Control, storage paths are
 * forwarded by Storage, and the rest is named by KindOf and answered by Serve and Backend. On the
 * last two routes TakeFault first picks a fault for the request, and Record logs the outcome
 * afterwards. An upload runs from package to file registration, chunk URLs, file finalisation and
 * package finalisation, and finalising a file normally reads the stored object back to build its
 * hash manifest. The handlers share one non-recursive mutex, which is released before calls to
 * storage.
 */
#include "e2e/fake_backend.h"

#include <openssl/evp.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "client/files/files/files.h"
#include "client/records/admin/system_version.h"
#include "client/records/admin/validation_config.h"
#include "client/records/error.h"
#include "client/records/files/batch_download_files.h"
#include "client/records/files/file.h"
#include "client/records/files/package.h"
#include "client/records/files/progress_channel.h"
#include "client/records/files/request_blueprint.h"
#include "client/records/files/team_package.h"
#include "client/records/portals/link.h"
#include "client/records/portals/package_link.h"
#include "client/records/portals/paged_inbox_packages.h"
#include "client/records/portals/portal_with_fields.h"
#include "client/records/portals/subdomain_portal.h"
#include "client/records/teams/contact.h"
#include "client/records/teams/team_limit.h"
#include "client/records/teams/team_with_subscription.h"
#include "client/records/teams/user_team_membership.h"
#include "client/teams/auth/auth.h"
#include "client/teams/user/user.h"
#include "e2e/http_call.h"
#include "engine/uploader/collector.h"
#include "pkg/jsonmodel/jsonmodel.h"
#include "pkg/md5/md5.h"
#include "test/http_server.h"

namespace vusk::e2e {

namespace {

using nlohmann::json;

// EVP_DecodeBlock returns whole groups of three bytes and counts padding as zero bytes, so the
// padding is subtracted by hand. "TQ==" decodes to n = 3 with pad = 2, which leaves the single
// byte "M". Input it rejects gives an empty string.
std::string Unbase64(const std::string& text) {
  // The spare three bytes keep the buffer non-empty for empty input and large enough for a text
  // whose length is not a multiple of four.
  std::string out(3 * (text.size() / 4) + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t pad = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// JWT segments use the URL alphabet without padding, so this rewrites the two differing characters
// and strips the trailing '=' signs from ordinary base64.
std::string Base64URL(const std::string& data) {
  std::string s = Base64(data);
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// A value that cannot be encoded becomes the JSON text "null", so callers get a parseable body and
// no error to handle.
template <class T>
std::string JSON(const T& value) {
  auto [text, err] = jsonmodel::Encode(value);
  return err ? std::string("null") : text;
}

test::Response JSONAnswer(int status, std::string body) {
  return test::Response(status, std::move(body)).Header("Content-Type", "application/json");
}

// The status goes out twice, as the HTTP status and as the code inside the JSON error record, so
// the two agree.
test::Response ErrorAnswer(int status, const std::string& message) {
  client::records::Error e{.Code = status, .Message = message};
  return JSONAnswer(status, JSON(e));
}

// Starts after the leading slash: "/v1/auth" gives {"v1", "auth"}. A trailing slash adds an empty
// last segment, which changes the count that the routing compares, so "/v1/auth/" has three
// segments and does not match a two-segment route.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> out;
  size_t at = 1;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// A parameter that is present but empty is treated like a missing one, so "start=" also yields the
// default.
std::string QueryOr(const std::string& target, std::string_view name, const char* absent) {
  std::string v = uploader::queryValue(target, name);
  return v.empty() ? absent : v;
}

// The target with the signature of a SAS query left out, as the request list shows it.
std::string Shown(const std::string& target) {
  size_t at = target.find("sig=");
  if (at == std::string::npos) return target;
  size_t end = target.find('&', at);
  // Keeps the four characters of "sig=" and whatever follows the next '&': "?sig=abc&se=1" is
  // shown as "?sig=REDACTED&se=1".
  return target.substr(0, at + 4) + "REDACTED" + (end == std::string::npos ? "" : target.substr(end));
}

// A token the agent can read as a JWT: no signature worth the name, an expiry far ahead.
std::string NewToken(const std::string& subject, int64_t n) {
  return Base64URL(R"({"alg":"none","typ":"JWT"})") + "." +
         Base64URL(R"({"exp":4102444800,"sub":")" + subject + R"(","jti":")" + std::to_string(n) + "\"}") +
         ".c2ln";
}

// A file as registered by AddFile or Seed. Its size, chunk size and manifest stay at their
// defaults until the file is finalised; handlers work on copies and write the whole record back
// under the lock.
struct FileRec {
  std::string id, packageID, name, path, lastModified;
  int64_t size = 0;
  int64_t chunkSize = 0;
  // Closes the file to further chunks and a second finalisation, and opens it for batch downloads
  // and manifest requests. One file without it blocks its package's finalisation.
  bool completed = false;
  bool directory = false;  // an empty folder named at the package's finalisation
  std::string manifest;    // JSON text, once finalised
  std::string object;      // its object on the outside storage server, when seeded from there
};

// The file list holds keys into Impl::files in order of registration. PackageOf hands out copies
// with this list empty, so code that reads or changes it has to go to the record in Impl::packages
// under the lock.
struct PackageRec {
  std::string id, teamID, name, token, storage;  // storage "s3" or "az"
  bool finalized = false;
  std::vector<std::string> files{};
};

// An empty password means the link needs none. GetLink compares the secret with the request's
// query, and completions goes up by one with each successful completion call.
struct LinkRec {
  std::string id, packageID, secret, password;
  int64_t completions = 0;
};

// A rule armed through the control endpoint, or built on the fly by the chaos settings. It applies
// to requests of its kind whose target contains match, where an empty match fits every target; a
// status of 0 means that the status is not replaced.
struct Fault {
  std::string kind, match;
  int64_t nth = 1, times = 1;
  int status = 0;
  std::string body;
  std::string drop;  // "request": close without answering; "body": close after dropAfterBody bytes
  // For storage requests 0 stands for half of the answer's body. For other requests the number is
  // passed on as it is.
  size_t dropAfterBody = 0;
  int64_t delayMs = 0;
  bool corrupt = false;  // flip the first byte of the answer's body
  bool garble = false;   // cut the answer's body in half and end it with bytes no parser takes
  bool endless = false;  // a chunked answer of the fault's body (or the answer's) repeated for ever
  // seen counts the matching requests this rule has looked at and fired those it has hit. Both
  // belong to the stored rule, so TakeFault has to update it in place and not a copy.
  int64_t seen = 0, fired = 0;
  std::string name{};  // how the request list shows it; "" shows the status or the drop
};

// Faults at random, drawn from a seed: each request of the named kinds ("*": every kind) is, with
// the given chance, met by one of `faults` ("5xx": 500 to 503, "500", "502", "503", "reset":
// closed unanswered, "slow": answered after delayMs, "garbled": a body that does not parse); with
// stallRate, it is answered only after stallMs instead.
struct Chaos {
  std::vector<std::string> kinds;
  double rate = 0;
  int64_t delayMs = 0;
  // The generator's state moves on with each draw, so the same seed gives the same faults only if
  // the requests of the named kinds arrive in the same order. It is used under Impl::mu.
  std::mt19937_64 draw;
  std::vector<std::string> faults{"5xx", "slow", "garbled"};
  double stallRate = 0;
  int64_t stallMs = 10000;
};

// One answered request as the control endpoint lists it. The status is 0 when the connection was
// closed without an answer, whatever the prepared response said.
struct Logged {
  int64_t seq = 0;
  std::string kind, method, target, range, body, fault;
  int status = 0;
  size_t size = 0;      // the request's body
  size_t answered = 0;  // the answer's body
};

}  // namespace

// Holds the server, its configuration and the state that handlers share. It lives on the heap
// behind FakeBackend, so its address stays the same when the owning pointer is moved, and the
// request handler can keep a reference to it.
struct FakeBackend::Impl {
  // Start fills this and self before it installs the request handler, and the methods here only
  // read them afterwards, which is why they do so without the mutex.
  FakeBackendConfig cfg;
  test::Server server;
  std::string self;  // this server's base URL

  // Guards the counter, the maps, the faults, the chaos settings and the log. It is not recursive:
  // UserAuthorized, PackageAuthorized, PackageOf, FileOf, TakeFault, Record and Complete lock it
  // themselves, so calling one of them while holding it would deadlock.
  std::mutex mu;
  // One sequence feeds ids, token numbers and link secrets, so the numbers have gaps within a
  // kind. On a fresh server the first package is "pkg-1", its token takes 2, and the first file is
  // then "file-3".
  int64_t counter = 0;
  std::map<std::string, std::string> userTokens;  // token -> user
  std::map<std::string, PackageRec> packages;
  std::map<std::string, FileRec> files;
  std::map<std::string, LinkRec> links;
  // Searched in the order they were added; the first rule that is due takes the request.
  std::vector<Fault> faults;
  std::optional<Chaos> chaos;
  std::vector<Logged> log;

  // Changes the counter without locking, so the caller must hold mu.
  std::string NextID(const std::string& prefix) { return prefix + "-" + std::to_string(++counter); }

  // --- storage places ---

  static std::string ObjectKey(const FileRec& f) { return "packages/" + f.packageID + "/" + f.id; }
  // The address this server itself uses to complete, read back and seed objects. It goes straight
  // to storage, so these calls meet no faults and do not show up in the request list. For blobs
  // the SAS is appended last, after the caller's query if there is one.
  std::string DirectURL(const std::string& storage, const std::string& key, const std::string& query) const {
    if (storage == "s3") return cfg.s3URL + "/" + kS3Bucket + "/" + key + (query.empty() ? "" : "?" + query);
    return cfg.blobURL + "/" + kBlobAccount + "/" + kBlobContainer + "/" + key + "?" +
           (query.empty() ? "" : query + "&") + cfg.blobSAS;
  }
  // The address handed to the client. By default it points back at this server under /s3 or /blob,
  // where Handle can log and disturb the request before forwarding it; a configured front takes
  // the place of that prefix.
  std::string ProxyURL(const std::string& storage, const std::string& key, const std::string& query) const {
    if (storage == "s3") {
      return (cfg.s3Front.empty() ? self + "/s3" : cfg.s3Front) + "/" + kS3Bucket + "/" + key +
             (query.empty() ? "" : "?" + query);
    }
    return (cfg.blobFront.empty() ? self + "/blob" : cfg.blobFront) + "/" + kBlobAccount + "/" +
           kBlobContainer + "/" + key + "?" + (query.empty() ? "" : query + "&") + cfg.blobSAS;
  }
  // Where a file is read: its outside object, else the backend's pass-through.
  std::string ReadURL(const PackageRec& p, const FileRec& f) const {
    return f.object.empty() ? ProxyURL(p.storage, ObjectKey(f), "") : cfg.storageURL + "/" + f.object;
  }
  // True for blob packages when an outside storage server is configured: their chunks go to its
  // sink. AddChunks and FinalizeFile both ask here and must agree, because the sink path skips the
  // commit and the read-back.
  bool OutsideSink(const PackageRec& p) const { return !cfg.storageURL.empty() && p.storage != "s3"; }
  // Blob storage wants the block ids of one blob to have equal length, hence the zero padding:
  // index 7 becomes "blk-00000007" before the base64 step.
  static std::string BlockID(int64_t index) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "blk-%08lld", static_cast<long long>(index));
    return Base64(buf);
  }

  // --- faults and the request list ---

  std::optional<Fault> TakeFault(const std::string& kind, const std::string& target) {
    std::lock_guard lk(mu);
    for (auto& f : faults) {
      if (f.kind != kind || (!f.match.empty() && target.find(f.match) == std::string::npos)) continue;
      ++f.seen;
      // With nth = 3 and times = 2 the rule lets two matching requests pass, hits the third and
      // fourth, and then steps aside. A request taken by one rule returns at once, so later rules
      // do not count it as seen.
      if (f.seen >= f.nth && f.fired < f.times) {
        ++f.fired;
        return f;
      }
    }
    if (!chaos || (std::find(chaos->kinds.begin(), chaos->kinds.end(), kind) == chaos->kinds.end() &&
                   std::find(chaos->kinds.begin(), chaos->kinds.end(), "*") == chaos->kinds.end())) {
      return std::nullopt;
    }
    Fault f;
    f.kind = kind;
    auto roll = [&] { return std::uniform_real_distribution<double>(0, 1)(chaos->draw); };
    // The stall has its own draw, made only when stallRate is above zero. Switching stalls on
    // therefore shifts the whole sequence of later draws for the same seed.
    if (chaos->stallRate > 0 && roll() < chaos->stallRate) {
      f.delayMs = chaos->stallMs;
      f.name = "chaos-stall";
      return f;
    }
    // The draw comes before the check for an empty fault list, so the generator moves on either
    // way. A rate of 0 lets every request through, since the draw is at least 0, and a rate of 1
    // lets none through, as the distribution excludes 1.
    if (roll() >= chaos->rate || chaos->faults.empty()) return std::nullopt;
    const std::string& what = chaos->faults[chaos->draw() % chaos->faults.size()];
    if (what == "5xx" || what == "500" || what == "502" || what == "503") {
      // For "5xx" the remainder picks the status: a remainder of 2 gives 502. The exact names are
      // converted from their own digits.
      f.status =
          what == "5xx" ? 500 + static_cast<int>(chaos->draw() % 4) : std::stoi(what);  // 5xx: 500 to 503
      f.name = "chaos-" + std::to_string(f.status);
    } else if (what == "reset") {
      f.drop = "request";
      f.name = "chaos-reset";
    } else if (what == "slow") {
      // Only the delay is set, so the request is served in the normal way and its answer is held
      // back.
      f.delayMs = chaos->delayMs;
      f.name = "chaos-slow";
    } else {
      // Also reached by a fault name that none of the branches above knows.
      f.garble = true;
      f.name = "chaos-garbled";
    }
    return f;
  }

  // Handle calls this once the answer is built and before it returns it, so the list follows the
  // order in which answers were ready, which can differ from the order of arrival.
  void Record(const std::string& kind, const test::Request& r, const test::Response& answer,
              const std::optional<Fault>& fault) {
    std::lock_guard lk(mu);
    // Request bodies are left out for storage traffic and above 65536 bytes, which keeps file
    // content out of the log; the size is still recorded. The fault's label is the first that
    // applies: its name, the drop, corrupt, garbled, endless, and at last the status.
    Logged l{.seq = static_cast<int64_t>(log.size()) + 1,
             .kind = kind,
             .method = r.method,
             .target = Shown(r.target),
             .range = r.Header("Range"),
             .body = kind.starts_with("storage") || r.body.size() > 65536 ? std::string() : r.body,
             .fault = !fault                 ? std::string()
                      : !fault->name.empty() ? fault->name
                      : !fault->drop.empty() ? "drop-" + fault->drop
                      : fault->corrupt       ? "corrupt"
                      : fault->garble        ? "garbled"
                      : fault->endless       ? "endless"
                                             : std::to_string(fault->status),
             .status = fault && fault->drop == "request" ? 0 : answer.status,
             .size = r.body.size(),
             .answered = answer.body.size()};
    log.push_back(std::move(l));
  }

  // --- authorisation ---

  bool UserAuthorized(const test::Request& r) {
    // If an API key is sent, it alone decides: a wrong key is refused even when a valid user token
    // comes with it.
    std::string key = r.Header("X-API-Key");
    if (!key.empty()) return key == cfg.apiKey;
    std::lock_guard lk(mu);
    return userTokens.count(r.Header("X-User-Token")) > 0;
  }
  // A package token, when sent, has to belong to exactly this package, and there is no fallback to
  // the user's credentials if it does not. Without one the user's key or token decides. The lock
  // is confined to the inner block because UserAuthorized takes it again.
  bool PackageAuthorized(const test::Request& r, const std::string& packageID) {
    std::string token = r.Header("X-Package-Token");
    if (!token.empty()) {
      std::lock_guard lk(mu);
      auto it = packages.find(packageID);
      return it != packages.end() && it->second.token == token;
    }
    return UserAuthorized(r);
  }

  // --- the backend's operations ---

  client::records::User UserRecord() const {
    client::records::User u;
    u.Email = cfg.email;
    u.ID = "user-1";
    u.Name = "E2E User";
    return u;
  }

  // The token of the user's address book, handed out with the current user's record.
  static std::string ContactToken() { return NewToken("contacts-user-1", 0); }

  std::vector<std::optional<client::records::UserTeamMembership>> Teams() const {
    std::vector<std::optional<client::records::UserTeamMembership>> out;
    // These ids are the ones CreateTeamPackage and the team routes accept, and they double as the
    // teams' subdomains.
    for (auto [id, name] : {std::pair{kS3Team, "S3 Team"}, std::pair{kBlobTeam, "Blob Team"}}) {
      client::records::UserTeamMembership t;
      t.ID = id;
      t.Name = name;
      t.Approved = true;
      t.Subdomain = std::string(id);
      // The suite's user may send and download in both teams.
      t.Policy = client::records::UserTeamPolicy{
          .Key = "member",
          .Name = "Member",
          .Rules = std::vector<std::optional<client::records::UserTeamPolicyRule>>{
              client::records::UserTeamPolicyRule{.Key = "create_uploads", .Value = "true"}}};
      out.push_back(t);
    }
    return out;
  }

  test::Response Authenticate(const test::Request& r) {
    // With exceptions turned off, a body that does not parse yields a discarded value. That is not
    // an object, so the next check turns it into a 400. The other handlers parse in the same way.
    json body = json::parse(r.body, nullptr, false);
    if (!body.is_object()) return ErrorAnswer(400, "invalid body");
    std::string email = body.value("email", "");
    std::string password = body.value("password", "");
    if (email != cfg.email || password != cfg.password) return ErrorAnswer(401, "invalid email or password");
    client::auth::AuthenticateOKBody ok;
    {
      std::lock_guard lk(mu);
      ok.Token = NewToken("user-1", ++counter);
      userTokens[ok.Token] = "user-1";
    }
    ok.User = UserRecord();
    std::vector<std::optional<client::records::UserTeam>> teams;
    // The list is set but left empty; memberships are answered by the separate team routes through
    // Teams.
    ok.Teams = teams;
    return JSONAnswer(200, JSON(ok));
  }

  test::Response Refresh(const test::Request& r) {
    if (!UserAuthorized(r)) return ErrorAnswer(401, "unauthorized");
    client::auth::RefreshOKBody ok;
    // Taken only after UserAuthorized has returned, since that function locks the same mutex.
    std::lock_guard lk(mu);
    ok.Token = NewToken("user-1", ++counter);
    // The token used for this call stays in the map, so the old and the new one are both accepted
    // from here on.
    userTokens[ok.Token] = "user-1";
    return JSONAnswer(200, JSON(ok));
  }

  test::Response CreateTeamPackage(const test::Request& r, const std::string& teamID) {
    if (!UserAuthorized(r)) return ErrorAnswer(401, "unauthorized");
    if (teamID != kS3Team && teamID != kBlobTeam) return ErrorAnswer(404, "team not found");
    json body = json::parse(r.body, nullptr, false);
    PackageRec p;
    p.teamID = teamID;
    // A missing or unreadable body does not stop the creation; the package then has an empty name.
    p.name = body.is_object() ? body.value("name", "") : "";
    // The team alone decides where the package's objects live, and every later choice between S3
    // and blob follows from this field.
    p.storage = teamID == kS3Team ? "s3" : "az";
    client::records::TeamPackage out;
    {
      // The id and the token draw on the shared counter, so both are made and stored in one locked
      // section. The local p keeps its own copy and can be read after the lock is gone.
      std::lock_guard lk(mu);
      p.id = NextID("pkg");
      p.token = NewToken(p.id, ++counter);
      packages[p.id] = p;
    }
    out.ID = p.id;
    out.Name = p.name;
    out.AccessToken = p.token;
    out.State = "uploading";
    // A provider the agent passes over, so no progress leaves for a public origin.
    out.ProgressChannels = std::vector<std::optional<client::records::ProgressChannel>>{
        client::records::ProgressChannel{.Auth = {}, .Provider = "e2e", .Topic = "upload"}};
    return JSONAnswer(201, JSON(out));
  }

  // The package without its file list, which is read under the lock where needed: a copy of the
  // list made every request of a package of many files cost as much as the package's size.
  std::optional<PackageRec> PackageOf(const std::string& id) {
    std::lock_guard lk(mu);
    auto it = packages.find(id);
    if (it == packages.end()) return std::nullopt;
    const PackageRec& p = it->second;
    return PackageRec{.id = p.id,
                      .teamID = p.teamID,
                      .name = p.name,
                      .token = p.token,
                      .storage = p.storage,
                      .finalized = p.finalized};
  }
  std::optional<FileRec> FileOf(const std::string& packageID, const std::string& id) {
    std::lock_guard lk(mu);
    auto it = files.find(id);
    // A file of another package counts as not found, so a package token cannot reach it through
    // its own package's routes.
    if (it == files.end() || it->second.packageID != packageID) return std::nullopt;
    return it->second;
  }

  // Registers a file and tells the client how to upload it: the chunk limits, the kind of storage
  // and the call that opens the upload. No object exists in storage at this point.
  test::Response AddFile(const test::Request& r, const PackageRec& p) {
    json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("name")) return ErrorAnswer(400, "invalid file");
    FileRec f;
    f.packageID = p.id;
    f.name = body.value("name", "");
    f.path = body.value("path", "");
    f.lastModified = body.value("last_modified", "");
    {
      std::lock_guard lk(mu);
      // Checked in the same locked section that adds the file, so a finalisation running at the
      // same time cannot slip in between.
      if (packages[p.id].finalized) return ErrorAnswer(400, "package is already finalized");
      f.id = NextID("file");
      files[f.id] = f;
      // Every registration is a file of the package until it is deleted, however many share its
      // path: one never finalised keeps the package from being finalised.
      packages[p.id].files.push_back(f.id);
    }
    client::files::AddFileCreatedBody out;
    out.StorageType = p.storage;
    out.MaxChunkSize = cfg.maxChunkSize;
    out.MaxChunksCount = cfg.maxChunksCount;
    client::records::File file;
    file.ID = f.id;
    file.Name = f.name;
    file.Path = f.path;
    out.File = file;
    client::records::RequestBlueprint create;
    create.Method = "POST";
    if (p.storage == "s3") {
      // On S3 this starts a multipart upload. The POST normally comes back through this server's
      // pass-through, where it is logged as "storage.create".
      create.URL = ProxyURL("s3", ObjectKey(f), "uploads");
    } else {
      // Blob storage has no call that opens a block upload, so this server answers one itself, and
      // the client can follow the same steps for both storages.
      create.URL = self + "/az-create/" + f.id;
    }
    out.CreateBlueprint = create;
    return JSONAnswer(201, JSON(out));
  }

  // Hands out one upload URL for each chunk index from start to start + count - 1. Nothing is
  // stored, so the same range can be asked for again, for instance to retry.
  test::Response AddChunks(const test::Request& r, const PackageRec& p, const FileRec& f) {
    if (f.completed) return ErrorAnswer(400, "file is already finalized");
    int64_t start = std::stoll(QueryOr(r.target, "start", "0"));
    int64_t count = std::stoll(QueryOr(r.target, "count", "1"));
    // With maxChunksCount = 100, start 99 and count 1 is the last range allowed; start 99 and
    // count 2 would reach index 100 and is refused.
    if (start < 0 || count < 1 || start + count > cfg.maxChunksCount)
      return ErrorAnswer(400, "invalid range");
    json extras = json::parse(r.body, nullptr, false);
    // The id the client got from the create call. It goes into the S3 part URLs only; blocks are
    // tied to their blob by the object key.
    std::string uploadID = extras.is_object() ? extras.value("uploadId", "") : "";
    std::vector<std::optional<client::records::RequestBlueprint>> out;
    for (int64_t k = start; k < start + count; ++k) {
      client::records::RequestBlueprint bp;
      bp.Method = "PUT";
      if (p.storage == "s3") {
        // S3 numbers parts from 1 while the chunk index starts at 0, so index 0 becomes
        // partNumber=1.
        bp.URL = ProxyURL("s3", ObjectKey(f),
                          "partNumber=" + std::to_string(k + 1) + "&uploadId=" + Escape(uploadID));
      } else if (OutsideSink(p)) {
        // This URL goes directly to the outside server, past the pass-through, so these uploads
        // are not forwarded or logged here.
        bp.URL = cfg.storageURL + "/sink/" + ObjectKey(f) + "?comp=block&blockid=" + Escape(BlockID(k));
      } else {
        bp.URL = ProxyURL("az", ObjectKey(f), "comp=block&blockid=" + Escape(BlockID(k)));
      }
      out.push_back(bp);
    }
    return JSONAnswer(200, JSON(out));
  }

  // Reads the object back and keeps its manifest; "" on success, else why not. An outside
  // object is read a chunk at a time with ranged GETs (it may be larger than memory should hold).
  std::string Complete(const PackageRec& p, FileRec& f, int64_t size, int64_t chunkSize) {
    // A chunk size of zero or less means the client named none, and the configured maximum is
    // used. This also keeps the loops below moving forward.
    const int64_t cs = chunkSize > 0 ? chunkSize : cfg.maxChunkSize;
    json hashes = json::array();
    if (f.object.empty()) {
      HttpAnswer got = Send({.method = "GET", .url = DirectURL(p.storage, ObjectKey(f), "")});
      if (got.status != 200)
        return "stored object cannot be read: " + std::to_string(got.status) + " " + got.error;
      // The declared size is checked against what storage really holds, so a lost or doubled part
      // shows up here and not at download.
      if (static_cast<int64_t>(got.body.size()) != size) {
        return "stored object holds " + std::to_string(got.body.size()) + " bytes, not " +
               std::to_string(size);
      }
      // Hashes follow the chunk borders: 10 bytes with a chunk size of 4 give hashes for bytes
      // 0-3, 4-7 and 8-9. An empty object gives an empty list.
      for (size_t at = 0; at < got.body.size(); at += static_cast<size_t>(cs)) {
        hashes.push_back(md5::MD5String(std::string_view(got.body).substr(at, static_cast<size_t>(cs))));
      }
    } else {
      for (int64_t at = 0; at < size; at += cs) {
        // The last chunk may be shorter. For size 10 and cs 4 the third round has at = 8 and want
        // = 2, and asks for "bytes=8-9", as both ends of a Range are inclusive.
        const int64_t want = std::min(cs, size - at);
        HttpAnswer got =
            Send({.url = ReadURL(p, f),
                  .headers = {{"Range", "bytes=" + std::to_string(at) + "-" + std::to_string(at + want - 1)}},
                  .timeout = std::chrono::minutes(5)});
        // A plain 200 is accepted too, but the length must match. A server that ignores Range
        // therefore passes only when the chunk is the whole object.
        if ((got.status != 206 && got.status != 200) || static_cast<int64_t>(got.body.size()) != want) {
          return "outside object " + f.object + " cannot be read at " + std::to_string(at) + ": " +
                 std::to_string(got.status) + " " + got.error;
        }
        hashes.push_back(md5::MD5String(got.body));
      }
    }
    f.size = size;
    f.chunkSize = cs;
    f.completed = true;
    // The manifest carries the chunk size, the MD5 of each chunk in file order and the hash type.
    // The size stored here is the one the hashes were cut with, so a reader can check chunk by
    // chunk.
    f.manifest = json{{"cs", cs}, {"h", hashes}, {"t", "md5"}}.dump();
    std::lock_guard lk(mu);
    files[f.id] = f;
    return {};
  }

  // Commits the uploaded chunks in storage, then lets Complete verify the object and build the
  // manifest. The record comes by value because it is a working copy, and the map changes only on
  // success.
  test::Response FinalizeFile(const test::Request& r, const PackageRec& p, FileRec f) {
    if (f.completed) return ErrorAnswer(400, "file is already finalized");
    json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("size")) return ErrorAnswer(400, "invalid finalisation");
    int64_t size = body.value("size", int64_t{0});
    int64_t chunkSize = body.value("chunk_size", int64_t{0});
    json chunks = body.value("chunkExtras", json::array());
    // A default covers a missing key but not an explicit null, so null is turned into an empty
    // list as well. Both then mean a file without chunks.
    if (chunks.is_null()) chunks = json::array();
    if (OutsideSink(p)) {
      // The sink kept nothing to read back or hash.
      f.size = size;
      f.chunkSize = chunkSize > 0 ? chunkSize : cfg.maxChunkSize;
      f.completed = true;
      std::lock_guard lk(mu);
      files[f.id] = f;
      return test::Response(204);
    }
    std::string key = ObjectKey(f);
    HttpAnswer done;
    // Without chunks there is nothing to commit, so an empty object is written with one PUT. Blob
    // storage needs the blob type header on such a request; S3 does not.
    if (chunks.empty()) {
      HeaderList h;
      if (p.storage != "s3") h.emplace_back("x-ms-blob-type", "BlockBlob");
      done = Send({.method = "PUT", .url = DirectURL(p.storage, key, ""), .headers = h});
    } else if (p.storage == "s3") {
      std::string uploadID = body.value("fileExtras", json::object()).value("uploadId", "");
      std::string xml = "<CompleteMultipartUpload>";
      // The parts are listed in the order the client sent them, with the part number and ETag it
      // collected during the upload. Both are read as strings.
      for (const auto& c : chunks) {
        xml += "<Part><PartNumber>" + c.value("partNumber", "") + "</PartNumber><ETag>" +
               c.value("etag", "") + "</ETag></Part>";
      }
      xml += "</CompleteMultipartUpload>";
      done =
          Send({.method = "POST", .url = DirectURL("s3", key, "uploadId=" + Escape(uploadID)), .body = xml});
    } else {
      std::string xml = R"(<?xml version="1.0" encoding="utf-8"?><BlockList>)";
      // The order of these entries sets the order of the bytes in the blob, so the client has to
      // send its chunks in file order. "Latest" picks the most recently uploaded version of a
      // block, which suits a chunk that was retried.
      for (const auto& c : chunks) xml += "<Latest>" + c.value("blockid", "") + "</Latest>";
      xml += "</BlockList>";
      done = Send({.method = "PUT", .url = DirectURL("az", key, "comp=blocklist"), .body = xml});
    }
    // An unreachable storage server is covered too: Send then reports status 0, which is below
    // 200. The file stays unfinished, and the client may finalise it again.
    if (done.status < 200 || done.status > 299) {
      return ErrorAnswer(400, "storage refused the file's completion: " + std::to_string(done.status));
    }
    if (std::string why = Complete(p, f, size, chunkSize); !why.empty()) return ErrorAnswer(400, why);
    return test::Response(204);
  }

  // A file leaves the package whether finalised or not; a finalised package keeps its files.
  test::Response DeleteFile(const PackageRec& p, const FileRec& f) {
    std::lock_guard lk(mu);
    if (packages[p.id].finalized) return ErrorAnswer(400, "package is already finalized");
    // The id has to leave the list together with the record. A leftover id would make the lookup
    // in FinalizePackage create a blank, uncompleted file, and the package could no longer be
    // finalised.
    std::erase(packages[p.id].files, f.id);
    files.erase(f.id);
    return test::Response(204);
  }

  client::records::File FileRecord(const FileRec& f) const {
    client::records::File out;
    out.ID = f.id;
    out.Name = f.name;
    out.Path = f.path;
    out.Size = f.size;
    out.Kind = f.directory ? "directory" : "file";
    out.Completed = f.completed;
    // An empty folder has no content and so no manifest; the field is left unset for it.
    if (!f.directory) out.Manifest = self + "/manifests/" + f.id;
    out.VirusDetected = false;
    return out;
  }

  test::Response FinalizePackage(const test::Request& r, const PackageRec& p) {
    json body = json::parse(r.body, nullptr, false);
    // Held from the check to the flag, so no file can be registered in between and end up
    // unfinished in a finalised package.
    std::lock_guard lk(mu);
    for (const auto& id : packages[p.id].files) {
      if (!files[id].completed) return ErrorAnswer(400, "package has files that are not finalized");
    }
    // Indexing a missing key adds a null to the parsed body, which is not an array, so a request
    // without folders passes through here. The object check has to come first, because indexing
    // other kinds of value by key throws.
    if (body.is_object() && body["empty_directories"].is_array()) {
      for (const auto& d : body["empty_directories"]) {
        FileRec f;
        f.id = NextID("dir");
        f.packageID = p.id;
        f.name = d.value("name", "");
        f.path = d.value("path", "");
        // Folders have nothing to upload, so they count as completed from the start. The directory
        // flag keeps them out of batch downloads.
        f.completed = true;
        f.directory = true;
        files[f.id] = f;
        packages[p.id].files.push_back(f.id);
      }
    }
    packages[p.id].finalized = true;
    return test::Response(204);
  }

  test::Response CreateLink(const test::Request& r, const PackageRec& p) {
    json body = json::parse(r.body, nullptr, false);
    LinkRec l;
    l.packageID = p.id;
    // An empty string is stored when the request names no password, and GetLink then asks for
    // none.
    l.password = body.is_object() ? body.value("password", "") : "";
    {
      std::lock_guard lk(mu);
      l.id = NextID("link");
      l.secret = "secret-" + std::to_string(++counter);
      links[l.id] = l;
    }
    client::records::PackageLink out;
    out.ID = l.id;
    out.DownloadSecret = l.secret;
    out.Active = true;
    out.Email = body.is_object() ? body.value("email", "") : "";
    return JSONAnswer(201, JSON(out));
  }

  test::Response GetLink(const test::Request& r, const std::string& linkID) {
    std::optional<LinkRec> l;
    std::optional<PackageRec> p;
    int64_t size = 0;
    {
      // The link, the package and the size are gathered in one locked section, and the answer is
      // built from the copies after it.
      std::lock_guard lk(mu);
      if (auto it = links.find(linkID); it != links.end()) l = it->second;
      if (l) {
        p = packages[l->packageID];
        // Folders and files that are not finalised add 0, because a file's size is set only when
        // it is completed.
        for (const auto& id : p->files) size += files[id].size;
      }
    }
    // An unknown link and a wrong secret get the same answer, so the client cannot tell them
    // apart.
    if (!l || uploader::queryValue(r.target, "secret") != l->secret)
      return ErrorAnswer(404, "link not found");
    client::records::Link out;
    out.ID = l->id;
    out.Name = p->name;
    out.PackageSize = size;
    out.SenderEmail = cfg.email;
    out.PackageContainsVirus = false;
    out.ProgressChannels = std::vector<std::optional<client::records::ProgressChannel>>{};
    // Without the right password the client still learns the name, the size and the sender, but
    // gets a 203 and neither the package id nor its token. A missing password and a wrong one are
    // treated alike.
    if (!l->password.empty() && r.Header("X-Link-Password") != l->password) return JSONAnswer(203, JSON(out));
    out.PackageID = p->id;
    out.PackageToken = p->token;
    return JSONAnswer(200, JSON(out));
  }

  test::Response DownloadBatch(const test::Request& r, const PackageRec& p) {
    std::vector<std::string> ids;
    // "file-3,file-4" becomes two ids. Without the parameter the package's whole list is used,
    // copied under the lock.
    if (auto wanted = uploader::queryValue(r.target, "file_ids"); !wanted.empty()) {
      size_t at = 0;
      while (at <= wanted.size()) {
        size_t comma = wanted.find(',', at);
        if (comma == std::string::npos) comma = wanted.size();
        ids.push_back(wanted.substr(at, comma - at));
        at = comma + 1;
      }
    } else {
      std::lock_guard lk(mu);
      ids = packages[p.id].files;
    }
    client::records::BatchDownloadFiles out;
    // Makes the list present even if no file qualifies, so the push_back below has something to
    // add to.
    out.Records.emplace();
    for (const auto& id : ids) {
      auto f = FileOf(p.id, id);
      // Ids that are unknown, belong to another package, are unfinished or name a folder are left
      // out silently, so the answer can hold fewer records than were asked for. FileOf locks for
      // each id, which is why the mutex is not held around this loop.
      if (!f || !f->completed || f->directory) continue;
      client::records::RequestBlueprintWithManifest rec;
      rec.ID = f->id;
      rec.Method = "GET";
      rec.URL = ReadURL(p, *f);
      rec.Manifest = self + "/manifests/" + f->id;
      rec.Size = f->size;
      out.Records->push_back(rec);
    }
    return JSONAnswer(200, JSON(out));
  }

  // Routes one backend request under /v1 or /v1.1; kind names the operation.
  test::Response Backend(const test::Request& r, std::string& kind) {
    const auto s = Split(r.path);
    const std::string& m = r.method;
    const size_t n = s.size();
    // Compares segment by segment, with "*" standing for exactly one segment of any value. The
    // number of segments has to match as well, so no route covers a longer path by accident.
    auto is = [&](std::initializer_list<const char*> parts) {
      if (parts.size() != n) return false;
      size_t i = 0;
      for (const char* part : parts) {
        if (std::string_view(part) != "*" && s[i] != part) return false;
        ++i;
      }
      return true;
    };
    // The comma operator sets kind before the handler runs, so the log carries the operation's
    // name even if the handler refuses the request.
    if (m == "POST" && is({"v1", "auth"})) return kind = "authenticate", Authenticate(r);
    if (m == "GET" && is({"v1", "auth", "refresh"})) return kind = "refresh", Refresh(r);
    if (m == "GET" && is({"v1", "system", "version"})) {
      kind = "getSystemVersion";
      return JSONAnswer(
          200, JSON(client::records::SystemVersion{.BuildTime = "", .Hash = "e2e", .Number = "1.0.0"}));
    }
    if (m == "GET" && is({"v1", "user"})) {
      kind = "getCurrentUser";
      if (!UserAuthorized(r)) return ErrorAnswer(401, "unauthorized");
      return JSONAnswer(200, JSON(client::user::GetCurrentUserOKBody{.ContactToken = ContactToken(),
                                                                     .User = UserRecord()}));
    }
    if (m == "GET" && is({"v1", "users", "*", "teams"})) {
      kind = "getUserTeams";
      if (!UserAuthorized(r)) return ErrorAnswer(401, "unauthorized");
      if (s[2] != UserRecord().ID) return ErrorAnswer(404, "user not found");
      return JSONAnswer(200, JSON(Teams()));
    }
    if (m == "GET" && is({"v1", "contacts"})) {
      // Read with the contacts token the current user's record hands out, not the user's own.
      kind = "getContacts";
      if (r.Header("X-Contact-Token") != ContactToken()) return ErrorAnswer(401, "unauthorized");
      std::vector<std::optional<client::records::Contact>> out;
      for (auto [id, email] :
           {std::pair{"contact-1", "colleague@vusk.test"}, std::pair{"contact-2", "client@vusk.test"}})
        out.push_back(client::records::Contact{.Email = email, .ID = id});
      return JSONAnswer(200, JSON(out));
    }
    if (m == "GET" && is({"v1", "system", "validation"})) {
      kind = "getSystemValidationRules";
      client::records::ValidationConfig rules;
      rules.Version = "1";
      rules.BannedPasswords = std::vector<std::string>{"password", "12345678"};
      rules.Rules = client::records::ValidationRules{
          .UserPassword = {{"min_length", 8}, {"max_length", 128}, {"min_digits", 1}}};
      return JSONAnswer(200, JSON(rules));
    }
    if (m == "GET" && is({"v1", "user", "teams"})) {
      kind = "getCurrentUserTeams";
      if (!UserAuthorized(r)) return ErrorAnswer(401, "unauthorized");
      return JSONAnswer(200, JSON(Teams()));
    }
    if (m == "GET" && is({"v1", "user", "teams", "*"})) {
      kind = "getCurrentUserTeam";
      if (!UserAuthorized(r)) return ErrorAnswer(401, "unauthorized");
      for (const auto& t : Teams()) {
        if (t->ID == s[3]) return JSONAnswer(200, JSON(*t));
      }
      return ErrorAnswer(404, "team not found");
    }
    // Has to stay ahead of the general team route below. That one takes any GET of three or four
    // segments under "teams" without looking at the version, and would answer this path with a
    // 404.
    if (m == "GET" && is({"v1.1", "teams", "*", "inbox"})) {
      // The inbox automations' poll: nobody sends this user packages.
      kind = "getInbox";
      if (!UserAuthorized(r)) return ErrorAnswer(401, "unauthorized");
      client::records::PagedInboxPackages page;
      page.Records = std::vector<std::optional<client::records::PagedInboxPackage>>{};
      return JSONAnswer(200, JSON(page));
    }
    // A fourth segment other than "tags" or "limits" falls through to the package check further
    // down and ends there as "not found".
    if (m == "GET" && n >= 3 && n <= 4 && s[1] == "teams") {
      kind = n == 3             ? "getTeam"
             : s[3] == "tags"   ? "getTeamTags"
             : s[3] == "limits" ? "getTeamLimits"
                                : "unknown";
      if (!UserAuthorized(r)) return ErrorAnswer(401, "unauthorized");
      if (s[2] != kS3Team && s[2] != kBlobTeam) return ErrorAnswer(404, "team not found");
      if (n == 3) {
        client::records::TeamWithSubscription t;
        t.ID = s[2];
        t.Name = s[2] == kS3Team ? "S3 Team" : "Blob Team";
        t.Subdomain = s[2];
        return JSONAnswer(200, JSON(t));
      }
      if (s[3] == "tags") return JSONAnswer(200, "[]");
      if (s[3] == "limits") return JSONAnswer(200, JSON(client::records::TeamLimit{}));
    }
    if (m == "GET" && is({"v1", "subdomains", "portals", "*"})) {
      kind = "getPortalBySubdomain";
      if (s[3] != kPortalSubdomain) return ErrorAnswer(404, "portal not found");
      return JSONAnswer(200, JSON(client::records::SubdomainPortal{
                                 .ID = kPortalID, .Name = "E2E Portal", .Subdomain = kPortalSubdomain}));
    }
    if (m == "GET" && is({"v1", "portals", "*"})) {
      kind = "getPortal";
      if (s[2] != kPortalID) return ErrorAnswer(404, "portal not found");
      client::records::PortalWithFields portal;
      portal.ID = kPortalID;
      portal.Name = "E2E Portal";
      portal.Subdomain = kPortalSubdomain;
      portal.FormDataRequired = false;
      return JSONAnswer(200, JSON(portal));
    }
    if (m == "POST" && is({"v1", "teams", "*", "packages"}))
      return kind = "createTeamPackage", CreateTeamPackage(r, s[2]);
    if (is({"v1", "links", "*"}) && m == "GET") return kind = "getLink", GetLink(r, s[2]);
    if (is({"v1", "links", "*", "complete"}) && m == "PUT") {
      kind = "notifyLinkDownloaded";
      std::lock_guard lk(mu);
      auto it = links.find(s[2]);
      if (it == links.end()) return ErrorAnswer(404, "link not found");
      ++it->second.completions;
      return test::Response(204);
    }

    // Everything else names a package.
    if (n < 3 || s[1] != "packages") return ErrorAnswer(404, "not found");
    auto p = PackageOf(s[2]);
    // Shared entrance of the package routes: it names the operation, then checks that the package
    // exists and that the caller may use it. An empty result means go on, and from then on p can
    // be dereferenced. The name is set first so that refusals are logged under it.
    auto need = [&](const char* k) {
      kind = k;
      if (!p) return std::optional<test::Response>(ErrorAnswer(404, "package not found"));
      if (!PackageAuthorized(r, p->id))
        return std::optional<test::Response>(ErrorAnswer(401, "unauthorized"));
      return std::optional<test::Response>();
    };
    if (s[0] == "v1.1" && m == "GET" && is({"v1.1", "packages", "*", "files", "batch", "download"})) {
      if (auto refused = need("downloadFilesBatch")) return *refused;
      return DownloadBatch(r, *p);
    }
    // The batch download above is the one v1.1 route for packages; the routes below belong to v1.
    if (s[0] != "v1") return ErrorAnswer(404, "not found");
    if (m == "GET" && n == 3) {
      if (auto refused = need("getPackage")) return *refused;
      client::records::Package out;
      out.ID = p->id;
      out.Name = p->name;
      out.State = p->finalized ? "finalized" : "uploading";
      out.ProgressChannels = std::vector<std::optional<client::records::ProgressChannel>>{};
      return JSONAnswer(200, JSON(out));
    }
    if (m == "DELETE" && n == 3) {
      if (auto refused = need("deletePackage")) return *refused;
      std::lock_guard lk(mu);
      packages.erase(p->id);
      return test::Response(204);
    }
    if (m == "POST" && is({"v1", "packages", "*", "finalize"})) {
      if (auto refused = need("finalizePackage")) return *refused;
      return FinalizePackage(r, *p);
    }
    if (m == "POST" && is({"v1", "packages", "*", "links"})) {
      if (auto refused = need("createPackageLink")) return *refused;
      return CreateLink(r, *p);
    }
    if (is({"v1", "packages", "*", "files"})) {
      if (m == "POST") {
        if (auto refused = need("addFile")) return *refused;
        return AddFile(r, *p);
      }
      // Methods other than POST are answered with the list as well.
      if (auto refused = need("getFiles")) return *refused;
      std::vector<std::string> ids;
      {
        std::lock_guard lk(mu);
        ids = packages[p->id].files;
      }
      // Unfinalised files too, each with its "completed".
      std::vector<std::optional<client::records::File>> out;
      for (const auto& id : ids) {
        if (auto f = FileOf(p->id, id)) out.push_back(FileRecord(*f));
      }
      return JSONAnswer(200, JSON(out));
    }
    if (n >= 5 && s[3] == "files") {
      const char* k = n == 5 ? (m == "POST"     ? "addChunks"
                                : m == "DELETE" ? "deleteFile"
                                                : "getFile")
                             : (s[5] == "finalize" ? "finalizeFile" : "downloadFile");
      // Access is checked before the file is looked up, so a caller without rights gets a 401
      // whether or not the file exists.
      if (auto refused = need(k)) return *refused;
      auto f = FileOf(p->id, s[4]);
      if (!f) return ErrorAnswer(404, "file not found");
      if (n == 5 && m == "DELETE") return DeleteFile(*p, *f);
      if (n == 5 && m == "POST") return AddChunks(r, *p, *f);
      if (n == 5 && m == "GET") return JSONAnswer(200, JSON(FileRecord(*f)));
      if (n == 6 && m == "POST" && s[5] == "finalize") return FinalizeFile(r, *p, *f);
      if (n == 6 && m == "GET" && s[5] == "download") {
        client::records::RequestBlueprint out;
        out.Method = "GET";
        out.URL = ReadURL(*p, *f);
        return JSONAnswer(200, JSON(out));
      }
    }
    return ErrorAnswer(404, "not found");
  }

  // --- the storage pass-through ---

  test::Response Storage(const test::Request& r, const std::string& upstream, const std::string& rest,
                         const std::optional<Fault>& fault) {
    // This and the status fault below return before storage is contacted, so an upload that fails
    // here leaves nothing behind.
    if (fault && fault->drop == "request") return test::Response().DropAfter(0);
    if (fault && fault->status != 0 && !fault->corrupt) {
      return test::Response(fault->status,
                            fault->body.empty() ? "<Error><Code>InjectedFault</Code></Error>" : fault->body);
    }
    HeaderList headers;
    for (const auto& [k, v] : r.headers) {
      // Host and the transfer headers belong to the client's connection and are set anew for the
      // outgoing one. The token and key headers are meant for the backend, and storage has no use
      // for them. Others, such as Range, pass through.
      static const char* kSkip[] = {
          "Host",       "Connection",   "Content-Length",  "Expect",   "Transfer-Encoding", "Accept-Encoding",
          "Keep-Alive", "X-User-Token", "X-Package-Token", "X-API-Key"};
      bool skip = false;
      // Header names are case-insensitive in HTTP, so a client that sends "host" is matched too.
      for (const char* s : kSkip) skip = skip || strcasecmp(k.c_str(), s) == 0;
      if (!skip) headers.emplace_back(k, v);
    }
    HttpAnswer got = Send({.method = r.method, .url = upstream + rest, .headers = headers, .body = r.body});
    if (got.status == 0) return test::Response(502, "storage unreachable: " + got.error);
    test::Response out(got.status, std::move(got.body));
    for (const auto& [k, v] : got.headers) {
      std::string lower = k;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      // Only headers that a storage client works with are passed back. The ETag is needed to
      // complete a multipart upload and Content-Range to place a ranged read; the length is left
      // to this server.
      if (lower == "etag" || lower == "content-range" || lower == "accept-ranges" ||
          lower == "content-type" || lower == "content-md5" || lower == "last-modified" ||
          lower.starts_with("x-ms-") || lower.starts_with("x-amz-")) {
        out.Header(k, v);
      }
    }
    // Applied after storage has answered, so the stored object stays intact and only this answer
    // is spoiled. XOR with a non-zero value changes the byte whatever it was.
    if (fault && fault->corrupt && !out.body.empty()) out.body[0] = static_cast<char>(out.body[0] ^ 0x5a);
    // With no length given the connection breaks halfway: a 1000-byte answer stops after 500
    // bytes.
    if (fault && fault->drop == "body")
      out.DropAfterBody(fault->dropAfterBody ? fault->dropAfterBody : out.body.size() / 2);
    return out;
  }

  // --- control ---

  test::Response Control(const test::Request& r) {
    const auto s = Split(r.path);
    const std::string what = s.size() > 1 ? s[1] : "";
    if (what == "requests" && r.method == "GET") {
      std::lock_guard lk(mu);
      json list = json::array();
      for (const auto& l : log) {
        list.push_back({{"seq", l.seq},
                        {"kind", l.kind},
                        {"method", l.method},
                        {"target", l.target},
                        {"range", l.range},
                        {"status", l.status},
                        {"size", l.size},
                        {"answered", l.answered},
                        {"body", l.body},
                        {"fault", l.fault}});
      }
      // Logged targets and bodies may hold bytes that are not valid UTF-8. By default dump throws
      // on them; the replace handler substitutes them, so the list can still be read.
      return JSONAnswer(200, json{{"requests", list}}.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    if (what == "faults" && r.method == "POST") {
      json b = json::parse(r.body, nullptr, false);
      if (!b.is_object() || !b.contains("kind")) return test::Response(400, "a fault needs a kind");
      // With the defaults the rule hits the next matching request once and is then spent.
      Fault f{.kind = b.value("kind", ""),
              .match = b.value("match", ""),
              .nth = b.value("nth", int64_t{1}),
              .times = b.value("times", int64_t{1}),
              .status = b.value("status", 0),
              .body = b.value("body", ""),
              .drop = b.value("drop", ""),
              .dropAfterBody = b.value("dropAfterBody", size_t{0}),
              .delayMs = b.value("delayMs", int64_t{0}),
              .corrupt = b.value("corrupt", false),
              .garble = b.value("garble", false),
              .endless = b.value("endless", false)};
      std::lock_guard lk(mu);
      faults.push_back(f);
      return test::Response(204);
    }
    if (what == "faults" && r.method == "DELETE") {
      std::lock_guard lk(mu);
      // Clears the armed rules and the random settings together, so a test gets back to
      // undisturbed answers with one call.
      faults.clear();
      chaos.reset();
      return test::Response(204);
    }
    if (what == "chaos" && r.method == "POST") {
      json b = json::parse(r.body, nullptr, false);
      if (!b.is_object() || !b.contains("seed") || !b["kinds"].is_array())
        return test::Response(400, "chaos needs a seed and kinds");
      Chaos c{.kinds = b["kinds"].get<std::vector<std::string>>(),
              .rate = b.value("rate", 0.3),
              .delayMs = b.value("delayMs", int64_t{2000}),
              .draw = std::mt19937_64(b["seed"].get<uint64_t>())};
      if (b.contains("faults") && b["faults"].is_array())
        c.faults = b["faults"].get<std::vector<std::string>>();
      c.stallRate = b.value("stallRate", 0.0);
      c.stallMs = b.value("stallMs", c.stallMs);
      // The settings are parsed in full before the lock is taken. They replace the earlier ones as
      // a whole, generator included, so posting the same seed again restarts its sequence.
      std::lock_guard lk(mu);
      chaos = std::move(c);
      return test::Response(204);
    }
    if (what == "state" && r.method == "GET") {
      std::lock_guard lk(mu);
      json ps = json::array();
      for (const auto& [id, p] : packages) {
        json fs = json::array();
        for (const auto& fid : p.files) {
          const FileRec& f = files[fid];
          fs.push_back({{"id", f.id},
                        {"name", f.name},
                        {"path", f.path},
                        {"size", f.size},
                        {"completed", f.completed},
                        {"directory", f.directory}});
        }
        ps.push_back({{"id", p.id},
                      {"team", p.teamID},
                      {"name", p.name},
                      {"storage", p.storage},
                      {"finalized", p.finalized},
                      {"files", fs}});
      }
      json ls = json::array();
      for (const auto& [id, l] : links) {
        ls.push_back(
            {{"id", l.id}, {"package", l.packageID}, {"secret", l.secret}, {"completions", l.completions}});
      }
      return JSONAnswer(
          200, json{{"packages", ps}, {"links", ls}}.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    if (what == "object" && r.method == "GET") {
      auto id = uploader::queryValue(r.target, "file");
      std::optional<FileRec> f;
      std::optional<PackageRec> p;
      {
        // Both records are copied so that the lock is gone before storage is asked.
        std::lock_guard lk(mu);
        if (auto it = files.find(id); it != files.end()) {
          f = it->second;
          p = packages[f->packageID];
        }
      }
      if (!f) return test::Response(404, "no such file");
      // Reads through the direct address, so a test sees what storage holds without faults or log
      // entries.
      HttpAnswer got = Send({.method = "GET", .url = DirectURL(p->storage, ObjectKey(*f), "")});
      return test::Response(got.status == 0 ? 502 : got.status, std::move(got.body));
    }
    if (what == "packages" && r.method == "POST") return Seed(r);
    return test::Response(404, "unknown control request");
  }

  // A finalised package put straight into storage, with a link: for downloads of names the agent
  // would never upload.
  test::Response Seed(const test::Request& r) {
    json b = json::parse(r.body, nullptr, false);
    if (!b.is_object()) return test::Response(400, "invalid seed");
    PackageRec p;
    p.teamID = b.value("team", std::string(kS3Team));
    // A team id other than the blob team's is served from S3.
    p.storage = p.teamID == kBlobTeam ? "az" : "s3";
    p.name = b.value("name", "Seeded");
    p.finalized = true;
    const int64_t chunkSize = b.value("chunk_size", cfg.maxChunkSize);
    {
      std::lock_guard lk(mu);
      p.id = NextID("pkg");
      p.token = NewToken(p.id, ++counter);
      packages[p.id] = p;
    }
    for (const auto& entry : b.value("files", json::array())) {
      FileRec f;
      f.packageID = p.id;
      f.name = entry.value("name", "");
      f.path = entry.value("path", "");
      // An outside object is honoured only when an outside storage server is configured; otherwise
      // the entry is uploaded from its inline content.
      f.object = cfg.storageURL.empty() ? "" : entry.value("object", "");
      std::string content = Unbase64(entry.value("content_base64", ""));
      {
        // Locked once per entry and released before the storage calls below, because Complete
        // takes the same mutex.
        std::lock_guard lk(mu);
        f.id = NextID("file");
        files[f.id] = f;
        packages[p.id].files.push_back(f.id);
      }
      if (!f.object.empty()) {
        // Nothing is uploaded for an outside object. The size comes from the request, and Complete
        // reads that many bytes in chunks to hash them.
        if (std::string why = Complete(p, f, entry.value("size", int64_t{0}), chunkSize); !why.empty()) {
          return test::Response(502, why);
        }
        continue;
      }
      HeaderList h;
      if (p.storage != "s3") h.emplace_back("x-ms-blob-type", "BlockBlob");
      HttpAnswer put = Send(
          {.method = "PUT", .url = DirectURL(p.storage, ObjectKey(f), ""), .headers = h, .body = content});
      if (put.status < 200 || put.status > 299) return test::Response(502, "seed upload failed: " + put.body);
      if (std::string why = Complete(p, f, static_cast<int64_t>(content.size()), chunkSize); !why.empty()) {
        return test::Response(502, why);
      }
    }
    LinkRec l;
    l.packageID = p.id;
    {
      std::lock_guard lk(mu);
      // The password stays empty, so the secret returned below is enough to open the link.
      l.id = NextID("link");
      l.secret = "secret-" + std::to_string(++counter);
      links[l.id] = l;
    }
    return JSONAnswer(
        200, json{{"package_id", p.id}, {"link_id", l.id}, {"secret", l.secret}, {"token", p.token}}.dump());
  }

  // --- the one entry ---

  test::Response Handle(const test::Request& r) {
    if (r.path.starts_with("/_control/")) return Control(r);
    std::string kind;
    std::string upstream, rest;
    if (r.path.starts_with("/s3/")) {
      upstream = cfg.s3URL;
      // Drops "/s3" but keeps the slash after it: "/s3/bucket/key?x=1" becomes "/bucket/key?x=1".
      // The blob branch does the same with five characters. The target is used and not the path,
      // so the query survives.
      rest = r.target.substr(3);
    } else if (r.path.starts_with("/blob/")) {
      upstream = cfg.blobURL;
      rest = r.target.substr(5);
    }
    // A storage without a configured URL leaves upstream empty, and the request then goes on to
    // the backend routing.
    if (!upstream.empty()) {
      if (r.method == "PUT") {
        kind = "storage.put";
      } else if (r.method == "GET") {
        // These names are what a fault's kind is compared with, so a rule for "storage.get" covers
        // downloads from both storages.
        kind = "storage.get";
      } else if (r.method == "POST" && r.target.find("?uploads") != std::string::npos) {
        kind = "storage.create";
      } else {
        kind = "storage.other";
      }
      auto fault = TakeFault(kind, r.target);
      test::Response out = Storage(r, upstream, rest, fault);
      if (fault && fault->delayMs > 0) out.Delay(std::chrono::milliseconds(fault->delayMs));
      Record(kind, r, out, fault);
      return out;
    }

    // Backend operations, the block-list create call, manifests and the publish endpoint: the
    // kind is known only once routed, so a fault is looked up with a dry routing first.
    kind = KindOf(r);
    auto fault = TakeFault(kind, r.target);
    test::Response out;
    // A dropped request, an endless answer and a replaced status all skip Serve, so the operation
    // does not take place and the state stays as it was. In the last branch it does take place and
    // its answer is spoiled afterwards, which lets a test see how the client copes when work was
    // done but the answer was lost.
    if (fault && fault->drop == "request") {
      out = test::Response().DropAfter(0);
    } else if (fault && fault->endless) {
      // Without a body of its own the fault repeats "[", which a JSON parser reads as ever deeper
      // nesting that never closes.
      out = JSONAnswer(fault->status != 0 ? fault->status : 200, fault->body.empty() ? "[" : fault->body)
                .Endless();
    } else if (fault && fault->status != 0) {
      out = fault->body.empty() ? ErrorAnswer(fault->status, "injected failure")
                                : JSONAnswer(fault->status, fault->body);
    } else {
      out = Serve(r, kind);
      if (fault && fault->drop == "body") out.DropAfterBody(fault->dropAfterBody);
      if (fault && fault->corrupt && !out.body.empty()) out.body[0] = static_cast<char>(out.body[0] ^ 0x5a);
      if (fault && fault->garble) {
        // A 10-byte body keeps its first 5 bytes and then gets the marker, so the result does not
        // parse even where the first half alone would.
        out.body = out.body.substr(0, out.body.size() / 2) + "\x01<html";
        if (out.status == 204) out.status = 200;  // an empty answer has no body to spoil
      }
    }
    if (fault && fault->delayMs > 0) out.Delay(std::chrono::milliseconds(fault->delayMs));
    // Backend may have set kind anew while routing, and that is the name logged. If a fault kept
    // the request from being served, the name from KindOf remains.
    Record(kind, r, out, fault);
    return out;
  }

  // The kind of a request that is not storage, without serving it.
  std::string KindOf(const test::Request& r) {
    if (r.path.starts_with("/az-create/")) return "storage.create";
    if (r.path.starts_with("/manifests/")) return "manifest";
    if (r.path.starts_with("/publish/")) return "publish";
    return KindOfBackend(r);
  }

  // Must be kept in step with Backend when a route is added: faults are matched against the name
  // given here, while a served request is logged under the name Backend sets.
  std::string KindOfBackend(const test::Request& r) {
    // Only the path decides the operation; the routing below repeats it with the answers.
    const auto s = Split(r.path);
    const size_t n = s.size();
    const std::string& m = r.method;
    if (n == 2 && s[1] == "auth") return "authenticate";
    if (n == 3 && s[1] == "auth") return "refresh";
    if (n == 3 && s[1] == "system") return "getSystemVersion";
    if (n == 2 && s[1] == "user") return "getCurrentUser";
    if (n == 3 && s[1] == "user") return "getCurrentUserTeams";
    if (n == 4 && s[1] == "user") return "getCurrentUserTeam";
    if (n == 3 && s[1] == "teams") return "getTeam";
    if (n == 4 && s[1] == "teams") {
      // The method matters here because creating a package and reading about a team share the
      // four-segment shape.
      return m == "POST"       ? "createTeamPackage"
             : s[3] == "tags"  ? "getTeamTags"
             : s[3] == "inbox" ? "getInbox"
                               : "getTeamLimits";
    }
    if (n == 3 && s[1] == "links") return "getLink";
    if (n == 4 && s[1] == "links") return "notifyLinkDownloaded";
    if (n < 3 || s[1] != "packages") return "unknown";
    if (n == 6 && s[0] == "v1.1") return "downloadFilesBatch";
    if (n == 3) return m == "DELETE" ? "deletePackage" : "getPackage";
    if (n == 4)
      return s[3] == "finalize" ? "finalizePackage"
             : s[3] == "links"  ? "createPackageLink"
             : m == "POST"      ? "addFile"
                                : "getFiles";
    if (n == 5) return m == "POST" ? "addChunks" : m == "DELETE" ? "deleteFile" : "getFile";
    if (n == 6) return s[5] == "finalize" ? "finalizeFile" : "downloadFile";
    return "unknown";
  }

  test::Response Serve(const test::Request& r, std::string& kind) {
    if (r.path.starts_with("/az-create/")) {
      // Answers in the XML form of an S3 multipart start, so the client can read the upload id the
      // same way for both storages. The prefix "/az-create/" is 11 characters long, which leaves
      // the file id: "/az-create/file-3" gives the upload id "az-file-3".
      return test::Response(
          200, "<?xml version=\"1.0\" encoding=\"utf-8\"?><InitiateMultipartUploadResult><UploadId>az-" +
                   r.path.substr(11) + "</UploadId></InitiateMultipartUploadResult>");
    }
    if (r.path.starts_with("/manifests/")) {
      std::lock_guard lk(mu);
      auto it = files.find(r.path.substr(11));
      // Before its finalisation a file has no hashes, so the request gets a 404 and not an empty
      // manifest.
      if (it == files.end() || !it->second.completed) return test::Response(404, "no manifest");
      // The manifest was stored as JSON text and is sent as it is, without being encoded a second
      // time.
      return JSONAnswer(200, it->second.manifest);
    }
    if (r.path.starts_with("/publish/")) return JSONAnswer(200, R"([1,"Sent","17000000000000000"])");
    return Backend(r, kind);
  }
};

// Returns the running backend and an empty string, or no backend and the reason. The S3 bucket is
// not created here, so it has to exist already.
std::pair<std::unique_ptr<FakeBackend>, std::string> FakeBackend::Start(FakeBackendConfig config) {
  std::unique_ptr<FakeBackend> b(new FakeBackend());
  try {
    // Constructing Impl constructs the server, which can throw. The exception becomes an error
    // text, and the half-built object is destroyed with a null impl_.
    b->impl_ = std::make_unique<Impl>();
  } catch (const std::exception& e) {
    return {nullptr, std::string("cannot listen: ") + e.what()};
  }
  Impl& impl = *b->impl_;
  impl.cfg = std::move(config);
  impl.self = impl.server.BaseURL();
  if (!impl.cfg.blobURL.empty()) {
    HttpAnswer made = Send({.method = "PUT",
                            .url = impl.cfg.blobURL + "/" + kBlobAccount + "/" + kBlobContainer +
                                   "?restype=container&" + impl.cfg.blobSAS});
    // 201 means the container was made and 409 that it was there already, as when several runs
    // share one storage server. Both will do.
    if (made.status != 201 && made.status != 409) {
      return {nullptr, "cannot make the blob container: " + std::to_string(made.status) + " " + made.error +
                           made.body};
    }
  }
  // Installed last, once the configuration, the base URL and the container are ready. The captured
  // reference stays valid when b is moved out, because the pointer moves and the Impl does not.
  impl.server.Fallback([&impl](const test::Request& r) { return impl.Handle(r); });
  return {std::move(b), ""};
}

// Stops the server before the members go. They are destroyed in reverse order of declaration, so
// the log, the maps and the mutex would otherwise disappear while the server, declared above them,
// still exists.
FakeBackend::~FakeBackend() { Stop(); }

uint16_t FakeBackend::Port() const { return impl_->server.Port(); }

void FakeBackend::Stop() {
  // impl_ is null when Start failed to construct it, and the destructor still comes through here.
  if (impl_) impl_->server.Stop();
}

}  // namespace vusk::e2e
