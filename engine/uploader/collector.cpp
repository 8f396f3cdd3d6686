/*
 * Keeps what a storage answered during a multipart upload, so that an interrupted upload can go on
 * where it stopped. loadOrCreateCollector is the entry: it returns the collector stored for the
 * item, or sends the create request, takes the upload id from the answer and stores a new one.
 * After that onChunkUpload adds one entry per chunk, in whatever order chunks finish, and
 * getChunkExtras hands them out as a gapless list. MarshalCollector and UnmarshalCollector turn a
 * collector into JSON bytes and back, with the "type" field choosing the class. The entries of a
 * collector are shared state behind its mutex.
 */
#include "engine/uploader/collector.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "engine/uploader/redact.h"
#include "engine/uploader/run_helpers.h"  // kCollectorEntry
#include "engine/uploader/uploader.h"
#include "pkg/base/text.h"

namespace vusk::uploader {

namespace {

// Map keys are unique, so n keys that all lie in 1 to n fill each slot exactly once, and the range
// check alone proves there is no gap. Keys 1, 2 and 5 give a size of 3, and 5 is refused. An empty
// map gives an empty list. The callers hold the collector's lock, since the map is passed by
// reference.
errors::Result<std::vector<Extras>> chunkExtras(const std::map<int64_t, Extras>& chExt) {
  std::vector<Extras> out(chExt.size());
  for (const auto& [seq, entry] : chExt) {
    if (seq < 1 || seq > static_cast<int64_t>(out.size())) {
      return errors::New(fmt::format("collector chunk entries do not run from 1 to {}", out.size()),
                         errors::kCodeCollectorChunksNotInOrder);
    }
    out[static_cast<size_t>(seq - 1)] = entry;
  }
  return out;
}

// JSON object keys are strings, so the sequences are written as decimal text. Text order puts "10"
// before "2"; loadedChunks restores the numeric order by parsing the keys again.
std::map<std::string, Extras> storedChunks(const std::map<int64_t, Extras>& chExt) {
  std::map<std::string, Extras> out;
  for (const auto& [seq, entry] : chExt) out[std::to_string(seq)] = entry;
  return out;
}

// The stored sequences back as numbers; a key that is no number fails.
base::Result<std::map<int64_t, Extras>> loadedChunks(const std::map<std::string, Extras>& stored) {
  std::map<int64_t, Extras> out;
  for (const auto& [key, entry] : stored) {
    int64_t seq = 0;
    // from_chars stops at the first character that is no digit and still reports success, so "1x"
    // is caught only by comparing end with the end of the key. A key such as "0" or "-1" passes
    // here and is refused later by chunkExtras.
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), seq);
    if (ec != std::errc() || end != key.data() + key.size()) {
      return {{}, base::NewFailure("invalid chunk sequence " + base::Quote(key))};
    }
    out[seq] = entry;
  }
  return {std::move(out), nullptr};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding only: a "+" stays, since block ids are base64 and may hold one unescaped.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist and be hexadecimal, otherwise the "%" is copied as it stands: "%3D"
    // becomes "=", while "%3" and "%zz" stay unchanged.
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

std::string queryValue(const std::string& url, std::string_view name) {
  size_t q = url.find('?');
  if (q == std::string::npos) return {};
  std::string_view query(url);
  query.remove_prefix(q + 1);
  // The fragment is cut off first, so that it can't end up in the last parameter's value.
  if (size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    // Names are decoded before they are compared, and the first match wins. From
    // "comp=block&blockid=YQ%3D%3D&sig=x" the name "blockid" gives "YQ==". A parameter without "="
    // matches by its whole text and gives "", the same result as an absent one.
    if (Unescape(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : Unescape(pair.substr(eq + 1));
  }
  return {};
}

std::optional<std::string> s3UploadIDFrom(std::string_view body) {
  static constexpr std::string_view kOpen = "<UploadId>";
  static constexpr std::string_view kClose = "</UploadId>";
  // A line without a closing tag doesn't end the search; it goes on from the next opening tag. For
  // "<UploadId>a\n<UploadId>b</UploadId>" the first tag's line holds no close, so the second tag
  // gives "b".
  for (size_t at = body.find(kOpen); at != std::string_view::npos; at = body.find(kOpen, at + 1)) {
    size_t from = at + kOpen.size();
    size_t lineEnd = body.find('\n', from);
    std::string_view line =
        body.substr(from, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - from);
    size_t close = line.rfind(kClose);
    if (close != std::string_view::npos) return std::string(line.substr(0, close));
  }
  return std::nullopt;
}

errors::Result<std::vector<Extras>> s3Collector::getChunkExtras() {
  std::lock_guard lk(mu_);
  return chunkExtras(chExt_);
}

Extras s3Collector::getExtras() {
  std::lock_guard lk(mu_);
  return ext_;
}

void s3Collector::onChunkUpload(int64_t sequence, const apiReqBlueprint& blueprint,
                                const httpResponse& answer) {
  std::lock_guard lk(mu_);
  // Assignment replaces an earlier entry, so a chunk sent again under the same sequence keeps only
  // its latest ETag. The part number comes from the request URL, as the answer is read for the
  // ETag alone.
  chExt_[sequence] =
      Extras{{"partNumber", queryValue(blueprint.URL, "partNumber")}, {"etag", answer.headers.Get("ETag")}};
}

void s3Collector::onCreate(const apiReqBlueprint&, const std::string& uploadID) {
  std::lock_guard lk(mu_);
  ext_ = Extras{{"uploadId", uploadID}};
}

errors::Result<std::string> s3Collector::marshal() {
  storageS3Collector stored;
  {
    // The lock covers only the copy into the local record; the encoding below works on that copy,
    // so chunks can be recorded meanwhile.
    std::lock_guard lk(mu_);
    stored = storageS3Collector{.Type = "s3", .Ext = ext_, .ChExt = storedChunks(chExt_)};
  }
  return jsonmodel::MarshalBinary(&stored);
}

errors::Result<std::vector<Extras>> azCollector::getChunkExtras() {
  std::lock_guard lk(mu_);
  return chunkExtras(chExt_);
}

Extras azCollector::getExtras() { return {}; }

void azCollector::onChunkUpload(int64_t sequence, const apiReqBlueprint& blueprint, const httpResponse&) {
  std::lock_guard lk(mu_);
  chExt_[sequence] = Extras{{"blockid", queryValue(blueprint.URL, "blockid")}};
}

void azCollector::onCreate(const apiReqBlueprint&, const std::string&) {}

errors::Result<std::string> azCollector::marshal() {
  storageAZCollector stored;
  {
    std::lock_guard lk(mu_);
    // The type is written as "az" whatever storage type newCollector was given. UnmarshalCollector
    // knows only "az" and "s3", so a collector made for "azure" loads again because of this fixed
    // name.
    stored = storageAZCollector{.Type = "az", .ChExt = storedChunks(chExt_)};
  }
  return jsonmodel::MarshalBinary(&stored);
}

CollectorPtr newCollector(const std::string& storageType) {
  if (storageType == "s3") return std::make_shared<s3Collector>();
  return std::make_shared<azCollector>();
}

errors::Result<std::vector<uint8_t>> MarshalCollector(const CollectorPtr& c) {
  if (!c) return errors::New("unsupported collector type <nil>", errors::kCodeUnsupportedCollector);
  auto [text, err] = c->marshal();
  if (err)
    return errors::New(base::WrapFailure("marshal json: " + err->Message(), err),
                       errors::kCodeEncodeCollector);
  return Bytes(text);
}

errors::Result<CollectorPtr> UnmarshalCollector(const std::vector<uint8_t>& data) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  nlohmann::json generic;
  try {
    // The text is parsed twice: here only to find the type, then again into the record of that
    // type. Empty data is no valid JSON and ends in the catch below.
    generic = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return errors::New(std::string("generic unmarshal: ") + e.what(), errors::kCodeDecodeCollector);
  }
  if (!generic.is_object()) {
    return errors::New(std::string("generic unmarshal: cannot read ") + generic.type_name() + " as an object",
                       errors::kCodeDecodeCollector);
  }
  // This lookup is case-sensitive, so {"Type":"s3"} counts as having no type, although the typed
  // decoding further down accepts "EXT" for "ext".
  auto type = generic.find("type");
  if (type == generic.end())
    return errors::New("generic collector missing type field", errors::kCodeCollectorType);
  if (!type->is_string())
    return errors::New("generic collector type is not a string", errors::kCodeCollectorType);
  const std::string kind = type->get<std::string>();

  auto wrap = [](const char* what, int64_t code, const base::FailurePtr& err) {
    return errors::New(base::WrapFailure(std::string(what) + err->Message(), err), code);
  };
  if (kind == "az") {
    storageAZCollector stored;
    if (auto err = jsonmodel::UnmarshalBinary(text, stored))
      return wrap("unmarshal storage az collector: ", errors::kCodeDecodeAzCollector, err);
    auto [chunks, err] = loadedChunks(stored.ChExt);
    if (err) return wrap("unmarshal storage az collector: ", errors::kCodeDecodeAzCollector, err);
    return CollectorPtr(std::make_shared<azCollector>(std::move(chunks)));
  }
  if (kind == "s3") {
    storageS3Collector stored;
    if (auto err = jsonmodel::UnmarshalBinary(text, stored))
      return wrap("unmarshal storage s3 collector: ", errors::kCodeDecodeS3Collector, err);
    auto [chunks, err] = loadedChunks(stored.ChExt);
    if (err) return wrap("unmarshal storage s3 collector: ", errors::kCodeDecodeS3Collector, err);
    return CollectorPtr(std::make_shared<s3Collector>(std::move(stored.Ext), std::move(chunks)));
  }
  return errors::New("unsupported collector type " + kind, errors::kCodeUnsupportedCollector);
}

errors::Result<CollectorPtr> VuskUploader::loadOrCreateCollector(
    const base::Context& ctx, const transfer::ItemPtr& item, const transfer::UploadPtr& upload,
    const StorageFile& storageFile, const std::optional<apiReqBlueprint>& createBlueprint, bool* unsaved) {
  // A record that loads but can't be decoded fails the call instead of opening a second upload in
  // the storage. A failed load, whatever its reason, leads on to the create request.
  if (auto [stored, loadErr] = progressManager_->LoadTransferItemMetadata(item->ID(), kCollectorEntry);
      !loadErr) {
    return UnmarshalCollector(stored);
  }
  if (!createBlueprint) {
    return errors::New("storage file " + storageFile.File.ID + " has no create blueprint",
                       errors::kCodeNoCreateBlueprint);
  }
  CollectorPtr c = newCollector(storageFile.StorageType);
  const apiReqBlueprint& bp = *createBlueprint;
  httpRequest req{.id = storageFile.File.ID, .method = bp.Method, .uri = bp.URL, .headers = bp.Headers};
  if (!bp.Body.empty()) {
    req.body = std::make_shared<transport::BytesBody>(std::string(bp.Body.begin(), bp.Body.end()));
    req.contentLength = static_cast<int64_t>(bp.Body.size());
  }
  auto [resp, err] = queueAPIRequest(ctx, upload, item, "add file to storage", req);
  if (err) return err;
  // The status isn't checked before this: an answer without an upload id fails, and its status
  // then decides the error code. The id is required for both collector types, even though
  // azCollector ignores it.
  auto uploadID = s3UploadIDFrom(resp.body);
  if (!uploadID) {
    return errors::New("failed to parse upload ID from chunk upload response: " + quotedBody(resp.body),
                       errors::HTTPToBackendCode(resp.statusCode));
  }
  c->onCreate(bp, *uploadID);
  // A caller that passes unsaved takes over the saving and gets the collector back unstored. The
  // flag is written on this path alone, so the caller has to set it to false beforehand.
  if (unsaved) {
    *unsaved = true;
    return c;
  }
  auto [bytes, encErr] = MarshalCollector(c);
  if (encErr) return encErr;
  // The new collector is stored before it is returned, so that the next run finds the upload id
  // and doesn't send the create request again. A failed save fails the call.
  if (auto saveErr =
          progressManager_->SaveTransferItemMetadata(upload->ID(), item->ID(), kCollectorEntry, bytes)) {
    return saveErr;
  }
  return c;
}

}  // namespace vusk::uploader
