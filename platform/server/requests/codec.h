// Reading request fields and laying out reply fields (big-endian numbers,
// length-prefixed names), bounded by the request's length.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/byte_order.h"

namespace kestrix::server {

class RequestReader {
 public:
  RequestReader(const uint8_t* bytes, size_t length) : p_(bytes), n_(length) {}
  bool ok() const { return ok_; }
  size_t remaining() const { return ok_ ? n_ - pos_ : 0; }
  uint8_t u8() {
    if (!need(1)) return 0;
    return p_[pos_++];
  }
  uint16_t be16() {
    if (!need(2)) return 0;
    uint16_t v = load_be16(p_ + pos_);
    pos_ += 2;
    return v;
  }
  uint32_t be32() {
    if (!need(4)) return 0;
    uint32_t v = load_be32(p_ + pos_);
    pos_ += 4;
    return v;
  }
  void bytes(void* out, size_t count) {
    if (!need(count)) return;
    std::memcpy(out, p_ + pos_, count);
    pos_ += count;
  }
  void skip(size_t count) {
    if (need(count)) pos_ += count;
  }
  // A length byte and that many characters.
  std::string name() {
    size_t length = u8();
    if (!need(length)) return {};
    std::string s(reinterpret_cast<const char*>(p_ + pos_), length);
    pos_ += length;
    return s;
  }

 private:
  bool need(size_t count) {
    if (!ok_ || n_ - pos_ < count) ok_ = false;
    return ok_;
  }
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

class ReplyWriter {
 public:
  // Room for a whole reply at once (they are a few hundred bytes at most):
  // no growing as it is written.
  explicit ReplyWriter(std::vector<uint8_t>* out) : out_(out) { out_->reserve(kRoom); }
  void u8(uint8_t v) { out_->push_back(v); }
  void be16(uint16_t v) {
    uint8_t b[2];
    store_be16(b, v);
    bytes(b, 2);
  }
  void be32(uint32_t v) {
    uint8_t b[4];
    store_be32(b, v);
    bytes(b, 4);
  }
  void bytes(const void* p, size_t count) {
    const auto* b = static_cast<const uint8_t*>(p);
    out_->insert(out_->end(), b, b + count);
  }
  // A fixed-width field, zero-padded (the text cut at the width).
  void field(const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i) {
      out_->push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
  }
  void zeros(size_t count) { out_->insert(out_->end(), count, 0); }

 private:
  static constexpr size_t kRoom = 512;
  std::vector<uint8_t>* out_;
};

}  // namespace kestrix::server
