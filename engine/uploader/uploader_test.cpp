/*
 * Checks the uploader engine's cancellation and its switch of API host, then a progress manager
 * that keeps item metadata in a registry. The engine tests call the engine directly and share
 * contexts with it through its ctxManager, so a cancel must show on the handle the test holds. The
 * registry test saves, loads and deletes one entry in order, each step relying on the one before.
 */
#include "engine/uploader/uploader.h"

#include <gtest/gtest.h>

#include "engine/uploader/registry_progress_manager.h"
#include "test/http_server.h"
#include "test/transfer/registry_test_util.h"
#include "test/uploader/test_fakes.h"

namespace vusk::uploader {
namespace {

TEST(VuskUploaderTest, StopWithoutMonitorAndCancellation) {
  testing::EngineParts parts;
  auto engine = parts.Engine("http://unused.invalid");
  engine->Stop();  // the monitor never ran: returns at once

  // No context is registered for the item yet, so there is nothing to cancel.
  EXPECT_FALSE(engine->CancelUploadItem("upload-1", "item-1"));
  engine->ctxManager()->GetOrCreateTransferContext("upload-1", "run");
  auto [itemCtx, err] = engine->ctxManager()->CreateTransferItemContext("upload-1", "run", "item-1");
  ASSERT_EQ(err, nullptr);
  EXPECT_TRUE(engine->CancelUploadItem("upload-1", "item-1"));
  EXPECT_TRUE(itemCtx.Done());

  auto runCtx = engine->ctxManager()->GetOrCreateTransferContext("upload-1", "run");
  // Only the upload id is given, yet the context of its run must end too.
  engine->CancelUpload("upload-1");
  EXPECT_TRUE(runCtx.Done());
}

TEST(VuskUploaderTest, LaterRequestsGoToTheNewBaseURL) {
  test::Server first;
  test::Server second;
  // Both servers answer alike, so only the request counts tell which one was called.
  const char* answer = R"({"storageType":"s3","file":{"id":"f"}})";
  first.Route("POST", "/v1/packages/pkg-1/files", test::Response(201, answer));
  second.Route("POST", "/v1/packages/pkg-1/files", test::Response(201, answer));
  testing::EngineParts parts;
  auto engine = parts.Engine(first.BaseURL());
  auto upload = testing::MakeUpload();
  auto a = transfer::NewItem("a", "/a", "a", "", transfer::State::kTransferring, base::Time(), "file", 1);
  auto b = transfer::NewItem("b", "/b", "b", "", transfer::State::kTransferring, base::Time(), "file", 1);
  ASSERT_EQ(engine->loadOrCreateStorageFile(base::Background(), a, upload).err, nullptr);
  engine->SetAPIBaseURL(second.BaseURL());
  ASSERT_EQ(engine->loadOrCreateStorageFile(base::Background(), b, upload).err, nullptr);
  // Had the new URL been ignored, the counts would be 2 and 0.
  EXPECT_EQ(first.RequestCount(), 1u);
  EXPECT_EQ(second.RequestCount(), 1u);
}

// The adaptor reaches the registry's own store: what it saves, it loads; a missing entry fails.
class RegistryAdaptorTest : public transfer::testing::RegistryFixture {};

TEST_F(RegistryAdaptorTest, MetadataThroughTheRegistry) {
  RegistryProgressManager pm(registry_);
  auto [missing, err] = pm.LoadTransferItemMetadata("item-1", "storage");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code(), 0x30010);
  std::vector<uint8_t> data = {'{', '}'};
  // Saving names the upload as well; loading and deleting use just the item id and the key.
  ASSERT_EQ(pm.SaveTransferItemMetadata("upload-1", "item-1", "storage", data), nullptr);
  auto [loaded, loadErr] = pm.LoadTransferItemMetadata("item-1", "storage");
  ASSERT_EQ(loadErr, nullptr);
  EXPECT_EQ(loaded, data);
  ASSERT_EQ(pm.DeleteTransferItemMetadata("item-1", "storage"), nullptr);
  EXPECT_NE(pm.LoadTransferItemMetadata("item-1", "storage").err, nullptr);
}

}  // namespace
}  // namespace vusk::uploader
