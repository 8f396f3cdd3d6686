#include "net/transport/capped.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace vusk::transport {
namespace {

using namespace std::chrono_literals;

// A body that gives bytes for ever, or waits for its call's context to end before each read.
class OutsideBody : public Body {
 public:
  OutsideBody(base::Context ctx, bool stalls) : ctx_(std::move(ctx)), stalls_(stalls) {}
  readers::IOResult Read(std::span<char> buf) override {
    if (stalls_) {
      ctx_.Wait();
      return {0, ctx_.Err()};
    }
    read_ += buf.size();
    std::memset(buf.data(), 'x', buf.size());
    return {buf.size(), nullptr};
  }
  size_t read_ = 0;

 private:
  base::Context ctx_;
  bool stalls_;
};

// The outside server: answers at once or never (until the call's context ends).
class Outside : public RoundTripper {
 public:
  struct Answer {
    bool headStalls = false, bodyStalls = false;
    int64_t declared = -1;
  };
  explicit Outside(Answer a) : a_(a) {}
  RoundTripResult RoundTrip(Request& req) override {
    if (a_.headStalls) {
      req.ctx.Wait();
      return {nullptr, req.ctx.Err()};
    }
    auto resp = std::make_unique<Response>();
    resp->status_code = 200;
    resp->content_length = a_.declared;
    auto body = std::make_unique<OutsideBody>(req.ctx, a_.bodyStalls);
    body_ = body.get();
    resp->body = std::move(body);
    return {std::move(resp), nullptr};
  }
  OutsideBody* body_ = nullptr;

 private:
  Answer a_;
};

TEST(DoCapped, AnEndlessOrOversizedBodyStopsAtTheCap) {
  struct Case {
    const char* name;
    int64_t declared;
    size_t wantRead;  // what was taken from the body
  };
  for (const Case& c :
       {Case{"endless", -1, 0}, Case{"declared too long", 5000, 0}, Case{"longer than declared", 900, 0}}) {
    SCOPED_TRACE(c.name);
    auto outside = std::make_shared<Outside>(Outside::Answer{.declared = c.declared});
    Client client(outside, false);
    Request req = NewRequest("GET", "http://127.0.0.1:1/files");
    base::FakeTimeSource clock;
    CappedAnswer got = DoCapped(client, req, {.bodyCap = 1000}, clock);
    EXPECT_EQ(got.err, nullptr);
    EXPECT_TRUE(got.over);
    EXPECT_LE(got.body.size(), 1000u);
    ASSERT_NE(got.resp, nullptr);
    EXPECT_EQ(got.resp->status_code, 200);
    if (c.declared > 1000) {
      EXPECT_EQ(outside->body_->read_, 0u) << "a body declared too long is read";
    } else {
      EXPECT_LE(outside->body_->read_, 1000u + 16 * 1024);
    }
  }
}

TEST(DoCapped, AHeadOrBodyThatNeverComesEndsAtItsTimeLimit) {
  struct Case {
    const char* name;
    Outside::Answer answer;
    int deadline;  // the deadline whose time is moved past
    base::Duration advance;
  };
  for (const Case& c :
       {Case{"head", {.headStalls = true}, 1, 60s}, Case{"body", {.bodyStalls = true}, 2, 120s}}) {
    SCOPED_TRACE(c.name);
    base::FakeTimeSource clock;
    Client client(std::make_shared<Outside>(c.answer), false);
    Request req = NewRequest("GET", "http://127.0.0.1:1/files");
    CappedAnswer got;
    std::thread call([&] { got = DoCapped(client, req, {.bodyCap = 1000}, clock); });
    ASSERT_TRUE(clock.WaitForDeadlinesMade(c.deadline, 30s));
    clock.Advance(c.advance);
    call.join();
    ASSERT_NE(got.err, nullptr);
    EXPECT_TRUE(base::Is(got.err, base::DeadlineExceeded())) << got.err->Message();
    EXPECT_NE(got.err->Message().find(std::string("answer ") + c.name + " not read within"),
              std::string::npos)
        << got.err->Message();
  }
}

// Reads the request's body in two parts with the clock moved far on between them, then never
// answers: the time the body took to go out is not the head's.
class SlowSend : public RoundTripper {
 public:
  explicit SlowSend(base::FakeTimeSource& clock) : clock_(clock) {}
  RoundTripResult RoundTrip(Request& req) override {
    char buf[4];
    (void)req.body->Read(buf);
    clock_.Advance(std::chrono::seconds(600));
    endedWhileSent = req.ctx.Done();
    while (!req.body->Read(buf).err) {
    }
    req.ctx.Wait();
    return {nullptr, req.ctx.Err()};
  }
  bool endedWhileSent = false;

 private:
  base::FakeTimeSource& clock_;
};

TEST(DoCapped, TheHeadsTimeBeginsOnceTheRequestIsSent) {
  base::FakeTimeSource clock;
  auto outside = std::make_shared<SlowSend>(clock);
  Client client(outside, false);
  Request req = NewRequest("PUT", "http://127.0.0.1:1/part", "0123456789", true);
  CappedAnswer got;
  std::thread call([&] { got = DoCapped(client, req, {.bodyCap = 1000}, clock); });
  ASSERT_TRUE(clock.WaitForDeadlinesMade(1, 30s));
  clock.Advance(60s);
  call.join();
  EXPECT_FALSE(outside->endedWhileSent) << "the head's time ran while the body was going out";
  ASSERT_NE(got.err, nullptr);
  EXPECT_NE(got.err->Message().find("answer head not read within"), std::string::npos) << got.err->Message();
}

}  // namespace
}  // namespace vusk::transport
