// External merge sort against std::sort, with runs on file, several passes, run order of
// equal records, failing readers and writers, and the files it leaves (none).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "vek/tqs_sort.h"
#include "vek/vek_codes.h"

namespace {

namespace fs = std::filesystem;

// 8-byte record: the sort key and where the record came from.
struct Rec {
  // The sort order looks at this field alone.
  uint32_t key;
  // Holds the index in the input or the run number, depending on the test. It tells records with
  // equal keys apart.
  uint32_t origin;
};
// The tests give memory in bytes and count on this size: 80 bytes hold a run of 10 records.
static_assert(sizeof(Rec) == 8);

// Records with the same key count as equal whatever their origin, which the run-order test relies
// on. Comparing instead of subtracting avoids wraparound of the unsigned keys.
int by_key(const void* a, const void* b) {
  const auto* l = static_cast<const Rec*>(a);
  const auto* r = static_cast<const Rec*>(b);
  return l->key < r->key ? -1 : (l->key > r->key ? 1 : 0);
}

// The state behind the read callback, passed through the sort as an untyped handle. It can cut
// deliveries short, fail at a chosen call, or list the directory while the sort is running.
struct Source {
  explicit Source(std::vector<Rec> r = {}) : records(std::move(r)) {}
  std::vector<Rec> records;
  size_t next = 0;
  int32_t chunk = 0;  // at most this many records a call (0: as many as asked)
  int calls = 0;
  int fail_at_call = 0;  // 1-based call that returns -1 (0: never)
  fs::path watch;        // directory whose files are seen at the second call
  std::vector<fs::path> seen;
  std::vector<mode_t> modes;
};

int32_t read_records(void* handle, void* buffer, int32_t max_count) {
  auto& s = *static_cast<Source*>(handle);
  ++s.calls;
  // Fails before copying anything, so the place in the input does not move.
  if (s.calls == s.fail_at_call) return -1;
  if (s.calls == 2 && !s.watch.empty()) {
    for (const auto& e : fs::directory_iterator(s.watch)) {
      struct stat st {};
      // The mask drops the file type bits and leaves the permissions, which can then be compared
      // with 0600.
      if (stat(e.path().c_str(), &st) == 0) s.modes.push_back(st.st_mode & 07777);
      s.seen.push_back(e.path());
    }
  }
  // Returns 0 once the records are used up, which is how the sort learns that the input has ended.
  int32_t n = std::min<int32_t>(max_count, static_cast<int32_t>(s.records.size() - s.next));
  if (s.chunk > 0) n = std::min(n, s.chunk);
  std::memcpy(buffer, s.records.data() + s.next, static_cast<size_t>(n) * sizeof(Rec));
  s.next += static_cast<size_t>(n);
  return n;
}

struct Sink {
  std::vector<Rec> records;
  // One entry for each call, so a test can tell a single delivery from several.
  std::vector<int32_t> batches;
  int32_t fail_with = 0;  // returned by the first call when negative
};

int32_t write_records(void* handle, const void* buffer, int32_t count) {
  auto& s = *static_cast<Sink*>(handle);
  if (s.fail_with < 0) return s.fail_with;
  s.batches.push_back(count);
  const auto* r = static_cast<const Rec*>(buffer);
  s.records.insert(s.records.end(), r, r + count);
  return 0;
}

// The same seed gives the same records on each run. Keys run from 0 to key_range inclusive, so
// 5000 records with range 1000 must contain duplicates.
std::vector<Rec> random_records(size_t n, uint32_t key_range, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<uint32_t> key(0, key_range);
  std::vector<Rec> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = {key(gen), static_cast<uint32_t>(i)};
  return v;
}

// Drops the origins, because std::sort may leave equal keys in another order than the merge does.
std::vector<uint32_t> keys(const std::vector<Rec>& v) {
  std::vector<uint32_t> k;
  for (const auto& r : v) k.push_back(r.key);
  return k;
}

// A default-made iterator is the end, so the two are equal when there is no first entry.
bool dir_is_empty(const fs::path& dir) {
  return fs::directory_iterator(dir) == fs::directory_iterator();
}

// Memory sizes are in bytes. 1000 bytes hold 125 records, so 5000 records make 40 runs; fan-in 2
// takes them through 20, 10, 5, 3, 2 and 1, which is six passes, and fan-in 10 through 4 and 1.
// The merge memory is divided among the inputs and one output: 24 bytes with fan-in 2 give three
// buffers of one record each.
struct SortCase {
  const char* name;
  size_t count;
  int32_t sort_memory;
  int32_t merge_memory;
  int32_t fan_in;
  int32_t chunk;
};

TEST(MergeSort, SortsLikeStdSortAndLeavesNoFile) {
  const SortCase cases[] = {
      {"25 records, runs of 10, fan-in 2: two passes", 25, 80, 64, 2, 0},
      {"the same, fan-in 20: one pass of 3 ways", 25, 80, 64, 20, 0},
      {"fits the sort memory", 25, 800, 64, 2, 0},
      {"exactly one run", 10, 80, 64, 2, 0},
      {"one record more than a run", 11, 80, 64, 2, 0},
      {"5000 records, 40 runs, fan-in 2: six passes", 5000, 1000, 96, 2, 0},
      {"5000 records, 40 runs, fan-in 10: two passes", 5000, 1000, 400, 10, 0},
      {"fan-in above 10 taken as 10", 5000, 1000, 400, 50, 0},
      {"merge buffers of one record", 300, 80, 24, 2, 0},
      {"reader delivers 7 at a time", 5000, 1000, 400, 10, 7},
      {"reader delivers 7 at a time, in memory", 500, 8000, 400, 10, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vek::test::TempDir dir;
    Source source{random_records(c.count, 1000, static_cast<uint32_t>(c.count))};
    // With short deliveries the sort has to keep calling until a run is full, instead of taking 7
    // records for the end of the input.
    source.chunk = c.chunk;
    Sink sink;
    ASSERT_EQ(TQS_MergeSort(by_key, dir.path().c_str(), &source, read_records, &sink, write_records,
                            sizeof(Rec), static_cast<int32_t>(c.count), c.sort_memory,
                            c.merge_memory, c.fan_in),
              0);
    auto expected = source.records;
    std::sort(expected.begin(), expected.end(),
              [](const Rec& a, const Rec& b) { return a.key < b.key; });
    EXPECT_EQ(keys(sink.records), keys(expected));
    // Every record came out once.
    std::vector<uint32_t> origins;
    for (const auto& r : sink.records) origins.push_back(r.origin);
    std::sort(origins.begin(), origins.end());
    // The origins were numbered from 0, so once sorted each must equal its index. A lost or
    // doubled record breaks this.
    for (size_t i = 0; i < origins.size(); ++i) ASSERT_EQ(origins[i], i);
    EXPECT_TRUE(dir_is_empty(dir.path()));
  }
}

// Records of any size: 4-byte key first, then filler bytes naming the record.
int by_leading_key(const void* a, const void* b) {
  // Sizes such as 5 and 37 put records at unaligned addresses, so the key is copied out instead of
  // read through an integer pointer.
  uint32_t l = 0;
  uint32_t r = 0;
  std::memcpy(&l, a, 4);
  std::memcpy(&r, b, 4);
  return l < r ? -1 : (l > r ? 1 : 0);
}

struct ByteSource {
  std::vector<unsigned char> bytes;
  size_t size;
  size_t next = 0;
};

int32_t read_bytes(void* handle, void* buffer, int32_t max_count) {
  auto& s = *static_cast<ByteSource*>(handle);
  // Counts the whole records left, so a record is not split between two calls.
  const size_t n = std::min(static_cast<size_t>(max_count), (s.bytes.size() - s.next) / s.size);
  std::memcpy(buffer, s.bytes.data() + s.next, n * s.size);
  s.next += n * s.size;
  return static_cast<int32_t>(n);
}

int32_t write_bytes(void* handle, const void* buffer, int32_t count) {
  auto& out = *static_cast<std::vector<std::vector<unsigned char>>*>(handle);
  const auto* p = static_cast<const unsigned char*>(buffer);
  // The callback is not told the record size, so it takes it from the first element. The caller
  // must put one record of the right size there beforehand.
  const size_t size = out.front().size();
  for (int32_t i = 0; i < count; ++i) {
    out.emplace_back(p + static_cast<size_t>(i) * size, p + static_cast<size_t>(i + 1) * size);
  }
  return 0;
}

TEST(MergeSort, SortsRecordsOfUnusualSizesWhole) {
  for (size_t size : {5u, 16u, 37u}) {
    SCOPED_TRACE(size);
    const size_t count = 700;
    std::mt19937 gen(static_cast<uint32_t>(size));
    std::vector<std::vector<unsigned char>> records;
    ByteSource source{{}, size};
    for (size_t i = 0; i < count; ++i) {
      std::vector<unsigned char> r(size, static_cast<unsigned char>(i));
      // Only 100 different keys for 700 records, so many are equal.
      const auto key = static_cast<uint32_t>(gen() % 100);
      std::memcpy(r.data(), &key, 4);
      records.push_back(r);
      source.bytes.insert(source.bytes.end(), r.begin(), r.end());
    }
    vek::test::TempDir dir;
    std::vector<std::vector<unsigned char>> out{std::vector<unsigned char>(size)};
    // Runs hold 64 records, so 700 make 11 runs. Fan-in 3 brings them to 4, 2 and 1, with the
    // merge memory giving four buffers of 4 records each.
    ASSERT_EQ(TQS_MergeSort(by_leading_key, dir.path().c_str(), &source, read_bytes, &out,
                            write_bytes, static_cast<int32_t>(size), static_cast<int32_t>(count),
                            static_cast<int32_t>(size * 64), static_cast<int32_t>(size * 16), 3),
              0);
    // Removes the element that only carried the record size.
    out.erase(out.begin());
    ASSERT_EQ(out.size(), count);
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return by_leading_key(a.data(), b.data()) < 0;
    }));
    // Both sides are now put in plain byte order, since the order of equal keys may differ. This
    // has to follow the order check above, which it would make meaningless.
    std::sort(out.begin(), out.end());
    std::sort(records.begin(), records.end());
    EXPECT_EQ(out, records);  // every record whole, none lost or doubled
  }
}

TEST(MergeSort, EqualRecordsOfDifferentRunsComeOutInRunOrder) {
  // Three runs of 10, each holding the keys 0..9 once (shuffled), origin = run number.
  std::vector<Rec> records;
  std::mt19937 gen(7);
  for (uint32_t run = 0; run < 3; ++run) {
    std::vector<Rec> part;
    for (uint32_t k = 0; k < 10; ++k) part.push_back({k, run});
    // Shuffles within a run only. Each group of 10 matches the 80 bytes of sort memory, so the
    // runs keep their numbers.
    std::shuffle(part.begin(), part.end(), gen);
    records.insert(records.end(), part.begin(), part.end());
  }
  // Fan-in 2 needs two passes and 10 needs one. The order of equal records must hold across passes
  // too.
  for (int32_t fan_in : {2, 10}) {
    SCOPED_TRACE(fan_in);
    vek::test::TempDir dir;
    Source source{records};
    Sink sink;
    ASSERT_EQ(TQS_MergeSort(by_key, dir.path().c_str(), &source, read_records, &sink, write_records,
                            8, 30, 80, 64, fan_in),
              0);
    ASSERT_EQ(sink.records.size(), 30u);
    for (size_t i = 0; i < 30; ++i) {
      // Each key occurs three times, once per run: position 7 must hold key 2 from run 1.
      EXPECT_EQ(sink.records[i].key, i / 3);
      EXPECT_EQ(sink.records[i].origin, i % 3) << "position " << i;
    }
  }
}

TEST(MergeSort, InMemorySortNeverTouchesTheDirectory) {
  Source source{random_records(100, 50, 1)};
  Sink sink;
  // 800 bytes hold just the 100 records, so no file is needed, and success with a missing
  // directory shows that it was not used.
  EXPECT_EQ(TQS_MergeSort(by_key, "/nonexistent/sort/dir", &source, read_records, &sink,
                          write_records, 8, 100, 800, 64, 2),
            0);
  EXPECT_EQ(sink.records.size(), 100u);
  EXPECT_EQ(sink.batches, std::vector<int32_t>{100});
}

TEST(MergeSort, SpillFilesAreNewOwnerOnlyFilesInTheGivenDirectory) {
  vek::test::TempDir dir;
  Source source{random_records(25, 1000, 3)};
  source.watch = dir.path();
  Sink sink;
  const mode_t old_mask = umask(0);  // the files' own mode must hold, not the process mask
  const int rc = TQS_MergeSort(by_key, dir.path().c_str(), &source, read_records, &sink,
                               write_records, 8, 25, 80, 64, 2);
  // The mask belongs to the whole process, so it is put back before an ASSERT can leave the test.
  umask(old_mask);
  ASSERT_EQ(rc, 0);
  // Two files, one for each way of the fan-in, are present while the input is still being read.
  ASSERT_EQ(source.seen.size(), 2u);
  for (const auto& p : source.seen) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(p.parent_path(), dir.path());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(p.filename().string().rfind("SORT", 0), 0u);
  }
  EXPECT_EQ(source.modes, (std::vector<mode_t>{0600, 0600}));
  EXPECT_TRUE(dir_is_empty(dir.path()));
}

TEST(MergeSort, FailuresGiveTheirCodesAndRemoveTheFiles) {
  struct Case {
    const char* name;
    int fail_at_call;
    int32_t writer_result;
    size_t count;
    int expected;
  };
  // Ten records make a run, so the third call reads the third run. The writer's -7 becomes the
  // file error when merging from files, but comes back unchanged when the 5 records fit in memory.
  const Case cases[] = {
      {"reader fails on the first call", 1, 0, 25, TQS_SORT_READ_ERROR},
      {"reader fails in the third run", 3, 0, 25, TQS_SORT_READ_ERROR},
      {"writer fails in the last merge pass", 0, -7, 25, TQS_SORT_FILE_ERROR},
      {"writer fails in memory: its own result", 0, -7, 5, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vek::test::TempDir dir;
    Source source{random_records(c.count, 1000, 5)};
    source.fail_at_call = c.fail_at_call;
    Sink sink;
    sink.fail_with = c.writer_result;
    EXPECT_EQ(TQS_MergeSort(by_key, dir.path().c_str(), &source, read_records, &sink, write_records,
                            8, static_cast<int32_t>(c.count), 80, 64, 2),
              c.expected);
    EXPECT_TRUE(dir_is_empty(dir.path()));
  }
}

TEST(MergeSort, ReaderDeliveringTooFewRecordsOverallFails) {
  vek::test::TempDir dir;
  Source source{random_records(20, 1000, 6)};  // 25 promised
  Sink sink;
  // The reader returns 0 after 20 records while 25 were announced, and the sort treats this as a
  // read error instead of sorting what it has.
  EXPECT_EQ(TQS_MergeSort(by_key, dir.path().c_str(), &source, read_records, &sink, write_records,
                          8, 25, 80, 64, 2),
            TQS_SORT_READ_ERROR);
  EXPECT_TRUE(dir_is_empty(dir.path()));
}

TEST(MergeSort, MissingDirectoryIsAFileError) {
  Source source{random_records(25, 1000, 8)};
  Sink sink;
  EXPECT_EQ(TQS_MergeSort(by_key, "/nonexistent/sort/dir", &source, read_records, &sink,
                          write_records, 8, 25, 80, 64, 2),
            TQS_SORT_FILE_ERROR);
  // The files are opened before the first read, so a bad directory uses up none of the caller's
  // input.
  EXPECT_EQ(source.calls, 0);
}

TEST(MergeSort, RefusesArgumentsThatCannotWork) {
  struct Case {
    const char* name;
    TQS_SORT_COMPARE compare;
    const char* directory;
    int32_t record_size, count, sort_memory, merge_memory, fan_in;
    int expected;
  };
  // Each case spoils one argument of a call that otherwise works. With fan-in 2 the merge memory
  // must give three buffers of 8 bytes, so 23 is just too little.
  const Case cases[] = {
      {"no comparison", nullptr, "/tmp", 8, 25, 80, 64, 2, TQ_NULL_ARGUMENT},
      {"no directory when files are needed", by_key, nullptr, 8, 25, 80, 64, 2, TQ_NULL_ARGUMENT},
      {"fan-in 1", by_key, "/tmp", 8, 25, 80, 64, 1, TQ_INVALID_ARGUMENT},
      {"record size 0", by_key, "/tmp", 0, 25, 80, 64, 2, TQ_INVALID_ARGUMENT},
      {"negative count", by_key, "/tmp", 8, -1, 80, 64, 2, TQ_INVALID_ARGUMENT},
      {"sort memory below one record", by_key, "/tmp", 8, 25, 7, 64, 2, TQ_INVALID_ARGUMENT},
      {"merge buffers below one record", by_key, "/tmp", 8, 25, 80, 23, 2, TQ_INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Source source{random_records(25, 1000, 9)};
    Sink sink;
    EXPECT_EQ(TQS_MergeSort(c.compare, c.directory, &source, read_records, &sink, write_records,
                            c.record_size, c.count, c.sort_memory, c.merge_memory, c.fan_in),
              c.expected);
    // The arguments are checked before any reading, so the input is still whole after a refusal.
    EXPECT_EQ(source.calls, 0);
  }
}

}  // namespace
