// One-shot zlib wrappers: round trips through reused streams, wrong directions, data that
// does not fit, damaged input, and the work buffers' two allocators.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/system/buffers.h"
#include "vek/tqs_compress.h"
#include "vek/vek_codes.h"

namespace {

// Fills the buffer from its index and seed alone, so a failing run can be repeated exactly. Each
// byte is a value of 0 to 6 plus a step of 0 to 2 that changes every 97 bytes. With seed 3, index
// 97 gives 291 % 7 = 4 plus 1, so 5. So few distinct values in a repeating pattern compress well,
// which the size check in the round trip relies on.
std::vector<unsigned char> sample(size_t n, unsigned seed) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * seed) % 7 + (i / 97) % 3);
  return v;
}

// Owns one stream of each direction for the length of a test. The checks are EXPECT because
// gtest's ASSERT macros cannot be used in a constructor or destructor. The destructor also tests
// something: both streams must still close with 0 after whatever the test body did to them.
struct Streams {
  TQS_ZSTREAM* deflater = nullptr;
  TQS_ZSTREAM* inflater = nullptr;
  Streams() {
    EXPECT_EQ(TQS_deflate_init(&deflater), 0);
    EXPECT_EQ(TQS_inflate_init(&inflater), 0);
  }
  ~Streams() {
    EXPECT_EQ(TQS_deflate_end(deflater), 0);
    EXPECT_EQ(TQS_inflate_end(inflater), 0);
  }
};

TEST(ZlibStream, RoundTripsManyBuffersThroughTheSameStreams) {
  Streams s;
  for (unsigned seed : {1u, 3u, 5u, 11u}) {
    SCOPED_TRACE(seed);
    // The length grows with the seed, from 11000 bytes for seed 1 to 21000 for seed 11, so state
    // left over from one buffer would show up in the next.
    const auto in = sample(10000 + seed * 1000, seed);
    std::vector<unsigned char> packed(compressBound(static_cast<uLong>(in.size())));
    // The length goes in as the capacity of the destination and comes back as the number of bytes
    // written, so it has to be set afresh for each call.
    uint32_t packed_length = static_cast<uint32_t>(packed.size());
    ASSERT_EQ(TQS_deflate_buffer(s.deflater, packed.data(), &packed_length, in.data(),
                                 static_cast<uint32_t>(in.size())),
              0);
    EXPECT_LT(packed_length, in.size());
    // Each call is one whole zlib stream: zlib's own uncompress reads it.
    std::vector<unsigned char> check(in.size());
    uLongf check_length = check.size();
    ASSERT_EQ(uncompress(check.data(), &check_length, packed.data(), packed_length), Z_OK);
    EXPECT_EQ(check, in);

    // Ten spare bytes make the length check below meaningful: the call must bring the length down
    // from in.size() + 10 to the real size. The vector is then cut to that length before the
    // comparison.
    std::vector<unsigned char> out(in.size() + 10);
    uint32_t out_length = static_cast<uint32_t>(out.size());
    ASSERT_EQ(TQS_inflate_buffer(s.inflater, out.data(), &out_length, packed.data(), packed_length),
              0);
    ASSERT_EQ(out_length, in.size());
    out.resize(out_length);
    EXPECT_EQ(out, in);
  }
}

TEST(ZlibStream, FailedCallsLeaveTheStreamUsable) {
  Streams s;
  const auto in = sample(20000, 3);
  std::vector<unsigned char> packed(compressBound(static_cast<uLong>(in.size())));
  // Ten bytes cannot hold the packed form of 20000, so the call runs out of room partway. The
  // full-sized call after it must start clean on the same stream.
  uint32_t small = 10;
  EXPECT_EQ(TQS_deflate_buffer(s.deflater, packed.data(), &small, in.data(),
                               static_cast<uint32_t>(in.size())),
            TQ_FAILURE);
  EXPECT_EQ(small, 10u);  // untouched on failure
  uint32_t packed_length = static_cast<uint32_t>(packed.size());
  ASSERT_EQ(TQS_deflate_buffer(s.deflater, packed.data(), &packed_length, in.data(),
                               static_cast<uint32_t>(in.size())),
            0);

  std::vector<unsigned char> out(in.size());
  // The number is the count of packed bytes handed to the inflater. The first case cuts the input
  // in half, the second passes all of it.
  const std::pair<const char*, uint32_t> bad[] = {
      {"truncated", packed_length / 2},
      {"destination too small", packed_length},
  };
  for (const auto& [name, length] : bad) {
    SCOPED_TRACE(name);
    // The label selects the capacity, so renaming a case here changes what it tests. "truncated"
    // gets room for all 20000 bytes and fails only for lack of input; the other gets 10000 and
    // fails only for lack of room.
    uint32_t out_length = std::string(name) == "truncated" ? static_cast<uint32_t>(out.size())
                                                           : static_cast<uint32_t>(in.size() / 2);
    EXPECT_EQ(TQS_inflate_buffer(s.inflater, out.data(), &out_length, packed.data(), length),
              TQ_FAILURE);
  }
  std::vector<unsigned char> damaged(packed.begin(), packed.begin() + packed_length);
  // The low four bits of a zlib stream's first byte name the method, 8 for deflate. Flipping every
  // bit turns that into 7, so the header is rejected before any data is decoded.
  damaged[0] ^= 0xFF;  // not a zlib header
  uint32_t out_length = static_cast<uint32_t>(out.size());
  EXPECT_EQ(TQS_inflate_buffer(s.inflater, out.data(), &out_length, damaged.data(),
                               static_cast<uint32_t>(damaged.size())),
            TQ_FAILURE);
  // After all that, a good buffer still decodes.
  out_length = static_cast<uint32_t>(out.size());
  ASSERT_EQ(TQS_inflate_buffer(s.inflater, out.data(), &out_length, packed.data(), packed_length),
            0);
  EXPECT_EQ(out, in);
}

TEST(ZlibStream, RefusesTheWrongDirectionAndNulls) {
  Streams s;
  unsigned char buffer[64] = {};
  uint32_t length = sizeof buffer;
  EXPECT_EQ(TQS_inflate_buffer(s.deflater, buffer, &length, buffer, 8), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(TQS_deflate_buffer(s.inflater, buffer, &length, buffer, 8), TQ_INVALID_ARGUMENT);
  // The destructor of Streams backs up these two refusals: it closes both streams in the right
  // direction and expects 0.
  EXPECT_EQ(TQS_inflate_end(s.deflater), TQ_INVALID_ARGUMENT);  // and it is not freed
  EXPECT_EQ(TQS_deflate_end(s.inflater), TQ_INVALID_ARGUMENT);
  EXPECT_EQ(TQS_deflate_init(nullptr), TQ_NULL_ARGUMENT);
  EXPECT_EQ(TQS_inflate_init(nullptr), TQ_NULL_ARGUMENT);
  EXPECT_EQ(TQS_deflate_end(nullptr), TQ_NULL_ARGUMENT);
  EXPECT_EQ(TQS_deflate_buffer(nullptr, buffer, &length, buffer, 8), TQ_NULL_ARGUMENT);
  EXPECT_EQ(TQS_deflate_buffer(s.deflater, buffer, nullptr, buffer, 8), TQ_NULL_ARGUMENT);
}

TEST(ZlibOneShot, CompressAndUncompressRoundTripAndRefuseWhatDoesNotFit) {
  const auto in = sample(5000, 5);
  std::vector<unsigned char> packed(compressBound(static_cast<uLong>(in.size())));
  uint32_t packed_length = static_cast<uint32_t>(packed.size());
  ASSERT_EQ(TQS_compress_buffer(packed.data(), &packed_length, in.data(),
                                static_cast<uint32_t>(in.size())),
            0);
  std::vector<unsigned char> out(in.size());
  uint32_t out_length = static_cast<uint32_t>(out.size());
  ASSERT_EQ(TQS_uncompress_buffer(out.data(), &out_length, packed.data(), packed_length), 0);
  EXPECT_EQ(out_length, in.size());
  EXPECT_EQ(out, in);

  // One byte short, 4999 for 5000, is the tightest capacity that must still be refused.
  uint32_t small = static_cast<uint32_t>(in.size() - 1);
  EXPECT_EQ(TQS_uncompress_buffer(out.data(), &small, packed.data(), packed_length), TQ_FAILURE);
  // A zlib stream has a two-byte header and a four-byte checksum, so four bytes are too few for
  // any input.
  small = 4;
  EXPECT_EQ(TQS_compress_buffer(packed.data(), &small, in.data(), static_cast<uint32_t>(in.size())),
            TQ_FAILURE);
}

// True when some mapping of the process holds address.
bool is_mapped(const void* address) {
  // On Linux each line of this file starts with a range such as 7f00-8f00 in hexadecimal, its end
  // exclusive. The address is only compared as a number and never read through, so a freed pointer
  // can be passed in.
  std::ifstream maps("/proc/self/maps");
  const auto target = reinterpret_cast<uintptr_t>(address);
  std::string line;
  while (std::getline(maps, line)) {
    uintptr_t start = 0;
    uintptr_t end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2 && target >= start &&
        target < end) {
      return true;
    }
  }
  return false;
}

TEST(WorkBuffer, ChoosesThePageAllocatorAbove4095BytesAndZeroFills) {
  struct Case {
    size_t size;
    bool pages;
  };
  // 4095 and 4096 sit on either side of the switch between the allocators; 1 and 1 << 20 lie well
  // away from it.
  for (const Case c : {Case{1, false}, Case{4095, false}, Case{4096, true}, Case{1 << 20, true}}) {
    SCOPED_TRACE(c.size);
    auto* p = static_cast<unsigned char*>(TQS_buffer_alloc(c.size));
    ASSERT_NE(p, nullptr);
    // A page block must start on a 4096-byte boundary, while a heap block needs only the alignment
    // that suits any standard type.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (c.pages ? 4096 : alignof(std::max_align_t)), 0u);
    bool zero = true;
    for (size_t i = 0; i < c.size; ++i) zero = zero && p[i] == 0;
    EXPECT_TRUE(zero);
    // Must follow the zero check. Writing the whole block proves it is usable to its last byte,
    // and leaves it dirty, so a later block reusing this memory is zero only if the allocation
    // clears it.
    std::memset(p, 0xAB, c.size);
    EXPECT_EQ(TQS_buffer_free(p, c.size), 0);
    // Pages go back to the system at once; a heap block stays inside the heap.
    EXPECT_EQ(is_mapped(p), !c.pages);
  }
  EXPECT_EQ(TQS_buffer_alloc(0), nullptr);
  // Gives the zero-size call a pointer that is not null, so the size alone is the reason for the
  // refusal.
  int x = 0;
  EXPECT_EQ(TQS_buffer_free(nullptr, 10), TQ_NULL_ARGUMENT);
  EXPECT_EQ(TQS_buffer_free(&x, 0), TQ_INVALID_ARGUMENT);
}

TEST(WorkBuffer, OwnerFreesWithItsOwnSize) {
  // 100000 lies above the 4095-byte limit and the 16 used later lies below it, so the assignment
  // replaces a page block with a heap block. Size and pointer therefore have to move together.
  vek::tqs::WorkBuffer a(100000);
  ASSERT_NE(a.data(), nullptr);
  EXPECT_EQ(a.size(), 100000u);
  vek::tqs::WorkBuffer b(std::move(a));
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(b.size(), 100000u);
  b = vek::tqs::WorkBuffer(16);
  EXPECT_EQ(b.size(), 16u);
}

}  // namespace
