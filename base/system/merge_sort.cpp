// External merge sort of fixed-size records: sorted runs of the sort memory, spilled to one
// temporary file, then merged fan-in runs at a time between two files until the last pass
// hands the records to the caller's writer.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/system/temp_files.h"
#include "vek/tqs_sort.h"
#include "vek/vek_codes.h"

namespace {

constexpr int32_t kMaxFanIn = 10;

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
using Block = std::unique_ptr<std::byte, FreeDeleter>;

// A record of N bytes as a value, so that std::sort can move it whole.
template <size_t N>
struct Bytes {
  std::byte b[N];
};

template <size_t N>
void sort_as(std::byte* records, size_t count, TQS_SORT_COMPARE compare) {
  auto* first = reinterpret_cast<Bytes<N>*>(records);
  std::sort(first, first + count,
            [compare](const Bytes<N>& a, const Bytes<N>& b) { return compare(&a, &b) < 0; });
}

// Sorts one run in place; equal records end in no particular order. Common record sizes go
// through std::sort on whole records (about twice as fast as qsort's byte-wise moves).
void sort_run(std::byte* records, size_t count, size_t size, TQS_SORT_COMPARE compare) {
  switch (size) {
    case 4:
      return sort_as<4>(records, count, compare);
    case 8:
      return sort_as<8>(records, count, compare);
    case 12:
      return sort_as<12>(records, count, compare);
    case 16:
      return sort_as<16>(records, count, compare);
    case 24:
      return sort_as<24>(records, count, compare);
    case 32:
      return sort_as<32>(records, count, compare);
    case 48:
      return sort_as<48>(records, count, compare);
    case 64:
      return sort_as<64>(records, count, compare);
    default:
      std::qsort(records, count, size, compare);
  }
}

Block allocate(size_t bytes) { return Block(static_cast<std::byte*>(std::malloc(bytes))); }

// The two sort files; both are closed and removed however the sort ends.
struct SortFiles {
  vek::tqs::UniqueFile file[2];
  ~SortFiles() {
    for (auto& f : file) {
      if (f.descriptor >= 0) close(f.descriptor);
      if (!f.path.empty()) unlink(f.path.c_str());
    }
  }
};

bool write_at(int fd, const std::byte* data, size_t bytes, off_t offset) {
  while (bytes > 0) {
    const ssize_t n = pwrite(fd, data, bytes, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    bytes -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Reads exactly bytes; a short file counts as a failure, since every run on file is known
// to hold its records.
bool read_at(int fd, std::byte* data, size_t bytes, off_t offset) {
  while (bytes > 0) {
    const ssize_t n = pread(fd, data, bytes, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    bytes -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

struct Job {
  TQS_SORT_COMPARE compare;
  void* reader_handle;
  TQS_SORT_READER reader;
  void* writer_handle;
  TQS_SORT_WRITER writer;
  size_t record_size;
  int64_t record_count;
  int64_t merge_memory;
  int64_t fan_in;
};

// Fills the run buffer with exactly count records, asking the reader as often as needed: a
// reader that delivers short still yields runs of full length, which the merge relies on.
int fill_run(const Job& job, std::byte* buffer, int64_t count) {
  int64_t have = 0;
  while (have < count) {
    const auto asked = static_cast<int32_t>(count - have);
    const int32_t got =
        job.reader(job.reader_handle, buffer + static_cast<size_t>(have) * job.record_size, asked);
    if (got <= 0 || got > asked) return TQS_SORT_READ_ERROR;
    have += got;
  }
  return TQ_SUCCESS;
}

// One run of a merge group: its records still on file and those in its buffer.
struct Way {
  std::byte* buffer = nullptr;
  int64_t left = 0;     // records of the run not yet read from file
  off_t offset = 0;     // file position of the next of them
  int64_t loaded = 0;   // records in the buffer
  int64_t current = 0;  // index of the current record in the buffer
  bool ended = false;
};

class MergePass {
 public:
  MergePass(const Job& job, int input, int output, int64_t run_length, bool last)
      : job_(job), input_(input), output_(output), run_length_(run_length), last_(last) {}

  int run() {
    const int64_t runs = (job_.record_count + run_length_ - 1) / run_length_;
    const int64_t ways = std::min(runs, job_.fan_in);
    per_buffer_ = job_.merge_memory / (ways + 1) / static_cast<int64_t>(job_.record_size);
    const size_t buffer_bytes = static_cast<size_t>(per_buffer_) * job_.record_size;
    out_ = allocate(buffer_bytes);
    if (!out_) return TQS_SORT_NO_MEMORY;
    std::vector<Block> blocks;
    blocks.reserve(static_cast<size_t>(ways));
    for (int64_t i = 0; i < ways; ++i) {
      blocks.push_back(allocate(buffer_bytes));
      if (!blocks.back()) return TQS_SORT_NO_MEMORY;
    }
    std::vector<Way> group(static_cast<size_t>(ways));
    for (size_t i = 0; i < group.size(); ++i) group[i].buffer = blocks[i].get();

    for (int64_t first = 0; first < runs; first += job_.fan_in) {
      const auto size = static_cast<size_t>(std::min(job_.fan_in, runs - first));
      for (size_t j = 0; j < size; ++j) {
        const int64_t start = (first + static_cast<int64_t>(j)) * run_length_;
        Way& way = group[j];
        way.left = std::min(run_length_, job_.record_count - start);
        way.offset = static_cast<off_t>(start * static_cast<int64_t>(job_.record_size));
        way.ended = false;
        if (int rc = refill(way); rc != TQ_SUCCESS) return rc;
      }
      if (int rc = merge_group(group.data(), size); rc != TQ_SUCCESS) return rc;
    }
    return out_count_ > 0 ? flush() : TQ_SUCCESS;
  }

 private:
  const std::byte* record(const Way& way) const {
    return way.buffer + static_cast<size_t>(way.current) * job_.record_size;
  }

  int refill(Way& way) {
    const int64_t n = std::min(per_buffer_, way.left);
    way.loaded = n;
    way.current = 0;
    if (n == 0) {
      way.ended = true;
      return TQ_SUCCESS;
    }
    const size_t bytes = static_cast<size_t>(n) * job_.record_size;
    if (!read_at(input_, way.buffer, bytes, way.offset)) {
      std::fprintf(stderr, "READ: %s\n", std::strerror(errno));
      return TQS_SORT_FILE_ERROR;
    }
    way.offset += static_cast<off_t>(bytes);
    way.left -= n;
    return TQ_SUCCESS;
  }

  int merge_group(Way* group, size_t size) {
    for (;;) {
      Way* choice = nullptr;
      for (size_t j = 0; j < size; ++j) {
        if (group[j].ended) continue;
        // Only a strictly smaller record displaces the choice: equal records keep run order.
        if (choice == nullptr || job_.compare(record(*choice), record(group[j])) > 0) {
          choice = &group[j];
        }
      }
      if (choice == nullptr) return TQ_SUCCESS;
      std::memcpy(out_.get() + static_cast<size_t>(out_count_) * job_.record_size, record(*choice),
                  job_.record_size);
      if (++out_count_ == per_buffer_) {
        if (int rc = flush(); rc != TQ_SUCCESS) return rc;
      }
      if (++choice->current == choice->loaded) {
        if (int rc = refill(*choice); rc != TQ_SUCCESS) return rc;
      }
    }
  }

  int flush() {
    const size_t bytes = static_cast<size_t>(out_count_) * job_.record_size;
    if (last_) {
      if (job_.writer(job_.writer_handle, out_.get(), static_cast<int32_t>(out_count_)) < 0) {
        return TQS_SORT_FILE_ERROR;
      }
    } else {
      if (!write_at(output_, out_.get(), bytes, written_)) {
        std::fprintf(stderr, "WRITE: %s\n", std::strerror(errno));
        return TQS_SORT_FILE_ERROR;
      }
      written_ += static_cast<off_t>(bytes);
    }
    out_count_ = 0;
    return TQ_SUCCESS;
  }

  const Job& job_;
  int input_;
  int output_;
  int64_t run_length_;
  bool last_;
  int64_t per_buffer_ = 0;
  Block out_;
  int64_t out_count_ = 0;
  off_t written_ = 0;
};

int merge_sort(const Job& job, const char* directory, int64_t run_length) {
  const bool in_memory = job.record_count <= run_length;
  if (in_memory) run_length = job.record_count;
  SortFiles files;
  if (!in_memory) {
    // Both names are taken now, as files of our own: the second one is created empty
    // rather than named and opened later.
    for (auto& f : files.file) {
      f = vek::tqs::create_unique_file(directory, "SORT");
      if (f.descriptor < 0) {
        std::fprintf(stderr, "TQS_MergeSort: cannot create a temporary file in \"%s\": %s\n",
                     directory, std::strerror(f.error));
        return TQS_SORT_FILE_ERROR;
      }
    }
  }
  {
    Block runs = allocate(static_cast<size_t>(run_length) * job.record_size);
    if (!runs) return TQS_SORT_NO_MEMORY;
    off_t written = 0;
    for (int64_t delivered = 0; delivered < job.record_count;) {
      const int64_t count = std::min(run_length, job.record_count - delivered);
      if (int rc = fill_run(job, runs.get(), count); rc != TQ_SUCCESS) return rc;
      sort_run(runs.get(), static_cast<size_t>(count), job.record_size, job.compare);
      if (in_memory) {
        const int32_t rc = job.writer(job.writer_handle, runs.get(), static_cast<int32_t>(count));
        if (rc < 0) return rc;
      } else {
        const size_t bytes = static_cast<size_t>(count) * job.record_size;
        if (!write_at(files.file[0].descriptor, runs.get(), bytes, written)) {
          std::fprintf(stderr, "WRITE: %s\n", std::strerror(errno));
          return TQS_SORT_FILE_ERROR;
        }
        written += static_cast<off_t>(bytes);
      }
      delivered += count;
    }
  }
  if (in_memory) return TQ_SUCCESS;

  int input = files.file[0].descriptor;
  int output = files.file[1].descriptor;
  for (bool first = true;; first = false) {
    const int64_t runs = (job.record_count + run_length - 1) / run_length;
    const bool last = runs <= job.fan_in;
    if (!first && ftruncate(output, 0) != 0) {
      std::fprintf(stderr, "WRITE: %s\n", std::strerror(errno));
      return TQS_SORT_FILE_ERROR;
    }
    MergePass pass(job, input, output, run_length, last);
    if (int rc = pass.run(); rc != TQ_SUCCESS) return rc;
    if (last) return TQ_SUCCESS;
    run_length *= job.fan_in;
    std::swap(input, output);
  }
}

}  // namespace

extern "C" int TQS_MergeSort(TQS_SORT_COMPARE compare, const char* directory, void* reader_handle,
                             TQS_SORT_READER reader, void* writer_handle, TQS_SORT_WRITER writer,
                             int32_t record_size, int32_t record_count, int32_t sort_memory,
                             int32_t merge_memory, int32_t fan_in) {
  if (compare == nullptr || reader == nullptr || writer == nullptr) return TQ_NULL_ARGUMENT;
  if (record_size <= 0 || record_count < 0 || sort_memory <= 0 || merge_memory <= 0 || fan_in < 2) {
    return TQ_INVALID_ARGUMENT;
  }
  const int64_t run_length = sort_memory / record_size;
  if (run_length == 0) return TQ_INVALID_ARGUMENT;
  if (record_count == 0) return TQ_SUCCESS;
  const Job job{compare,       reader_handle, reader,
                writer_handle, writer,        static_cast<size_t>(record_size),
                record_count,  merge_memory,  std::min(fan_in, kMaxFanIn)};
  if (record_count > run_length) {
    if (directory == nullptr) return TQ_NULL_ARGUMENT;
    // The first pass has the most ways; every buffer of it must hold one record.
    const int64_t runs = (record_count + run_length - 1) / run_length;
    const int64_t ways = std::min(runs, job.fan_in);
    if (merge_memory / (ways + 1) < record_size) return TQ_INVALID_ARGUMENT;
  }
  try {
    return merge_sort(job, directory, run_length);
  } catch (const std::bad_alloc&) {
    return TQS_SORT_NO_MEMORY;
  }
}
