#pragma once

// What a handler answers with: a responder writes its status and its JSON payload. One template
// per payload kind stands for every operation's responders (`GetUploadStatusOK` is
// `OKResponder<std::optional<models::UploadStatus>>`), so an operation's answers cost no code.

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "pkg/jsonmodel/jsonmodel.h"
#include "pkg/models/common.h"
#include "restapi/operations/http.h"

namespace vusk::restapi::operations {

class Responder {
 public:
  virtual ~Responder() = default;
  // Writes the status, then the payload (the Content-Type is already set).
  virtual void WriteResponse(Response& w) const = 0;
};

using ResponderPtr = std::unique_ptr<Responder>;

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Writes the payload followed by a line feed; false when it cannot be encoded.
// False when the payload cannot be encoded: the answer is then a 500 with the failure.
bool WritePayloadText(Response& w, errors::Result<std::string> encoded);

// An unset record writes no body; an unset list "[]", an unset map "{}", an unset free-form
// value "null" (what the encoder writes for it).
template <class P>
bool WritePayload(Response& w, const P& payload) {
  if constexpr (IsOptional<P>::value) {
    using V = typename P::value_type;
    if (!payload) {
      if constexpr (requires { typename V::mapped_type; }) {
        w.body = "{}\n";
      } else if constexpr (requires { typename V::iterator; }) {
        w.body = "[]\n";
      }
      return true;
    }
    return WritePayloadText(w, jsonmodel::Encode(*payload, {.newline = true}));
  } else {
    return WritePayloadText(w, jsonmodel::Encode(payload, {.newline = true}));
  }
}

}  // namespace detail

// The answer of one fixed status with a payload of type P: std::optional<Record> for a record,
// std::optional<List> for a list, std::optional<Map> for a map, jsonmodel::Any for a free-form value.
template <int Status, class P>
class PayloadResponder : public Responder {
 public:
  P Payload{};

  PayloadResponder& WithPayload(P payload) {
    Payload = std::move(payload);
    return *this;
  }
  void SetPayload(P payload) { Payload = std::move(payload); }
  void WriteResponse(Response& w) const override {
    w.status = Status;
    detail::WritePayload(w, Payload);
  }
};

template <class P>
using OKResponder = PayloadResponder<200, P>;
template <class P>
using RequestProcessedResponder = PayloadResponder<203, P>;
template <class P>
using ForbiddenResponder = PayloadResponder<403, P>;

// A 200 answer of text in its own media type.
class TextResponder : public Responder {
 public:
  TextResponder(std::string_view content_type, std::string text)
      : content_type_(content_type), text_(std::move(text)) {}
  void WriteResponse(Response& w) const override {
    w.status = 200;
    w.SetHeader("Content-Type", std::string(content_type_));
    w.body = text_;
  }

 private:
  std::string_view content_type_;
  std::string text_;
};

// The answer of a failure: the status the handler chose and an Error payload.
class DefaultResponder : public Responder {
 public:
  // A code below 1 is answered as 500.
  explicit DefaultResponder(int code) : status_(code < 1 ? 500 : code) {}

  std::optional<models::Error> Payload;

  DefaultResponder& WithStatusCode(int code) {
    status_ = code;
    return *this;
  }
  void SetStatusCode(int code) { status_ = code; }
  int StatusCode() const { return status_; }
  DefaultResponder& WithPayload(models::Error payload) {
    Payload = std::move(payload);
    return *this;
  }
  void SetPayload(models::Error payload) { Payload = std::move(payload); }
  void WriteResponse(Response& w) const override;

 private:
  int status_;
};

// The runtime's generic answer: a status and a text written as a JSON string.
class ErrorResponder : public Responder {
 public:
  ErrorResponder(int status, std::string text) : status_(status), text_(std::move(text)) {}
  void WriteResponse(Response& w) const override;

 private:
  int status_;
  std::string text_;
};

// The answer of an operation whose handler was never installed: 501 and
// "operation <Op> has not yet been implemented".
ResponderPtr NotImplemented(std::string_view op_name);

// Builds a responder on the heap: `return Make<GetUploadStatusOK>().WithPayload(status)` reads
// poorly, so handlers write `auto r = Make<GetUploadStatusOK>(); r->Payload = ...; return r;`.
template <class R, class... A>
std::unique_ptr<R> Make(A&&... args) {
  return std::make_unique<R>(std::forward<A>(args)...);
}

}  // namespace vusk::restapi::operations
