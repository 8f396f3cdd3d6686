#include "restapi/h2_fields.h"

#include <algorithm>
#include <string_view>

namespace vusk::restapi {
namespace {

constexpr uint8_t kHeaders = 0x1;
constexpr uint8_t kContinuation = 0x9;
constexpr uint8_t kEndStream = 0x1;
constexpr uint8_t kEndHeaders = 0x4;
constexpr uint8_t kPadded = 0x8;
constexpr uint8_t kPriority = 0x20;
constexpr size_t kFrameHead = 9;
// The largest frame payload the server takes (the protocol's default; it announces no other).
constexpr size_t kMaxFrame = 16384;

constexpr std::string_view kStandIn = "x-oversized-field";

// Writes an HPACK integer: a value below the all-ones prefix fits in the first byte, a larger one
// goes on in groups of 7 bits, lowest first. With a 7-bit prefix 300 becomes 0x7F, 0xAD, 0x01, as
// 300 - 127 = 173 = 45 + 1 * 128. The bits of `first` above the prefix are kept.
void PutInteger(uint64_t v, int prefix, uint8_t first, std::string& out) {
  const uint64_t max = (uint64_t{1} << prefix) - 1;
  if (v < max) {
    out.push_back(static_cast<char>(first | v));
    return;
  }
  out.push_back(static_cast<char>(first | max));
  for (v -= max; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(0x80 | (v & 0x7f)));
  out.push_back(static_cast<char>(v));
}

// The top bit of the length byte stays 0, which marks the string as raw and not Huffman coded.
void PutString(std::string_view s, std::string& out) {
  PutInteger(s.size(), 7, 0, out);
  out.append(s);
}

}  // namespace

// Each turn of the loop takes the k bytes that the current stage can use and leaves the rest to
// the next turn, so one call may cover part of a frame or many frames.
void OversizedFields::Feed(const uint8_t* data, size_t n, std::string& out) {
  while (n > 0) {
    size_t k = 0;
    switch (stage_) {
      case Stage::kPassAll:
        out.append(reinterpret_cast<const char*>(data), n);
        return;
      case Stage::kPreface:
        k = std::min(n, preface_left_);
        out.append(reinterpret_cast<const char*>(data), k);
        preface_left_ -= k;
        if (preface_left_ == 0) stage_ = Stage::kFrameHead;
        break;
      case Stage::kFrameHead: {
        k = std::min(n, kFrameHead - frame_.size());
        frame_.append(reinterpret_cast<const char*>(data), k);
        // The head is still incomplete; frame_ keeps what has come until the next bytes arrive.
        if (frame_.size() < kFrameHead) break;
        const auto* h = reinterpret_cast<const uint8_t*>(frame_.data());
        // The length is 24 bits, high byte first: 00 01 2C gives 300.
        payload_left_ = (size_t{h[0]} << 16) | (size_t{h[1]} << 8) | h[2];
        const uint8_t type = h[3];
        if (type != kHeaders && type != kContinuation) {
          out += frame_;
          frame_.clear();
          stage_ = payload_left_ > 0 ? Stage::kPassPayload : Stage::kFrameHead;
        } else if (payload_left_ > kMaxFrame) {
          // A frame the library refuses anyway: from here on it judges alone.
          out += frame_;
          frame_.clear();
          stage_ = Stage::kPassAll;
        } else {
          stage_ = Stage::kPayload;
          // With no payload to wait for, the frame is handled at once; otherwise it would be held
          // until more input came.
          if (payload_left_ == 0) OnFrame(out);
        }
        break;
      }
      case Stage::kPassPayload:
        k = std::min(n, payload_left_);
        out.append(reinterpret_cast<const char*>(data), k);
        payload_left_ -= k;
        if (payload_left_ == 0) stage_ = Stage::kFrameHead;
        break;
      case Stage::kPayload:
        k = std::min(n, payload_left_);
        frame_.append(reinterpret_cast<const char*>(data), k);
        payload_left_ -= k;
        if (payload_left_ == 0) OnFrame(out);
        break;
    }
    data += k;
    n -= k;
  }
}

// A whole HEADERS or CONTINUATION frame: its block fragment, scanned, goes on in frames of
// the same kind (without padding, which means nothing).
void OversizedFields::OnFrame(std::string& out) {
  const auto* h = reinterpret_cast<const uint8_t*>(frame_.data());
  const uint8_t type = h[3];
  const uint8_t flags = h[4];
  // The top bit of the stream number is reserved and masked off.
  const int32_t stream = static_cast<int32_t>(
      ((uint32_t{h[5]} << 24) | (uint32_t{h[6]} << 16) | (uint32_t{h[7]} << 8) | h[8]) & 0x7fffffffu);
  const std::string_view payload = std::string_view(frame_).substr(kFrameHead);
  std::string_view fragment = payload;
  std::string priority;
  // HEADERS may only come while no block is open, and CONTINUATION only on the stream whose block
  // is open.
  bool follows = type == kHeaders ? block_stream_ == 0 : block_stream_ != 0 && stream == block_stream_;
  if (follows && type == kHeaders) {
    size_t pad = 0, at = 0;
    // Layout of the payload: pad length (1 byte, if padded), priority (5 bytes, if flagged),
    // fragment, padding. For 20 bytes with both flags and a pad of 4, at is 6 and the fragment is
    // the 10 bytes from there.
    if (flags & kPadded) {
      pad = payload.empty() ? 0 : static_cast<uint8_t>(payload[0]);
      at = 1;
    }
    if (flags & kPriority) {
      // The min keeps substr from throwing when the payload is empty though the padded flag is
      // set.
      priority = std::string(payload.substr(std::min(at, payload.size()), 5));
      at += 5;
    }
    // Fails when the padding and the fixed parts claim more than the payload holds; this also
    // keeps the subtraction in the next line from wrapping.
    follows = at + pad <= payload.size();
    if (follows) fragment = payload.substr(at, payload.size() - at - pad);
  }
  if (!follows) {
    // Out of order: the library ends the connection over it.
    out += frame_;
    frame_.clear();
    stage_ = Stage::kPassAll;
    return;
  }
  // Set before Scan and WriteFrames, since Replace and WriteFrames take the stream number from
  // here.
  block_stream_ = stream;
  std::string block;
  Scan(reinterpret_cast<const uint8_t*>(fragment.data()), fragment.size(), block);
  if (flags & kEndHeaders) {
    // A field cut off by the block's end goes on as sent, for the library to refuse.
    block += held_;
    held_.clear();
    field_ = Field::kStart;
    skipping_ = false;
  }
  WriteFrames(type, static_cast<uint8_t>(flags & ~kPadded), priority, block, out);
  // Cleared only after the frames are written, as they carry this number.
  if (flags & kEndHeaders) block_stream_ = 0;
  frame_.clear();
  stage_ = Stage::kFrameHead;
}

void OversizedFields::WriteFrames(uint8_t type, uint8_t flags, const std::string& priority,
                                  const std::string& block, std::string& out) const {
  size_t at = 0;
  bool first = true;
  do {
    const size_t room = kMaxFrame - (first ? priority.size() : 0);
    const size_t take = std::min(room, block.size() - at);
    const bool last = at + take == block.size();
    uint8_t f = 0;
    if (first && type == kHeaders) f = static_cast<uint8_t>(flags & (kEndStream | kPriority));
    if (last) f |= static_cast<uint8_t>(flags & kEndHeaders);
    const size_t len = take + (first ? priority.size() : 0);
    out.push_back(static_cast<char>(len >> 16));
    out.push_back(static_cast<char>(len >> 8));
    out.push_back(static_cast<char>(len));
    out.push_back(static_cast<char>(first ? type : kContinuation));
    out.push_back(static_cast<char>(f));
    const auto id = static_cast<uint32_t>(block_stream_);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(id >> shift));
    if (first) out += priority;
    out.append(block, at, take);
    at += take;
    first = false;
  } while (at < block.size());
}

// Follows the field representations of a header block (integers and string lengths; no string
// is decoded) and passes them on, holding each literal back until its lengths are known.
void OversizedFields::Scan(const uint8_t* p, size_t n, std::string& out) {
  // Reads one byte of an integer (the first with its prefix bits); true when it is complete.
  auto integer = [this](uint8_t b, int prefix, bool first) {
    // The first byte completes the integer unless its prefix bits are all ones.
    if (first) {
      const uint64_t max = (uint64_t{1} << prefix) - 1;
      integer_ = b & max;
      shift_ = 0;
      return integer_ < max;
    }
    integer_ += uint64_t{b & 0x7fu} << shift_;
    shift_ += 7;
    // The integer also ends after nine further bytes; the last is shifted by 56, so the sum stays
    // within 64 bits.
    return (b & 0x80) == 0 || shift_ > 56;
  };
  for (size_t i = 0; i < n;) {
    const uint8_t b = p[i];
    switch (field_) {
      case Field::kStart:
        ++i;
        // The top bits tell the kinds apart: 1 is an indexed field, 001 a table size update, 01 a
        // literal added to the table, and the rest are literals that are not. The first two hold
        // no strings and go out at once; 0x82, for example, is index 2 and complete in one byte.
        if (b & 0x80) {
          kind_ = Kind::kIndexed;
          out.push_back(static_cast<char>(b));
          if (!integer(b, 7, true)) field_ = Field::kIndex;
        } else if ((b & 0xE0) == 0x20) {
          kind_ = Kind::kSizeUpdate;
          out.push_back(static_cast<char>(b));
          if (integer(b, 5, true)) {
            table_size_ = integer_;
          } else {
            field_ = Field::kIndex;
          }
        } else {
          kind_ = (b & 0xC0) == 0x40 ? Kind::kIndexing : Kind::kPlain;
          held_.assign(1, static_cast<char>(b));
          if (integer(b, kind_ == Kind::kIndexing ? 6 : 4, true)) {
            // Index 0 means that the name follows as a string; another index takes the name from
            // the table.
            new_name_ = integer_ == 0;
            field_ = new_name_ ? Field::kNameLength : Field::kValueLength;
            length_first_ = true;
          } else {
            field_ = Field::kIndex;
          }
        }
        break;
      case Field::kIndex:
        ++i;
        if (kind_ == Kind::kIndexed || kind_ == Kind::kSizeUpdate) {
          out.push_back(static_cast<char>(b));
        } else {
          held_.push_back(static_cast<char>(b));
        }
        if (!integer(b, 0, false)) break;
        if (kind_ == Kind::kSizeUpdate) table_size_ = integer_;
        if (kind_ == Kind::kIndexed || kind_ == Kind::kSizeUpdate) {
          field_ = Field::kStart;
        } else {
          // An index that needed more bytes is at least the prefix maximum, so it is not 0 and no
          // name string follows.
          new_name_ = false;
          field_ = Field::kValueLength;
          length_first_ = true;
        }
        break;
      case Field::kNameLength:
      case Field::kValueLength: {
        ++i;
        const bool name = field_ == Field::kNameLength;
        if (!skipping_) held_.push_back(static_cast<char>(b));
        // The 7-bit prefix leaves out the Huffman flag, so the limit applies to the length as
        // encoded.
        const bool done = integer(b, 7, length_first_);
        length_first_ = false;
        if (!done) break;
        string_left_ = integer_;
        if (!skipping_ && integer_ > kMaxString) {
          Replace(out);
          skipping_ = true;
        }
        if (skipping_) {
          field_ = name ? Field::kSkipName : Field::kSkipValue;
        } else if (name) {
          field_ = Field::kName;
        } else {
          // Both lengths are now known to be within the limit, so the field can go out and its
          // value is passed on as it arrives.
          out += held_;
          held_.clear();
          field_ = Field::kValue;
        }
        if (string_left_ == 0) StringDone();
        break;
      }
      case Field::kName:
      case Field::kValue:
      case Field::kSkipName:
      case Field::kSkipValue: {
        // Takes no more than this fragment has; the rest of the string comes with the next
        // CONTINUATION.
        const size_t k = static_cast<size_t>(std::min<uint64_t>(string_left_, n - i));
        if (field_ == Field::kName) held_.append(reinterpret_cast<const char*>(p + i), k);
        if (field_ == Field::kValue) out.append(reinterpret_cast<const char*>(p + i), k);
        i += k;
        string_left_ -= k;
        if (string_left_ == 0) StringDone();
        break;
      }
    }
  }
}

// A name or value string has been read: the value's length follows a name, a value ends the
// field.
void OversizedFields::StringDone() {
  if (field_ == Field::kName || field_ == Field::kSkipName || field_ == Field::kNameLength) {
    field_ = Field::kValueLength;
    length_first_ = true;
    return;
  }
  field_ = Field::kStart;
  // Skipping covers one field only; the next one is judged afresh.
  skipping_ = false;
}

// Drops the field held and puts in its place one of the same kind that the library can decode:
// as an indexed one it is larger than the table, so that, as the original would, it empties the
// table and is not kept.
void OversizedFields::Replace(std::string& out) {
  held_.clear();
  oversized_.insert(block_stream_);
  if (kind_ == Kind::kIndexing) {
    // 0x40 is a literal to be added to the table with index 0, so a new name follows.
    out.push_back(0x40);
    PutString(kStandIn, out);
    // HPACK counts a table entry as name plus value plus 32 bytes, here 17 + 32 = 49 without a
    // value. For a table of 4096 the value gets 4048 bytes and the entry 4097, one more than fits.
    // A table below 49 needs no value at all. The value is capped at kMaxString.
    const uint64_t overhead = kStandIn.size() + 32;
    const uint64_t value = table_size_ >= overhead ? table_size_ - overhead + 1 : 0;
    PutInteger(std::min<uint64_t>(value, kMaxString), 7, 0, out);
    out.append(static_cast<size_t>(std::min<uint64_t>(value, kMaxString)), 'x');
  } else {
    // 0x00 is a literal that stays out of the table, again with a new name, so an empty value is
    // enough.
    out.push_back(0x00);
    PutString(kStandIn, out);
    PutString("", out);
  }
}

}  // namespace vusk::restapi
