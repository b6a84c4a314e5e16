// A hash table of fixed-length records kept in a file and reached through a small page cache.
// Open addressing with linear probing; records with equal keys (their first key-length bytes)
// may be chained. A temporary table's file is removed at close; a kept one is written back
// and can be reopened. One thread uses a table at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vek::ht {

// Mode flags of htopen.
inline constexpr int32_t kHtOpenExisting = 2;  // reopen a kept table's file
inline constexpr int32_t kHtDuplicates = 4;    // records with equal keys are chained
inline constexpr int32_t kHtKeep = 8;          // written back at close instead of removed
inline constexpr int32_t kHtOverwrite = 16;    // an insert of a present key replaces it

// htsearch operations.
enum HtOp : int32_t {
  kHtInsert = 0,
  kHtFind = 1,
  kHtFetch = 2,        // find and copy, then stand on the next record with the key
  kHtFetchBySlot = 3,  // slot number in the first 4 bytes of the record
  kHtNext = 4,
  kHtFindOrInsert = 5,
};

inline constexpr int32_t kHtHeaderSize = 184;
inline constexpr size_t kHtPathSize = 128;

// The header fields; the file's first 184 bytes hold them (little-endian), the last 12
// bytes of that header carry nothing.
struct HtHeader {
  std::string path;
  int32_t mode = 0;
  int32_t current_slot = 0;
  int32_t cache_pages = 0;
  int32_t match_count = 0;
  int32_t key_length = 0;
  int32_t record_length = 0;
  int32_t records_per_page = 0;
  int32_t pages = 0;
  int32_t slots = 0;
  int32_t next_cache_page = 0;
  int32_t end_of_chain = 0;
};

struct HTABLE;

// Opens a table: an existing kept file with kHtOpenExisting (a header for another path, or an
// incomplete one, makes a new table instead), else a new one created or emptied at path.
// Returns null when the file cannot be opened or made, the arguments are out of range, or the
// table would exceed 2 GB. A path of 128 characters or more is refused for kept tables.
HTABLE* htopen(const char* path, int32_t mode, int32_t key_length, int32_t record_length,
               int32_t slots);

// As htopen for a new table, on a file already opened read-write (the table owns fd; it is
// closed, and for a temporary table path is removed, by htclose). Null on failure, fd closed.
HTABLE* htopen_fd(int fd, const char* path, int32_t mode, int32_t key_length, int32_t record_length,
                  int32_t slots);

// One operation (see HtOp); record holds at least one record. Returns slot + 1 for a record
// stored or found, 0 for none, -1 when the probe went round the whole table, -2 for a next
// after the end of a chain; kHtNext returns the next record's slot (0 at the chain's end).
int32_t htsearch(HTABLE* table, void* record, int32_t op);

// Writes a kept table back (changed and never-stored pages, then the header) or removes a
// temporary table's file, and frees the table. 0, or -1 when a kept table could not be
// written completely.
int32_t htclose(HTABLE* table);

// Sets the cache-page count and page size for tables opened afterwards (non-positive values
// mean the defaults, 31 pages and 1024 bytes); returns the product of the previous values.
int32_t htsetcache(int32_t cache_pages, int32_t page_size);

// The slot count for a request of n slots: the first prime of the table's list that is n or
// more, or beyond the list the first square of a list entry that is n or more.
int32_t next_prime(int32_t n);

// Header and sizing of an open table, for tests and diagnostics.
const HtHeader& htheader(const HTABLE* table);
int32_t htpage_size(const HTABLE* table);

}  // namespace vek::ht
