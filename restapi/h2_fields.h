#pragma once

// What a client sends on an HTTP/2 connection, on its way to the protocol library: a header
// field whose name or value is longer than the library can decode would end the whole
// connection with a compression error. Such a field is replaced, in its header block, by a
// short one with the same effect on the header table, and its stream is marked so that it is
// answered 431 alone; everything else passes unchanged.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace vusk::restapi {

class OversizedFields {
 public:
  // The longest string of a field (as sent, before Huffman decoding) that passes.
  static constexpr uint64_t kMaxString = 65535;
  // The header table's size before the client changes it (the protocol's default; the server
  // announces no other).
  static constexpr uint64_t kTableSize = 4096;

  // Takes the next bytes received (the connection preface first) and appends what the library
  // is to receive to `out`.
  void Feed(const uint8_t* data, size_t n, std::string& out);
  // Whether the stream's head had a field replaced; forgets the stream.
  bool Take(int32_t stream_id) { return oversized_.erase(stream_id) > 0; }

 private:
  void OnFrame(std::string& out);
  void Scan(const uint8_t* p, size_t n, std::string& out);
  void StringDone();
  void Replace(std::string& out);
  void WriteFrames(uint8_t type, uint8_t flags, const std::string& priority, const std::string& block,
                   std::string& out) const;

  enum class Stage { kPreface, kFrameHead, kPayload, kPassPayload, kPassAll };
  Stage stage_ = Stage::kPreface;
  size_t preface_left_ = 24;
  std::string frame_;  // the frame's head, then its payload
  size_t payload_left_ = 0;
  int32_t block_stream_ = 0;  // the stream whose header block is open; 0 for none

  // Where the scan is within one field representation.
  enum class Field { kStart, kIndex, kNameLength, kName, kValueLength, kValue, kSkipName, kSkipValue };
  enum class Kind { kIndexed, kSizeUpdate, kIndexing, kPlain };
  Field field_ = Field::kStart;
  Kind kind_ = Kind::kIndexed;
  uint64_t integer_ = 0;
  int shift_ = 0;
  bool new_name_ = false;
  bool length_first_ = false;  // the next byte is a string length's first
  bool skipping_ = false;      // the field is being replaced: its strings are dropped
  uint64_t string_left_ = 0;
  std::string held_;  // the representation so far, until its lengths are known
  uint64_t table_size_ = kTableSize;
  std::set<int32_t> oversized_;
};

}  // namespace vusk::restapi
