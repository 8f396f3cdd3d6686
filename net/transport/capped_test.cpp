#include "net/transport/capped.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace vusk::transport {
namespace {

using namespace std::chrono_literals;

// A body that gives bytes for ever or up to its length, or waits for its call's context to end
// before each read.
class OutsideBody : public Body {
 public:
  OutsideBody(base::Context ctx, bool stalls, int64_t length)
      : ctx_(std::move(ctx)), stalls_(stalls), length_(length) {}
  readers::IOResult Read(std::span<char> buf) override {
    if (stalls_) {
      ctx_.Wait();
      return {0, ctx_.Err()};
    }
    size_t n = buf.size();
    if (length_ >= 0) n = std::min(n, static_cast<size_t>(length_) - read_);
    if (n == 0) return {0, readers::Eof()};
    read_ += n;
    std::memset(buf.data(), 'x', n);
    return {n, nullptr};
  }
  size_t read_ = 0;

 private:
  base::Context ctx_;
  bool stalls_;
  int64_t length_;
};

// The outside server: answers at once or never (until the call's context ends).
class Outside : public RoundTripper {
 public:
  struct Answer {
    bool headStalls = false, bodyStalls = false;
    int64_t declared = -1;
    int64_t length = -1;  // the body's; -1: endless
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
    auto body = std::make_unique<OutsideBody>(req.ctx, a_.bodyStalls, a_.length);
    body_ = body.get();
    resp->body = std::move(body);
    return {std::move(resp), nullptr};
  }
  OutsideBody* body_ = nullptr;

 private:
  Answer a_;
};

// How the answer's body is read: kept, or by a body reader that declines it, reads some of it or
// reads it to its end.
struct Reading {
  const char* name;
  int take;  // -1: declines; 0: reads to the end; n: reads n bytes
};
constexpr Reading kReadings[] = {
    {"kept", -2}, {"declined", -1}, {"read to the end", 0}, {"read in part", 10}};

// Runs DoCapped with reading; what the body reader read goes to *taken.
CappedAnswer Call(const Client& client, Request& req, base::TimeSource& clock, const Reading& reading,
                  std::string* taken) {
  BodyReader readBody;
  if (reading.take >= -1) {
    readBody = [&reading, taken](const Response& head, readers::Reader& body) {
      EXPECT_EQ(head.status_code, 200);
      if (reading.take < 0) return false;
      char buf[7];
      const size_t want = reading.take == 0 ? SIZE_MAX : size_t(reading.take);
      for (readers::IOResult r; !r.err && taken->size() < want;) {
        r = body.Read(std::span<char>(buf, std::min(sizeof buf, want - taken->size())));
        taken->append(buf, r.n);
      }
      return true;
    };
  }
  return DoCapped(client, req, {.bodyCap = 1000}, clock, readBody);
}

TEST(DoCapped, AnEndlessOrOversizedBodyStopsAtTheCap) {
  struct Case {
    const char* name;
    Outside::Answer answer;
    bool over;
    size_t wantRead;  // what was taken from the body; 0: up to the cap and a read past it
  };
  for (const Case& c : {Case{"endless", {}, true, 0}, Case{"declared too long", {.declared = 5000}, true, 0},
                        Case{"longer than declared", {.declared = 900}, true, 0},
                        Case{"within the cap", {.declared = 1000, .length = 1000}, false, 1000},
                        Case{"undeclared within the cap", {.length = 900}, false, 900}}) {
    for (const Reading& reading : kReadings) {
      SCOPED_TRACE(std::string(c.name) + ", " + reading.name);
      auto outside = std::make_shared<Outside>(c.answer);
      Client client(outside, false);
      Request req = NewRequest("GET", "http://127.0.0.1:1/files");
      base::FakeTimeSource clock;
      std::string taken;
      CappedAnswer got = Call(client, req, clock, reading, &taken);
      EXPECT_EQ(got.err, nullptr);
      EXPECT_EQ(got.over, c.over);
      ASSERT_NE(got.resp, nullptr);
      EXPECT_EQ(got.resp->status_code, 200);
      const size_t whole = c.answer.declared > 1000 ? 0 : c.over ? 1000 : c.wantRead;
      const std::string& seen = reading.take >= 0 ? taken : got.body;
      EXPECT_EQ(seen.size(), reading.take > 0 ? std::min(whole, size_t(reading.take)) : whole);
      if (reading.take >= 0) {
        EXPECT_TRUE(got.body.empty());
      }
      if (c.answer.declared > 1000) {
        EXPECT_EQ(outside->body_->read_, 0u) << "a body declared too long is read";
      } else if (c.over) {
        EXPECT_GT(outside->body_->read_, 1000u);
        EXPECT_LE(outside->body_->read_, 1000u + 16 * 1024);
      } else {
        EXPECT_EQ(outside->body_->read_, c.wantRead) << "a body within the cap is not read to its end";
      }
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
    for (const Reading& reading : kReadings) {
      SCOPED_TRACE(std::string(c.name) + ", " + reading.name);
      base::FakeTimeSource clock;
      Client client(std::make_shared<Outside>(c.answer), false);
      Request req = NewRequest("GET", "http://127.0.0.1:1/files");
      CappedAnswer got;
      std::string taken;
      std::thread call([&] { got = Call(client, req, clock, reading, &taken); });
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
