/*
 * Registers files with the backend and removes registrations that a later one has replaced. A
 * registration first looks for the item's stored entry; if there is none, it splits the package
 * path into name and folder, builds the add-file request, queues the exchange as an API job and
 * encodes the answer for storing. The clean-up goes the other way: it indexes the upload's
 * complete items by place, streams the package listing against that index, then deletes the files
 * whose id differs from the one kept. Both derive a file's place through storageNameAndPath and
 * SentFolder, so a change to either step must hold for both.
 */
#include "engine/uploader/registration.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "client/files/files/files.h"
#include "engine/uploader/http.h"
#include "engine/uploader/redact.h"
#include "engine/uploader/run_helpers.h"  // kStorageEntry
#include "engine/uploader/uploader.h"
#include "net/transport/request.h"
#include "net/work/errors.h"
#include "pkg/files/path.h"

namespace vusk::uploader {

namespace {

// A package's file list grows with its files (20,000 small files list well over a record
// answer's 2 MiB); this bounds only a runaway answer.
constexpr size_t kPackageListingLimit = size_t{512} << 20;

constexpr std::string_view kUploadingPrefix = "[Uploading] ";

// Decides whether the "[Uploading] " prefix is the agent's marker or part of a real folder name.
// For a source other than these two the prefix stays in the path.
bool IsWatchFolderSource(const std::string& source) {
  return source == automations::kSourceTeamUpload || source == automations::kSourcePortalUpload;
}

// A file's place in the package as sent at its registration: the folder with "/" separators, and
// the name.
using storagePlace = std::pair<std::string, std::string>;

// Applied to folders being sent, to folders of the upload's items and to folders in the listing,
// so that "in\sub" and "in/sub" count as one place.
std::string SentFolder(std::string folder) {
  std::replace(folder.begin(), folder.end(), '\\', '/');
  return folder;
}

}  // namespace

// Splits at the last "/" once the prefix is gone. For a team upload, "[Uploading] Shoot/a.mov"
// loses 12 characters, the slash is then at 5, and the result is {"a.mov", "Shoot"}. Backslashes
// do not split: they stay in the folder, or in the name when the path has no "/", and SentFolder
// converts the folder's later.
std::pair<std::string, std::string> storageNameAndPath(const std::string& source,
                                                       const std::string& packagePath) {
  std::string p = packagePath;
  if (IsWatchFolderSource(source) && p.starts_with(kUploadingPrefix)) p.erase(0, kUploadingPrefix.size());
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {p, ""};
  return {p.substr(slash + 1), files::CleanPath(p.substr(0, slash))};
}

// Builds the request without sending it, so that the caller chooses the thread and the context of
// the exchange. A modification time of 04:04:05.500+01:00 goes out as 03:04:05.5Z.
errors::Result<httpRequest> addFileRequest(const std::string& apiBaseURL, const transfer::Upload& upload,
                                           const std::string& name, const std::string& path,
                                           base::Time modTime) {
  apiAddFileReq body{
      .Name = name, .Path = SentFolder(path), .LastModified = modTime.UTC().FormatRFC3339Nano()};
  auto [encoded, encErr] = jsonmodel::Encode(body, jsonmodel::WriteOptions{.escape_html = true});
  if (encErr)
    return errors::New(base::WrapFailure("marshal add file req: " + encErr->Message(), encErr),
                       errors::kCodeEncodeAddFile);

  client::files::AddFileParams params;
  params.PackageID = upload.PackageID();
  auto [uri, uriErr] = client::runtime::OperationURL(apiBaseURL, client::files::kAddFile, params);
  if (uriErr) return uriErr;
  // Taken before the move below, which leaves `encoded` without a usable size.
  const auto length = static_cast<int64_t>(encoded.size());
  return httpRequest{
      .id = upload.PackageID(),
      .method = "POST",
      .uri = std::move(uri),
      .headers = {{"Content-Type", "application/json"}, {"X-Package-Token", upload.PackageToken()}},
      .body = std::make_shared<transport::BytesBody>(std::move(encoded)),
      .contentLength = length,
      .operation = &client::files::kAddFile,
  };
}

// Only 201 counts as a registration. Another status, 200 included, becomes an error with the
// quoted body as its message and a code derived from the status.
errors::Result<apiAddFileResp> addFileAnswer(const httpResponse& resp) {
  if (resp.statusCode != 201)
    return errors::New(quotedBody(resp.body), errors::HTTPToBackendCode(resp.statusCode));
  apiAddFileResp out;
  if (auto decErr = jsonmodel::Decode(resp.body, out)) {
    return errors::New(base::WrapFailure("unmarshal add file resp: " + decErr->Message(), decErr),
                       errors::kCodeDecodeAddFile);
  }
  return out;
}

// Runs the whole exchange on the calling thread under call.ctx, and stores nothing: keeping the
// answer is up to the caller.
errors::Result<apiAddFileResp> createStorageFile(const apiCall& call, const transfer::Upload& upload,
                                                 const std::string& name, const std::string& path,
                                                 base::Time modTime) {
  auto [req, reqErr] = addFileRequest(call.apiBaseURL, upload, name, path, modTime);
  if (reqErr) return reqErr;
  auto [resp, err] = executeRequest(call.ctx, call.client, req, nullptr, call.logger);
  if (err) return err;
  return addFileAnswer(resp);
}

// Works in three steps: index the complete items, collect the listed files to delete, delete them
// one by one. The first error ends the call, and files deleted by then stay deleted; a repeated
// call lists the package afresh and takes up what is left.
errors::ErrorPtr removeEarlierRegistrations(const apiCall& call, const transfer::Upload& upload) {
  // The complete items' places as the hash of the place and the item's index, 16 bytes an item:
  // a map of the places' texts and ids took 150 beside the listing.
  const std::vector<transfer::ItemPtr> items = upload.Items();
  const std::string source = upload.Source();
  // Must follow the same steps as the registration, or a listed file would not be found at its own
  // item's place.
  auto placeOf = [&source](const transfer::Item& item) {
    auto [name, path] = storageNameAndPath(source, item.PackagePath());
    return storagePlace{SentFolder(path), std::move(name)};
  };
  // The zero byte keeps the two parts apart: without it, folder "a" with name "bc" and folder "ab"
  // with name "c" would both hash "abc".
  auto hashOf = [](const storagePlace& place) {
    std::string key = place.first;
    key.push_back('\0');  // in neither a folder nor a name
    key += place.second;
    return std::hash<std::string>{}(key);
  };
  std::vector<std::pair<size_t, size_t>> kept;  // (hash of the place, index in items), sorted
  for (size_t i = 0; i < items.size(); ++i) {
    const transfer::Item& item = *items[i];
    if (item.FileKind() == transfer::kFileKindDirectory || item.State() != transfer::State::kComplete)
      continue;
    // An item without an id gives nothing to compare with: an empty id would differ from each
    // listed one and mark the files at its place for deletion.
    if (item.FileID().empty()) continue;
    kept.emplace_back(hashOf(placeOf(item)), i);
  }
  // With no complete item there is nothing to protect or compare, so the package is not even
  // listed.
  if (kept.empty()) return nullptr;
  // Sorts by hash, then by index, so that equal hashes form one run with the later items at its
  // end. The lookup below relies on both.
  std::sort(kept.begin(), kept.end());
  // The id kept at a place: the last complete item's there.
  auto keptAt = [&](const storagePlace& place) -> std::optional<std::string> {
    const size_t hash = hashOf(place);
    // The comparison looks at the hash alone, so the 0 in the probe has no effect and the range
    // covers the whole run of that hash.
    auto [first, last] = std::equal_range(kept.begin(), kept.end(), std::pair{hash, size_t{0}},
                                          [](const auto& a, const auto& b) { return a.first < b.first; });
    // Walks the run backwards to meet the last item first. The places are compared in full because
    // different places can share a hash; trusting the hash alone could delete an unrelated file.
    for (auto it = last; it != first;) {
      const transfer::Item& item = *items[(--it)->second];
      if (placeOf(item) == place) return item.FileID();
    }
    // A place without a complete item has no kept id, so the files listed there are left alone.
    return std::nullopt;
  };

  client::files::GetFilesParams listParams;
  listParams.PackageID = upload.PackageID();
  auto [filesURL, uriErr] =
      client::runtime::OperationURL(call.apiBaseURL, client::files::kGetFiles, listParams);
  if (uriErr) return uriErr;
  const std::map<std::string, std::string> headers{{"X-Package-Token", upload.PackageToken()}};
  // The listing's entries are decoded as its text comes, one at a time, and only the files to
  // delete kept; none is deleted unless the whole listing reads.
  std::vector<apiPackageFile> files;
  // Set inside readListing and examined only after the exchange itself has succeeded with a 200.
  errors::ErrorPtr decErr;
  // Decodes only a 200 answer. For another status it returns false, and the status check after the
  // exchange reports the refusal.
  auto readListing = [&](const transport::Response& head, readers::Reader& body) {
    if (head.status_code != 200) return false;
    std::vector<char> buf(size_t{64} << 10);
    // Each piece is a view into the one 64 KiB buffer and is overwritten by the next read. The
    // inner loop skips reads that bring neither bytes nor an error, so an empty piece is handed on
    // only when the read has ended with an error or the end of the body.
    jsonmodel::TextPieces pieces = [&]() -> std::string_view {
      for (;;) {
        readers::IOResult r = body.Read(buf);
        if (r.n > 0 || r.err) return {buf.data(), r.n};
      }
    };
    decErr = jsonmodel::DecodeEach<apiPackageFile>(pieces, [&](apiPackageFile& f) {
      if (f.Kind == transfer::kFileKindDirectory) return;
      const std::optional<std::string> id = keptAt({SentFolder(f.Path), f.Name});
      // With "file-9" kept at in/sub/c.mov, a listing that shows "file-7" and "file-9" there
      // yields only "file-7".
      if (id && *id != f.ID) files.push_back(std::move(f));
    });
    return true;
  };
  auto [listed, err] = executeRequest(call.ctx, call.client,
                                      httpRequest{.id = upload.PackageID(),
                                                  .method = "GET",
                                                  .uri = filesURL,
                                                  .headers = headers,
                                                  .operation = &client::files::kGetFiles,
                                                  .answerLimit = kPackageListingLimit,
                                                  .readAnswer = readListing},
                                      nullptr, call.logger);
  if (err) return err;
  if (listed.statusCode != 200)
    return errors::New(quotedBody(listed.body), errors::HTTPToBackendCode(listed.statusCode));
  // End of input is let through; another decode error returns here, before the first delete is
  // sent.
  if (decErr && decErr != jsonmodel::ErrEndOfInput()) {
    return errors::New(base::WrapFailure("unmarshal package files: " + decErr->Message(), decErr),
                       errors::kCodeBackend);
  }
  for (const auto& f : files) {
    client::files::DeleteFileParams delParams;
    delParams.FileID = f.ID;
    delParams.PackageID = upload.PackageID();
    auto [fileURL, fileURLErr] =
        client::runtime::OperationURL(call.apiBaseURL, client::files::kDeleteFile, delParams);
    if (fileURLErr) return fileURLErr;
    auto [gone, delErr] = executeRequest(call.ctx, call.client,
                                         httpRequest{.id = f.ID,
                                                     .method = "DELETE",
                                                     .uri = fileURL,
                                                     .headers = headers,
                                                     .operation = &client::files::kDeleteFile},
                                         nullptr, call.logger);
    // Without an answer it is unknown whether the file is gone, so the loop stops and reports the
    // error instead of going on to the next file.
    if (delErr) return delErr;
    // Gone already: a delete sent before a stop that never saw its answer.
    if (gone.statusCode != 204 && gone.statusCode != 404)
      return errors::New(quotedBody(gone.body), errors::HTTPToBackendCode(gone.statusCode));
    call.logger.Infof("Removed file {} from package {}: an earlier registration of {}", f.ID,
                      upload.PackageID(), f.Name);
  }
  return nullptr;
}

// Loads or registers, then saves a new registration before returning it. If the save fails, the
// caller gets that error and not the registration, so no work starts on a file whose id is not
// stored.
errors::Result<StorageFile> VuskUploader::loadOrCreateStorageFile(const base::Context& ctx,
                                                                  const transfer::ItemPtr& item,
                                                                  const transfer::UploadPtr& upload) {
  std::vector<uint8_t> toSave;
  auto [sf, err] = loadOrCreateStorageFile(ctx, item, upload, toSave);
  if (err) return err;
  // Empty when the entry came from the store, which then needs no second write.
  if (!toSave.empty()) {
    if (auto saveErr =
            progressManager_->SaveTransferItemMetadata(upload->ID(), item->ID(), kStorageEntry, toSave)) {
      return saveErr;
    }
  }
  return sf;
}

// Leaves the saving to the caller: `toSave` receives the encoded entry after a new registration
// and is not touched when a stored one is found, so it must be passed in empty.
errors::Result<StorageFile> VuskUploader::loadOrCreateStorageFile(const base::Context& ctx,
                                                                  const transfer::ItemPtr& item,
                                                                  const transfer::UploadPtr& upload,
                                                                  std::vector<uint8_t>& toSave) {
  if (auto [stored, loadErr] = progressManager_->LoadTransferItemMetadata(item->ID(), kStorageEntry);
      !loadErr) {
    StorageFile sf;
    std::string_view text(reinterpret_cast<const char*>(stored.data()), stored.size());
    // An entry that is present but unreadable fails the call. Registering again instead would put
    // a second file at the same place in the package.
    if (auto err = jsonmodel::UnmarshalBinary(text, sf)) {
      return errors::New(base::WrapFailure("failed to unmarshal storageFile: " + err->Message(), err),
                         errors::kCodeDecodeStorageFile);
    }
    return sf;
  }

  // The request is built and its answer read on this thread: the API slot holds the exchange alone.
  auto [name, path] = storageNameAndPath(upload->Source(), item->PackagePath());
  auto [req, reqErr] = addFileRequest(APIBaseURL(), *upload, name, path, item->ModTime());
  if (reqErr) return reqErr;
  // The job captures what it uses by value and refers to no local of this call. Its result is the
  // raw response, decoded further down after the job has left its slot.
  auto [answer, err] = queueAPIJob<httpResponse>(
      ctx, upload, item, "create storage file",
      [client = apiHTTPClient_, logger = logger_, rootCtx = rootCtx_,
       req = std::move(req)](const base::Context& jobCtx) -> errors::Result<httpResponse> {
        // The last point at which cancelling costs nothing: the request has not been sent, so the
        // backend holds no file for it.
        if (jobCtx.Done()) return work::ErrJobCancelled;
        // Once sent, the registration is cut off only by the agent's stop: the backend may already
        // hold the file, and an answer dropped here leaves it there unfinalised while the next run
        // registers another.
        return executeRequest(rootCtx, *client, req, nullptr, *logger);
      });
  if (err) return err;
  auto [resp, addErr] = addFileAnswer(answer);
  if (addErr) return addErr;

  // Kept with Finalized still false; the entry is encoded from this form, not from the answer's
  // own text.
  StorageFile sf = StorageFileFrom(resp);
  auto [encoded, encErr] = jsonmodel::MarshalBinary(&sf);
  if (encErr)
    return errors::New(base::WrapFailure("marshal storage file: " + encErr->Message(), encErr),
                       errors::kCodeEncodeStorageFile);
  toSave.assign(encoded.begin(), encoded.end());
  return sf;
}

}  // namespace vusk::uploader
