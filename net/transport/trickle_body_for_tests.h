#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "net/transport/request.h"

namespace vusk::transport {

// For tests: a body that can be neither made again nor rewound, read a few bytes at a time.
class TrickleBody : public Body {
 public:
  explicit TrickleBody(std::string data, size_t piece = 3) : data_(std::move(data)), piece_(piece) {}
  readers::IOResult Read(std::span<char> buf) override {
    size_t n = std::min({buf.size(), piece_, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return {n, pos_ == data_.size() ? readers::Eof() : nullptr};
  }

 private:
  std::string data_;
  size_t piece_;
  size_t pos_ = 0;
};

}  // namespace vusk::transport
