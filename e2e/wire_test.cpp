// The fake backend's wire formats, proven with the project's own cloud client and engines: a
// folder uploaded to each storage kind (registration, blueprints, chunks through the storage
// pass-through, finalisation) and downloaded again by a share link (link, file list, batch
// blueprints, manifests, ranged reads), bytes compared at both ends.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/files/files/files.h"
#include "client/files/packages/packages.h"
#include "client/files/team_packages/team_packages.h"
#include "client/portals/links/links.h"
#include "e2e/fake_backend.h"
#include "e2e/harness.h"
#include "e2e/tree.h"
#include "engine/transfer/download.h"
#include "test/downloader/test_fakes.h"
#include "test/uploader/test_fakes.h"

namespace vusk::e2e {
namespace {

// Request counts expected below follow from this size and not from the 5 MiB chunkSize the
// transfers are created with. A file of 3 * 65536 + 32768 = 229376 bytes is expected to take four
// chunk requests.
constexpr size_t kWireChunk = 64 * 1024;

// Calls on a package carry that package's own token; only the call that creates the package uses
// the signed-in user's.
client::runtime::AuthHeaderWriter PackageAuth(const std::string& token) { return {"X-Package-Token", token}; }

// The parameter is the team, which decides the kind of storage. Upload() fills a Sent and
// Download() needs only that, so a test can upload once and download several times. Both helpers
// return values, so they check with EXPECT and leave early by hand: gtest's ASSERT macros work
// only in functions returning void.
class WireTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto [s, why] = Stack::Start(kWireChunk);
    // A fatal failure in SetUp keeps the test body from running, so no test meets a null stack.
    ASSERT_NE(s, nullptr) << why;
    stack = std::move(s);
    cloud = client::New(client::NewTransportForURL(stack->backend->URL()));
  }

  // What the tests need to know of an upload. An early return leaves linkID empty, which the tests
  // check before downloading. Errors of files and of finalisation are kept here and not checked in
  // Upload(), because a test with storage faults expects some of them.
  struct Sent {
    std::string packageID, token, linkID, secret;
    std::map<std::string, std::string> fileIDs;  // path below the root -> backend file id
    std::map<std::string, errors::ErrorPtr> fileErrors;
    base::FailurePtr finalizeError;
  };

  // Creates the package on the team, uploads every file of the tree with the upload engine,
  // finalises the package with the empty folders and makes a link.
  Sent Upload(const std::string& team, const std::string& root, const Tree& tree) {
    Sent out;
    client::auth::AuthenticateParams signIn;
    signIn.Auth.Email = "user@vusk.test";
    signIn.Auth.Password = "e2e-password";
    auto [session, signInErr] = cloud->Auth->Authenticate(&signIn);
    // The message after << is evaluated only when the check fails, so a null error is not
    // dereferenced on success. The same holds for the other checks of this form.
    EXPECT_EQ(signInErr, nullptr) << signInErr->Message();
    if (!session) return out;
    const client::runtime::AuthHeaderWriter user{"X-User-Token", session->GetPayload()->Token};

    client::team_packages::CreateTeamPackageParams create;
    create.TeamID = team;
    create.Package = client::records::TeamPackage{};
    create.Package->Name = "Wire";
    auto [made, madeErr] = cloud->TeamPackages->CreateTeamPackage(&create, user);
    EXPECT_EQ(madeErr, nullptr) << madeErr->Message();
    if (!made) return out;
    out.packageID = made->GetPayload()->ID;
    out.token = made->GetPayload()->AccessToken;

    uploader::testing::EngineParts parts;
    auto engine = parts.Engine(stack->backend->URL());
    // The package ID and token come from the creation answer above, so the package has to exist
    // before the upload is built.
    auto upload = std::make_shared<transfer::Upload>(transfer::UploadParams{.uploadID = "upload-1",
                                                                            .ownerID = team,
                                                                            .packageID = out.packageID,
                                                                            .packageName = "Wire",
                                                                            .packageToken = out.token,
                                                                            .name = "Wire",
                                                                            .source = root,
                                                                            .chunkSize = 5 << 20});
    engine->ctxManager()->GetOrCreateTransferContext(upload->ID(), "upload");
    int n = 0;
    const std::string rootSlash = root + "/";
    // Files go up one at a time, in the map's sorted order, by calling uploadFile directly. Each
    // file's error is therefore its own return value.
    for (const auto& [rel, bytes] : tree.files) {
      // The empty fourth argument is the backend's file ID, which is not known yet; Download()
      // passes the listed ID in the same place.
      auto item = transfer::NewItem("item-" + std::to_string(++n), rootSlash + rel, rel, "",
                                    transfer::State::kTransferring, base::Time(), "file",
                                    static_cast<int64_t>(bytes.size()));
      EXPECT_EQ(upload->AddItem(item), nullptr);
      auto [ctx, ctxErr] =
          engine->ctxManager()->CreateTransferItemContext(upload->ID(), "upload", item->ID());
      EXPECT_EQ(ctxErr, nullptr);
      // This loop does not read the channel: the outcome is taken from what uploadFile returns.
      base::Channel<uploader::fileUploadResult> results(1);
      auto queue = std::make_shared<progress::EventQueue>();
      out.fileErrors[rel] =
          engine->uploadFile(ctx, upload, item, queue, results, std::make_shared<chunks::Tracker>());
      // Read only after uploadFile, since the item started without an ID. It is recorded for a
      // failed file too, so that a test can ask the backend what became of it.
      out.fileIDs[rel] = item->FileID();
    }

    client::packages::FinalizePackageParams fin;
    fin.PackageID = out.packageID;
    fin.Package = client::records::FinalizePackage{};
    // Makes the list present even if no folder turns out to be empty, and makes the push_back
    // below valid.
    fin.Package->EmptyDirectories.emplace();
    for (const auto& folder : tree.folders) {
      // A folder is empty when no other folder and no file lies below it. The added slash keeps
      // "a" from matching "ab/file". Of SampleTree's seven folders only "empty folder" and
      // "nested/empty inside" remain.
      bool empty = true;
      for (const auto& other : tree.folders) empty = empty && !other.starts_with(folder + "/");
      for (const auto& [rel, bytes] : tree.files) empty = empty && !rel.starts_with(folder + "/");
      if (!empty) continue;
      // Splits at the last slash: "nested/empty inside" becomes name "empty inside" in path
      // "nested", while "empty folder" has no slash and gets an empty path.
      const size_t slash = folder.rfind('/');
      fin.Package->EmptyDirectories->push_back(client::records::PackageDirectory{
          .LastModified = {},
          .Name = slash == std::string::npos ? folder : folder.substr(slash + 1),
          .Path = slash == std::string::npos ? "" : folder.substr(0, slash)});
    }
    // Asked for even when a file failed, because the refusal is itself something a test checks.
    out.finalizeError = cloud->Packages->FinalizePackage(&fin, PackageAuth(out.token)).err;

    // The link is made whatever finalisation answered, so the check on linkErr also covers a
    // package that could not be finalised.
    client::links::CreatePackageLinkParams link;
    link.PackageID = out.packageID;
    link.Link = client::records::PackageLink{};
    auto [linked, linkErr] = cloud->Links->CreatePackageLink(&link, PackageAuth(out.token));
    EXPECT_EQ(linkErr, nullptr) << linkErr->Message();
    if (linked) {
      out.linkID = linked->GetPayload()->ID;
      out.secret = linked->GetPayload()->DownloadSecret;
    }
    return out;
  }

  // Resolves the link, lists the package's files and downloads them with the download engine.
  errors::ErrorPtr Download(const Sent& sent, const std::string& dst) {
    client::links::GetLinkParams get;
    get.LinkID = sent.linkID;
    get.Secret = sent.secret;
    auto [ok, processed, linkErr] = cloud->Links->GetLink(&get);
    EXPECT_EQ(linkErr, nullptr) << linkErr->Message();
    // An error of its own makes the caller's check fail where reading the null answer would crash.
    if (!ok) return errors::New("no link", 1);
    // The token comes from the link's answer and not from sent.token, so the download depends on
    // what the link ID and secret give.
    const std::string token = ok->GetPayload()->PackageToken;
    EXPECT_EQ(ok->GetPayload()->PackageID, sent.packageID);

    client::files::GetFilesParams list;
    list.PackageID = sent.packageID;
    auto [files, listErr] = cloud->Files->GetFiles(&list, PackageAuth(token));
    EXPECT_EQ(listErr, nullptr) << listErr->Message();
    if (!files) return errors::New("no file list", 1);

    transfer::DownloadParams p;
    p.id = "download-1";
    p.packageID = sent.packageID;
    p.packageToken = token;
    p.dstFolder = dst;
    p.linkID = sent.linkID;
    p.linkSecret = sent.secret;
    p.chunkSize = 5 << 20;
    auto download = transfer::newDownload(std::move(p));
    int n = 0;
    for (const auto& f : *files->GetPayload()) {
      const std::string name = f->Name.value_or("");
      // A file at the top has an empty path and must not get a leading slash;
      // "nested/deeper/deepest" and "leaf.bin" join to the full relative path.
      const std::string rel = f->Path.empty() ? name : f->Path + "/" + name;
      // Directory entries of the list become items as well, which lets the test compare the
      // folders that arrive, empty ones included.
      EXPECT_EQ(download->AddItem(transfer::NewItem("item-" + std::to_string(++n), "", rel, f->ID,
                                                    transfer::State::kPaused, base::Time(),
                                                    f->Kind == "directory" ? "directory" : "file", f->Size)),
                nullptr)
          << rel;
    }

    downloader::DownloaderParams params;
    params.rootCtx = base::Background();
    params.apiBaseURL = stack->backend->URL();
    params.vuskClient = cloud;
    params.userAgent = "vusk-e2e/1.0";
    params.progressManager = std::make_shared<downloader::testing::FakeProgressManager>();
    params.apiRequestManager = std::make_shared<downloader::testing::ThreadWorkManager>();
    params.md5RequestManager = std::make_shared<downloader::testing::ThreadWorkManager>();
    params.transferRequestManager = std::make_shared<downloader::testing::ThreadWorkManager>();
    // One manager opens files for writing, the other for reading only. O_NOFOLLOW makes an open
    // fail when the last part of the path is a symbolic link.
    params.fileHandleManager = transfer::NewFileHandleManager(O_WRONLY | O_NOFOLLOW, 0666, 64);
    params.md5FileHandleManager = transfer::NewFileHandleManager(O_RDONLY | O_NOFOLLOW, 0, 64);
    params.logger = std::make_shared<logging::RecordingLogger>();
    auto engine = downloader::NewVuskDownloaderWithURL(std::move(params));
    // The error is held so that the engine is stopped after a failed download as well as a good
    // one.
    auto err = engine->Download(download, {});
    engine->Stop();
    return err;
  }

  // gtest builds a new fixture for each test, so request counts start afresh and the first package
  // in the backend's state is the test's own.
  std::unique_ptr<Stack> stack;
  client::VuskPtr cloud;
};

TEST_P(WireTest, FolderUploadedAndDownloadedByLinkByteForByte) {
  const std::string team = GetParam();
  test::TempDir src, dst;
  const Tree tree = SampleTree(kWireChunk);
  WriteTree(src.Path(), tree);

  const Sent sent = Upload(team, src.Path(), tree);
  ASSERT_FALSE(sent.linkID.empty());
  for (const auto& [rel, err] : sent.fileErrors) EXPECT_EQ(err, nullptr) << rel << ": " << err->Message();
  EXPECT_EQ(sent.finalizeError, nullptr) << sent.finalizeError->Message();
  // Stored bytes are compared before the download, so a fault in the upload shows here and not as
  // a bad download. Comparing inside EXPECT_TRUE keeps whole file contents out of the failure
  // output.
  for (const auto& [rel, bytes] : tree.files) {
    auto [status, stored] = stack->backend->Object(sent.fileIDs.at(rel));
    EXPECT_EQ(status, 200) << rel;
    EXPECT_TRUE(stored == bytes) << rel << ": " << stored.size() << " bytes stored of " << bytes.size();
  }
  // One chunk request per chunk: 0 + 1 + 1 + 1 + 4 + 1 + 1 + 2 over the eight files.
  EXPECT_EQ(stack->backend->Count("storage.put", team == kS3Team ? "partNumber=" : "comp=block&"), 11u);
  // One per file, the empty one included, although that one sends no chunk.
  EXPECT_EQ(stack->backend->Count("storage.create"), tree.files.size());
  json state = stack->backend->State();
  EXPECT_EQ(state["packages"][0]["storage"], team == kS3Team ? "s3" : "az");
  EXPECT_TRUE(state["packages"][0]["finalized"].get<bool>());

  ASSERT_EQ(Download(sent, dst.Path()), nullptr);
  const Tree got = ReadTree(dst.Path());
  EXPECT_EQ(got.folders, tree.folders);
  // Equal counts, together with each expected path being found below, mean that no extra file
  // arrived.
  EXPECT_EQ(got.files.size(), tree.files.size());
  for (const auto& [rel, bytes] : tree.files) {
    auto it = got.files.find(rel);
    ASSERT_NE(it, got.files.end()) << rel << " missing";
    EXPECT_TRUE(it->second == bytes) << rel;
  }
  EXPECT_GE(stack->backend->Count("downloadFilesBatch"), 1u);
  EXPECT_GE(stack->backend->Count("manifest"), 1u);
  EXPECT_GE(stack->backend->Count("storage.get"), 6u) << "every non-empty file read from storage";
}

// Storage faults on the way down: wrong bytes are caught by the manifest and that piece is read
// again; a connection dropped mid-body is resumed from the byte reached. Either way the file
// arrives whole, with exactly one read more than its three pieces.
TEST_P(WireTest, DownloadRecoversFromStorageFaults) {
  struct Case {
    const char* name;
    json fault;
    int64_t resumedAt;  // how far into the faulted range the extra read starts
  };
  // Neither fault sets "times", and the four reads expected below leave room for one hit: three
  // pieces and one repeat.
  const Case cases[] = {
      {"wrong bytes", {{"kind", "storage.get"}, {"corrupt", true}}, 0},
      {"dropped mid-body", {{"kind", "storage.get"}, {"drop", "body"}, {"dropAfterBody", 1000}}, 1000},
  };
  test::TempDir src;
  Tree tree;
  tree.files = {{"three chunks.bin", Pattern(3 * kWireChunk, 9)}};
  WriteTree(src.Path(), tree);
  const Sent sent = Upload(GetParam(), src.Path(), tree);
  ASSERT_FALSE(sent.linkID.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dst;
    // The backend's request log runs on through the upload and both cases; this mark lets the
    // reads of earlier cases be cut off.
    const size_t before = stack->backend->Count("storage.get");
    stack->backend->Fault(c.fault);
    ASSERT_EQ(Download(sent, dst.Path()), nullptr);
    EXPECT_TRUE(ReadTree(dst.Path()).files == tree.files);
    auto gets = stack->backend->Requests("storage.get");
    gets.erase(gets.begin(), gets.begin() + static_cast<long>(before));
    ASSERT_EQ(gets.size(), 4u);
    // Any of the three pieces may take the fault, so the log is asked which one did.
    auto faulted = std::find_if(gets.begin(), gets.end(), [](const json& g) { return g["fault"] != ""; });
    ASSERT_NE(faulted, gets.end());
    long long from = 0, to = 0;
    ASSERT_EQ(std::sscanf((*faulted)["range"].get<std::string>().c_str(), "bytes=%lld-%lld", &from, &to), 2);
    // Range ends are inclusive, so the end stays as it was. If bytes=65536-131071 is dropped after
    // 1000 bytes, the extra read is bytes=66536-131071 and appears once. With wrong bytes the
    // offset is 0, the repeat equals the first request, and the range appears twice.
    const std::string again = "bytes=" + std::to_string(from + c.resumedAt) + "-" + std::to_string(to);
    EXPECT_EQ(std::count_if(gets.begin(), gets.end(), [&](const json& g) { return g["range"] == again; }),
              c.resumedAt == 0 ? 2 : 1)
        << "the faulted range is read again from " << again;
    stack->backend->ClearFaults();
  }
}

// Storage faults on the way up, as the upload engine meets them: a 500 and a dropped connection
// are retried and the chunk is stored once; a 403 fails the file, which is never finalised.
TEST_P(WireTest, UploadMeetsStorageFaults) {
  // Text that singles out the second chunk in a request's target. S3 part numbers start at 1, so
  // it is part 2, and the "&" keeps 20 or 21 from matching; the block names count from 0, so it is
  // block 1.
  const std::string second =
      GetParam() == kS3Team ? "partNumber=2&" : "blockid=" + Escape(Base64("blk-00000001"));
  struct Case {
    const char* name;
    json fault;
    bool stored;  // whether the file reaches storage whole
  };
  // The first two faults strike once, so a single retry gets through. The 403 is set to repeat
  // 1000 times, so that trying again does not help.
  const Case cases[] = {
      {"500 once", {{"kind", "storage.put"}, {"match", second}, {"status", 500}}, true},
      {"connection dropped", {{"kind", "storage.put"}, {"match", second}, {"drop", "request"}}, true},
      {"403 every time",
       {{"kind", "storage.put"}, {"match", second}, {"status", 403}, {"times", 1000}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir src;
    Tree tree;
    tree.files = {{"four chunks.bin", Pattern(4 * kWireChunk, 11)}};
    WriteTree(src.Path(), tree);
    stack->backend->Fault(c.fault);
    // Each case uploads a new package to the same backend, so only the chunk requests after this
    // mark belong to it.
    const size_t before = stack->backend->Count("storage.put");
    const Sent sent = Upload(GetParam(), src.Path(), tree);
    const std::string fileID = sent.fileIDs.at("four chunks.bin");
    auto puts = stack->backend->Requests("storage.put");
    puts.erase(puts.begin(), puts.begin() + static_cast<long>(before));
    int secondStored = 0;
    for (const auto& put : puts) {
      // S3 answers a stored part with 200, Azure a stored block with 201.
      const bool ok = put["status"] == 200 || put["status"] == 201;
      if (ok && put["target"].get<std::string>().find(second) != std::string::npos) ++secondStored;
    }
    if (c.stored) {
      EXPECT_EQ(sent.fileErrors.at("four chunks.bin"), nullptr);
      EXPECT_EQ(stack->backend->Object(fileID).second, tree.files.begin()->second);
      EXPECT_EQ(secondStored, 1);
      EXPECT_EQ(puts.size(), 5u) << "four chunks and one retry";
    } else {
      // Fatal, because the next line reads the code from this error.
      ASSERT_NE(sent.fileErrors.at("four chunks.bin"), nullptr);
      EXPECT_EQ(sent.fileErrors.at("four chunks.bin")->Code(), 0x50403);
      EXPECT_EQ(secondStored, 0);
      // Counted by file ID, so the finalised files of the earlier cases do not enter into it.
      EXPECT_EQ(stack->backend->Count("finalizeFile", fileID), 0u);
      EXPECT_NE(sent.finalizeError, nullptr) << "a package with a file left unfinished was finalised";
    }
    stack->backend->ClearFaults();
  }
}

// The names given here become part of the test names, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(StorageKinds, WireTest, ::testing::Values(kS3Team, kBlobTeam),
                         [](const auto& info) { return std::string(info.param == kS3Team ? "S3" : "Blob"); });

}  // namespace
}  // namespace vusk::e2e
