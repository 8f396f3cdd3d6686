#include "restapi/handlers/helpers.h"

#include <gtest/gtest.h>

#include <future>

namespace vusk::restapi::handlers {
namespace {

TEST(PackageLink, FieldsOfALink) {
  struct Case {
    std::string url;
    std::string linkID, secret, fileID;
    std::string failure;  // empty: parses
  };
  const Case cases[] = {
      {"https://h/abc/def?secret=s&file=f&other=1", "abc/def", "s", "f", ""},
      {"https://h/?secret=s", "", "s", "", ""},
      {"https://h/L?secret=a&secret=b&file=1&file=2", "L", "a", "1", ""},
      {"https://h/L%20x?secret=a+b", "L x", "a b", "", ""},
      {"/L?secret=s", "L", "s", "", ""},
      {"https://h?secret=s", "", "", "", "package link has no path"},
      {"https://h/L?file=f", "", "", "", "package link has no secret"},
      {"https://h/L?secret=&secret=s", "", "", "", "package link secret is blank"},
      {"://h/L?secret=s", "", "", "", "Invalid package url: parse \"://h/L\": missing protocol scheme"},
      {"https://h/L%zz?secret=s", "", "", "",
       "Invalid package url: parse \"https://h/L%zz\": invalid URL escape \"%zz\""},
      {"https://h/L\n?secret=s", "", "", "",
       "Invalid package url: parse \"https://h/L\n\": net/url: invalid control character in URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto [url, err] = ParsePackageURL(c.url);
    errors::ErrorPtr failure = err;
    PackageLinkFields fields;
    if (!failure) {
      auto [f, fieldsErr] = ParsePackageLinkFields(url);
      fields = f;
      failure = fieldsErr;
    }
    if (c.failure.empty()) {
      ASSERT_EQ(failure, nullptr) << base::Message(failure);
      EXPECT_EQ(fields.LinkID, c.linkID);
      EXPECT_EQ(fields.Secret, c.secret);
      EXPECT_EQ(fields.FileID, c.fileID);
    } else {
      ASSERT_NE(failure, nullptr);
      EXPECT_EQ(failure->Message(), c.failure);
      EXPECT_EQ(failure->Code(), 0x10005);
    }
  }
}

TEST(StateWords, PiecesMustBeExactWords) {
  auto [states, bad] = ParseStateWords("paused,complete,paused", kTransferStateWords);
  EXPECT_FALSE(bad);
  EXPECT_EQ(states, (std::vector<transfer::State>{transfer::State::kPaused, transfer::State::kComplete,
                                                  transfer::State::kPaused}));
  for (const char* text : {"Paused", "paused, error", "paused,", ""}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(ParseStateWords(text, kTransferStateWords).second);
  }
  EXPECT_EQ(SplitCommas(",a,,"), (std::vector<std::string>{"", "a", "", ""}));
}

TEST(WaitBounded, EndsWithTheContextWhileTheCallStillWaits) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> finished;
  std::thread canceller([&] { cancel(); });
  errors::ErrorPtr err = WaitBounded(ctx, [gate, &finished] {
    gate.wait();
    finished.set_value();
  });
  canceller.join();
  EXPECT_EQ(err, errors::ErrContextCancelled);
  release.set_value();
  finished.get_future().wait();

  EXPECT_EQ(WaitBounded(base::Background(), [] {}), nullptr);
}

}  // namespace
}  // namespace vusk::restapi::handlers
