// The file-backed hash table: slots, the page cache and the kept file's header.
// Page k of the file starts at 184 + k * R * (L + 1): R records of L bytes, then R count bytes.
// Count byte: 0 empty, 1 occupied and last of its key, 2..254 the next record with the key
// lies count - 1 slots on, 255 it lies at least 254 slots on.
#include "base/system/hash_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

namespace vek::ht {
namespace {

// Must stay in ascending order: next_prime takes the first entry that is large enough.
constexpr std::array<int32_t, 117> kPrimes = {
    101,    1103,    2111,    3109,    4111,    5101,    6101,   7103,   8101,   9103,   10103,
    11113,  12101,   13103,   14107,   15101,   16103,   17107,  18119,  19121,  20101,  21101,
    22109,  23117,   24103,   25111,   26107,   27103,   28109,  29101,  30103,  31121,  32117,
    33107,  34123,   35107,   36107,   37117,   38113,   39103,  40111,  41113,  42101,  43103,
    44101,  45119,   46103,   47111,   48109,   49103,   50101,  51109,  52103,  53101,  54101,
    55103,  56101,   57107,   58109,   59107,   60101,   61121,  62119,  63103,  64109,  65101,
    66103,  67103,   68111,   69109,   70111,   71119,   72101,  73121,  74101,  75109,  76103,
    77101,  78101,   79103,   80107,   81101,   82129,   83101,  84121,  85103,  86111,  87103,
    88117,  89101,   90107,   91121,   92107,   93103,   94109,  95101,  96137,  97103,  98101,
    99103,  100103,  155119,  201101,  250109,  300109,  400109, 500107, 600101, 700103, 800113,
    900103, 1000117, 1500101, 2000107, 2500109, 3000103, 3210101};

constexpr int32_t kDefaultCachePages = 31;
constexpr int32_t kDefaultPageSize = 1024;

// Process-wide and read when a table is sized or opened. Tables already open keep the sizes they
// were given.
int32_t g_cache_pages = 0;  // 0 or less: the default
int32_t g_page_size = 0;

int32_t effective_cache_pages() { return g_cache_pages > 0 ? g_cache_pages : kDefaultCachePages; }
int32_t effective_page_size() { return g_page_size > 0 ? g_page_size : kDefaultPageSize; }

// A new page has never been written to the file, so page_in must not read it. The state turns to
// stored on the first write-back.
enum PageState : uint8_t { kPageNew = 0, kPageStored = 1 };

// One page in memory, as two buffers that lie one after the other in the file. A page of -1 marks
// a free entry, and changed means the file is behind.
struct CachePage {
  int32_t page = -1;
  bool changed = false;
  std::vector<uint8_t> records;
  std::vector<uint8_t> counts;
};

// Header numbers are stored low byte first whatever the machine's own order, so get_le32 must
// mirror this.
void put_le32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}

int32_t get_le32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

// A read may return fewer bytes than asked, so it repeats until n are there. End of file counts as
// failure: a page cut short is not accepted.
bool pread_all(int fd, void* buf, size_t n, off_t at) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    const ssize_t got = pread(fd, p, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    at += got;
  }
  return true;
}

// Repeats after a short write or an interruption; false can leave part of the range written.
bool pwrite_all(int fd, const void* buf, size_t n, off_t at) {
  const auto* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    const ssize_t put = pwrite(fd, p, n, at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
    at += put;
  }
  return true;
}

}  // namespace

// Owns the descriptor: destroying the table closes it, which is how the failing paths of the open
// functions release it. The public functions reach pages only through page_in and write_page.
struct HTABLE {
  HtHeader h;
  int fd = -1;
  // Only reported by htpage_size once the table is open; file positions follow from
  // records_per_page in the header.
  int32_t page_size = 0;
  std::vector<uint8_t> page_state;   // kPageNew or kPageStored
  std::vector<int32_t> page_cached;  // cache index holding the page, or -1
  std::vector<CachePage> cache;
  int32_t remembered = -1;  // slot with the same key met by an insert, or -1

  ~HTABLE() {
    if (fd >= 0) close(fd);
  }

  // Widening page first keeps the product out of 32 bits. With 102 records of 10 bytes per page,
  // page 2 starts at 184 + 2 * 102 * 11 = 2428.
  off_t page_offset(int32_t page) const {
    return kHtHeaderSize + static_cast<off_t>(page) * h.records_per_page * (h.record_length + 1);
  }

  bool write_page(const CachePage& c) const {
    const off_t at = page_offset(c.page);
    return pwrite_all(fd, c.records.data(), c.records.size(), at) &&
           pwrite_all(fd, c.counts.data(), c.counts.size(),
                      at + static_cast<off_t>(c.records.size()));
  }

  // The cache entry holding page, loading it (and writing back what it replaces) when needed.
  CachePage* page_in(int32_t page) {
    // A hit does not touch the rotation, so pages are replaced in the order they were loaded, not
    // by last use. The pointer returned holds only until a later page_in reuses the entry.
    if (page_cached[static_cast<size_t>(page)] >= 0)
      return &cache[static_cast<size_t>(page_cached[static_cast<size_t>(page)])];
    const auto n = static_cast<int32_t>(cache.size());
    int32_t victim = h.next_cache_page;
    // The page of the remembered slot is passed over, because the insert still has to update its
    // count byte. With a single entry there is no choice; the page is then written back and loaded
    // again.
    if (n > 1 && remembered >= 0 &&
        cache[static_cast<size_t>(victim)].page == remembered / h.records_per_page) {
      victim = (victim + 1) % n;
    }
    h.next_cache_page = (victim + 1) % n;
    CachePage& c = cache[static_cast<size_t>(victim)];
    if (c.page >= 0) {
      if (c.changed) {
        // On a failed write the entry keeps its page and its changed mark, so nothing held in
        // memory is lost.
        if (!write_page(c)) return nullptr;
        // Without this mark the next load would take the page for new and clear its counts, losing
        // the records just written.
        page_state[static_cast<size_t>(c.page)] = kPageStored;
      }
      page_cached[static_cast<size_t>(c.page)] = -1;
    }
    c.page = page;
    c.changed = false;
    if (page_state[static_cast<size_t>(page)] == kPageStored) {
      const off_t at = page_offset(page);
      if (!pread_all(fd, c.records.data(), c.records.size(), at) ||
          !pread_all(fd, c.counts.data(), c.counts.size(),
                     at + static_cast<off_t>(c.records.size()))) {
        // The buffers may be half filled, so the entry is set free and the page stays unmapped.
        c.page = -1;
        return nullptr;
      }
    } else {
      // Clearing the counts is enough. Record bytes of the previous page may remain, but a slot
      // with count 0 is never read as a record.
      std::fill(c.counts.begin(), c.counts.end(), uint8_t{0});
    }
    page_cached[static_cast<size_t>(page)] = victim;
    return &c;
  }
};

namespace {

// The key is the leading part of the record, so it cannot be longer than the record.
bool valid_sizes(int32_t key_length, int32_t record_length, int32_t slots) {
  return record_length > 0 && key_length > 0 && key_length <= record_length && slots > 0;
}

// Allocates the page map and cache of a table whose header sizes are set.
void allocate(HTABLE& t, bool stored) {
  // A file opened again has every page on disk, because htclose also writes the pages never used.
  t.page_state.assign(static_cast<size_t>(t.h.pages), stored ? kPageStored : kPageNew);
  t.page_cached.assign(static_cast<size_t>(t.h.pages), -1);
  // All page buffers are made here, so page_in never has to allocate.
  t.cache.resize(static_cast<size_t>(t.h.cache_pages));
  const auto rpp = static_cast<size_t>(t.h.records_per_page);
  for (CachePage& c : t.cache) {
    c.records.assign(rpp * static_cast<size_t>(t.h.record_length), 0);
    c.counts.assign(rpp, 0);
  }
}

// Sizes a new table; false when it would not fit the file limit.
bool size_new(HTABLE& t, int32_t key_length, int32_t record_length, int32_t slots) {
  // A page must hold at least one record, or records_per_page would be 0. The raised size stays in
  // force for tables sized later.
  if (effective_page_size() < record_length) g_page_size = record_length;
  const int32_t page_size = effective_page_size();
  // The slot count asked for is a minimum: 1000 becomes 1103.
  const int32_t slot_count = next_prime(slots);
  if (slot_count <= 0) return false;
  const int32_t rpp = page_size / record_length;
  // Rounded-up division in double, so large tables cannot overflow 32 bits. Records of 10 bytes in
  // 1103 slots with 1024-byte pages give 11.77, that is 11 whole pages.
  const double bytes_pages =
      (static_cast<double>(record_length) * slot_count - 1.0) / page_size + 1.0;
  // The factor 4 keeps the record pages to about a quarter of the 32-bit range.
  if (bytes_pages * page_size * 4.0 > 2147483646.0) return false;
  t.page_size = page_size;
  t.h.key_length = key_length;
  t.h.record_length = record_length;
  t.h.slots = slot_count;
  t.h.records_per_page = rpp;
  // Rounded up so the last, partly used page counts: 1103 slots at 102 per page need 11.
  t.h.pages = (slot_count - 1) / rpp + 1;
  // At least 1, and never more than pages, which read_header insists on when the file is opened
  // again.
  t.h.cache_pages = std::min(static_cast<int32_t>(bytes_pages), effective_cache_pages());
  return true;
}

// Fills out only when every check has passed; false means that there is no usable table, not
// necessarily that reading failed.
bool read_header(int fd, const std::string& path, HtHeader& out) {
  std::array<uint8_t, kHtHeaderSize> raw{};
  if (!pread_all(fd, raw.data(), raw.size(), 0)) return false;
  // The path must end within its field, or building the string would run on into the numbers.
  const auto* end = static_cast<const uint8_t*>(std::memchr(raw.data(), 0, kHtPathSize));
  if (end == nullptr) return false;
  const std::string stored(reinterpret_cast<const char*>(raw.data()),
                           static_cast<size_t>(end - raw.data()));
  // The comparison is of plain text. A file that was moved, or is opened under another spelling of
  // its path, counts as having no table, and htopen then starts a new one in it.
  if (stored != path) return false;
  HtHeader h;
  h.path = stored;
  const uint8_t* f = raw.data() + kHtPathSize;
  // The offsets must match the order of the fields in write_header.
  h.mode = get_le32(f + 0);
  h.current_slot = get_le32(f + 4);
  h.cache_pages = get_le32(f + 8);
  h.match_count = get_le32(f + 12);
  h.key_length = get_le32(f + 16);
  h.record_length = get_le32(f + 20);
  h.records_per_page = get_le32(f + 24);
  h.pages = get_le32(f + 28);
  h.slots = get_le32(f + 32);
  h.next_cache_page = get_le32(f + 36);
  h.end_of_chain = get_le32(f + 40);
  // A header that does not describe a consistent table is treated as absent, and so is one
  // whose pages would pass the file limit a new table keeps to: its cache is made from them.
  if (!valid_sizes(h.key_length, h.record_length, h.slots) || h.records_per_page <= 0 ||
      h.pages != (h.slots - 1) / h.records_per_page + 1 || h.cache_pages <= 0 ||
      h.cache_pages > h.pages) {
    return false;
  }
  const double page_bytes = static_cast<double>(h.records_per_page) * (h.record_length + 1.0);
  if (page_bytes * h.pages > 2147483646.0) return false;
  out = h;
  return true;
}

bool write_header(const HTABLE& t) {
  std::array<uint8_t, kHtHeaderSize> raw{};
  // The buffer is zeroed and the copy stops one byte short, so a terminator always follows the
  // path.
  std::memcpy(raw.data(), t.h.path.data(), std::min(t.h.path.size(), kHtPathSize - 1));
  uint8_t* f = raw.data() + kHtPathSize;
  // This order is the file format: a field moved here must move in read_header too.
  const std::array<int32_t, 11> fields = {
      t.h.mode,       t.h.current_slot,    t.h.cache_pages,      t.h.match_count,
      t.h.key_length, t.h.record_length,   t.h.records_per_page, t.h.pages,
      t.h.slots,      t.h.next_cache_page, t.h.end_of_chain};
  for (size_t i = 0; i < fields.size(); ++i) put_le32(f + 4 * i, fields[i]);
  return pwrite_all(t.fd, raw.data(), raw.size(), 0);
}

// Takes over the table with its descriptor, so each early return closes the file.
HTABLE* finish_new(std::unique_ptr<HTABLE> t, const char* path, int32_t mode, int32_t key_length,
                   int32_t record_length, int32_t slots) {
  // Sizing comes before the truncation, so a size that is refused leaves the file's contents
  // alone.
  if (!size_new(*t, key_length, record_length, slots)) return nullptr;
  if (ftruncate(t->fd, 0) != 0) return nullptr;
  t->h.path = path;
  t->h.mode = mode & ~kHtOpenExisting;
  allocate(*t, false);
  return t.release();
}

}  // namespace

// Beyond the largest listed prime the answer is the first square of a listed prime that is big
// enough: 3300000 gives 2111 * 2111 = 4456321. When that square passes 32 bits the answer is -1,
// which size_new takes as a refusal.
int32_t next_prime(int32_t n) {
  for (const int32_t p : kPrimes) {
    if (p >= n) return p;
  }
  for (const int32_t p : kPrimes) {
    const int64_t square = static_cast<int64_t>(p) * p;
    if (square >= n) return square > INT32_MAX ? -1 : static_cast<int32_t>(square);
  }
  return -1;
}

// Returns the former cache size in bytes, 31 * 1024 = 31744 with the defaults. A value of 0 or
// less brings back the default for that setting.
int32_t htsetcache(int32_t cache_pages, int32_t page_size) {
  const int32_t previous = effective_cache_pages() * effective_page_size();
  g_cache_pages = cache_pages;
  g_page_size = page_size;
  return previous;
}

// Owns fd from the call on, also when it fails, so the caller must not close it. What the file
// held is discarded.
HTABLE* htopen_fd(int fd, const char* path, int32_t mode, int32_t key_length, int32_t record_length,
                  int32_t slots) {
  if (fd < 0) return nullptr;
  std::unique_ptr<HTABLE> t(new (std::nothrow) HTABLE);
  if (t == nullptr) {
    // No table owns the descriptor yet, so it has to be closed by hand.
    close(fd);
    return nullptr;
  }
  t->fd = fd;
  if (path == nullptr || !valid_sizes(key_length, record_length, slots)) return nullptr;
  // Only a kept table writes its path into the header, so only then must it fit the field.
  if ((mode & kHtKeep) != 0 && std::strlen(path) >= kHtPathSize) return nullptr;
  return finish_new(std::move(t), path, mode, key_length, record_length, slots);
}

HTABLE* htopen(const char* path, int32_t mode, int32_t key_length, int32_t record_length,
               int32_t slots) {
  if (path == nullptr) return nullptr;
  const bool keeps_path = (mode & (kHtKeep | kHtOpenExisting)) != 0;
  if (keeps_path && std::strlen(path) >= kHtPathSize) return nullptr;
  // An existing file is required here: a missing one gives null rather than a new table.
  if ((mode & kHtOpenExisting) != 0) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::unique_ptr<HTABLE> t(new (std::nothrow) HTABLE);
    if (t == nullptr) {
      close(fd);
      return nullptr;
    }
    t->fd = fd;
    HtHeader h;
    // The sizes stored in the file win and the size arguments are not even checked. Mode comes
    // from the caller, and the search position starts afresh.
    if (read_header(fd, path, h)) {
      t->h = h;
      t->h.mode = mode;
      t->h.current_slot = 0;
      t->h.match_count = 0;
      t->h.next_cache_page = 0;
      t->h.end_of_chain = 0;
      t->page_size = std::max(effective_page_size(), h.record_length);
      allocate(*t, true);
      return t.release();
    }
    // The file exists but holds no usable table, so the size arguments now count and a new table
    // replaces its contents.
    if (!valid_sizes(key_length, record_length, slots)) return nullptr;
    return finish_new(std::move(t), path, mode, key_length, record_length, slots);
  }
  if (!valid_sizes(key_length, record_length, slots)) return nullptr;
  const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  HTABLE* t = htopen_fd(fd, path, mode, key_length, record_length, slots);
  // htopen_fd has already closed the descriptor, so only the file itself is left to remove.
  if (t == nullptr) unlink(path);
  return t;
}

// Linear probing from the key's hash slot. Positions are mostly answered as slot + 1, leaving 0
// for "not found" or "already there"; -1 is a failure or a full round without result, and -2 means
// kHtNext has no more records.
int32_t htsearch(HTABLE* t, void* record, int32_t op) {
  if (t == nullptr || record == nullptr || op < kHtInsert || op > kHtFindOrInsert) return -1;
  auto* rec = static_cast<uint8_t*>(record);
  const int32_t slots = t->h.slots;
  const int32_t rpp = t->h.records_per_page;
  const auto rlen = static_cast<size_t>(t->h.record_length);

  int32_t start = 0;
  if (op == kHtFetchBySlot) {
    int32_t wanted = 0;
    // The slot number, counted from 0, comes in the first bytes of the record, in the machine's
    // own order. The copy avoids reading a misaligned integer.
    std::memcpy(&wanted, rec, sizeof wanted);
    if (wanted < 0 || wanted >= slots) return -1;
    CachePage* c = t->page_in(wanted / rpp);
    if (c == nullptr) return -1;
    const auto i = static_cast<size_t>(wanted % rpp);
    // An empty slot leaves the record untouched. Fetching by slot does not move the kHtNext
    // position.
    if (c->counts[i] == 0) return 0;
    std::memcpy(rec, c->records.data() + i * rlen, rlen);
    return wanted + 1;
  }
  if (op == kHtNext) {
    if (t->h.end_of_chain != 0) return -2;
    // Continues where the last search stopped. After kHtFind that is the found record itself;
    // after kHtFetch it is the one following.
    start = t->h.current_slot;
  } else {
    // The key is read as a base-256 number modulo the slot count, reduced at each byte. The bytes
    // 65 and 66 with 101 slots give 65 * 256 + 66 = 16706, which leaves slot 41.
    uint32_t h = 0;
    for (int32_t i = 0; i < t->h.key_length; ++i)
      h = (h * 256u + rec[i]) % static_cast<uint32_t>(slots);
    start = static_cast<int32_t>(h);
    t->h.match_count = 0;
    t->h.end_of_chain = 0;
  }
  t->remembered = -1;

  int32_t slot = start;
  do {
    CachePage* c = t->page_in(slot / rpp);
    if (c == nullptr) return -1;
    const auto i = static_cast<size_t>(slot % rpp);
    uint8_t* stored = c->records.data() + i * rlen;
    const uint8_t count = c->counts[i];
    t->h.current_slot = slot;
    // Nothing here empties a slot again, so a key's records never lie beyond the first free slot
    // of its probe.
    if (count == 0) {
      if (op == kHtInsert || op == kHtFindOrInsert) {
        // Stored and marked before the page of the previous record is fetched, since that fetch
        // may push this page out of the cache.
        std::memcpy(stored, rec, rlen);
        c->counts[i] = 1;
        c->changed = true;
        if (t->remembered >= 0) {
          const int32_t prev = t->remembered;
          // Links the previous record of the key to this one, wrapping at the end: with 101 slots,
          // from slot 100 to slot 2 gives 101 + 2 - 100 + 1 = 4, and count - 1 = 3 steps lead back
          // here. Longer distances are capped at 255.
          const int32_t gap = (slots + slot - prev + 1) % slots;
          CachePage* pc = t->page_in(prev / rpp);
          if (pc == nullptr) return -1;
          pc->counts[static_cast<size_t>(prev % rpp)] = static_cast<uint8_t>(std::min(gap, 255));
          pc->changed = true;
        }
        t->remembered = -1;
        return slot + 1;
      }
      t->remembered = -1;
      return 0;
    }
    const auto from = static_cast<size_t>(t->h.match_count);
    const auto klen = static_cast<size_t>(t->h.key_length);
    // match_count is the number of key bytes already known to agree. After a fetch along an exact
    // link it equals the key length, so the next slot is accepted without a comparison.
    const bool match = from >= klen || std::memcmp(stored + from, rec + from, klen - from) == 0;
    if (match) {
      switch (op) {
        case kHtInsert:
          // Replaces the first record with this key and leaves its count byte, so links to later
          // records survive. This mode takes precedence over duplicates.
          if ((t->h.mode & kHtOverwrite) != 0) {
            std::memcpy(stored, rec, rlen);
            c->changed = true;
            return slot + 1;
          }
          if ((t->h.mode & kHtDuplicates) == 0) return 0;
          // Each further match moves this on, so at the free slot it names the last record of the
          // key, whose count must be changed.
          t->remembered = slot;
          break;
        case kHtFind:
          t->h.match_count = t->h.key_length;
          return slot + 1;
        case kHtFetch:
          std::memcpy(rec, stored, rlen);
          t->h.match_count = t->h.key_length;
          // Moves to the linked record, so a count of 3 means two slots on; a count of 1 stays put
          // and ends the chain.
          t->h.current_slot = (slot + count - 1) % slots;
          if (count < 2) t->h.end_of_chain = 1;
          // 255 says only that the next record is at least 254 slots on, so keys must be compared
          // in full again from there.
          if (count == 255) t->h.match_count = 0;
          return slot + 1;
        case kHtNext:
          std::memcpy(rec, stored, rlen);
          t->h.current_slot = (slot + count - 1) % slots;
          if (count == 255) t->h.match_count = 0;
          if (count > 1) return t->h.current_slot;
          // The last record is copied out as well, although the answer is 0; only the call after
          // it gets -2.
          t->h.end_of_chain = 1;
          return 0;
        case kHtFindOrInsert:
          // The stored record replaces the caller's and the answer is 0, while an insert answers
          // slot + 1. That is how the caller tells the two apart.
          std::memcpy(rec, stored, rlen);
          return 0;
        default:
          return -1;
      }
    }
    slot = slot + 1 == slots ? 0 : slot + 1;
  } while (slot != start);
  t->remembered = -1;
  // Every slot was tried without finding a free one, so the table is full; a search for an absent
  // key then gives -1 rather than 0.
  return -1;
}

// The table is gone afterwards whatever the result. A failed write gives -1, but the remaining
// pages and the header are still attempted.
int32_t htclose(HTABLE* t) {
  if (t == nullptr) return -1;
  std::unique_ptr<HTABLE> owner(t);
  int32_t result = 0;
  if ((t->h.mode & kHtKeep) != 0) {
    for (const CachePage& c : t->cache) {
      if (c.page >= 0 && c.changed) {
        if (!t->write_page(c)) result = -1;
        // Marked stored so that the loop below does not put a blank page over it.
        t->page_state[static_cast<size_t>(c.page)] = kPageStored;
      }
    }
    CachePage blank;
    for (int32_t p = 0; p < t->h.pages; ++p) {
      // Pages that were never written get zero counts, which read as empty slots. Without them a
      // later open, which takes every page as stored, would fail to read them.
      if (t->page_state[static_cast<size_t>(p)] != kPageNew) continue;
      if (blank.records.empty()) {
        blank.records.assign(
            static_cast<size_t>(t->h.records_per_page) * static_cast<size_t>(t->h.record_length),
            0);
        blank.counts.assign(static_cast<size_t>(t->h.records_per_page), 0);
      }
      blank.page = p;
      if (!t->write_page(blank)) result = -1;
    }
    if (!write_header(*t)) result = -1;
  } else {
    // Without kHtKeep the file is removed, also when it was opened with kHtOpenExisting. The
    // descriptor is closed as owner goes out of scope.
    unlink(t->h.path.c_str());
  }
  return result;
}

// Refers into the table, so it must not be used after htclose.
const HtHeader& htheader(const HTABLE* table) { return table->h; }
int32_t htpage_size(const HTABLE* table) { return table->page_size; }

}  // namespace vek::ht
