// Log files inside the database layer: the session's open log files, the name parser, the
// lookups and steps the set operations share, and the steps the query, edit and state code
// call. The exported operations are in vek/db_log.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dblayer/oci8/core/db_sda.h"
#include "dblayer/oci8/core/db_session.h"
#include "vek/db_log.h"
#include "vek/tqs_loginfo.h"

enum { DB_LOG_BUFFER_IDS = 100 };

// One open log file of a session.
struct DB_OPEN_LOGFILE {
  int32_t descriptor;
  TQ_LOGINFO log;
  int32_t mode;                 // 0 read, else write
  DB_SDA write_sda;             // the INSERT of a writer, the SELECT of a reader
  int32_t write_prepared;
  DB_SDA remove_sda;            // the UPDATE that moves removed ids to the garbage id
  int32_t remove_prepared;
  int32_t buffer_holds_removals;
  int32_t ids[DB_LOG_BUFFER_IDS];
  int32_t moved;
  int32_t buffered;
  int32_t last_status;          // 0; -4 after the end of a read; -51 after a failed flush
  DB_OPEN_LOGFILE* next;
};

// Releases every open log file of the session with its statements, without flushing.
void db_log_release_all(DB_SESSION* session);

// Appends the ids a query selects to an open writer (internal to the edit and state code):
// with from_text "... SELECT <data id>, <target table>.<id column> FROM <from_text>", without
// it from the target table; where_text, when not empty, must be one balanced expression.
int db_log_add_ids_by_query(DB_SESSION* session, int32_t descriptor, const char* column,
                            const char* from_text, const char* where_text);

namespace vek::db::log {

// A parsed log-file name: upper-cased owner and the name part.
struct Name {
  std::string owner;
  std::string name;
  bool operator==(const Name& other) const {
    return owner == other.owner && name == other.name;
  }
};

// Parses name (owner defaulting to the session user). 0 or -66.
int parse_name(const DB_SESSION* session, const char* text, Name& out);
// The upper-cased session user.
std::string session_user(const DB_SESSION* session);
// 1 when the session user owns the name or is the administrator.
bool owner_or_admin(const DB_SESSION* session, const Name& name);
// The log-file mapping of an Oracle number (0 stays 0).
int map_ora(int ora);
// Runs one statement: 0, or the log-file mapping of its Oracle number (942 -37, 955 -62,
// 1031 -44, 1403 -43, 1418 -64, else -51).
int exec(DB_SESSION* session, const std::string& sql, int32_t mode);
// The stored record of a log file: 0, -43, or a read failure.
int get_by_name(DB_SESSION* session, const Name& name, TQ_LOGINFO& log);
// Creates a log file from a record whose name is set (the record is completed).
int create(DB_SESSION* session, TQ_LOGINFO& log);
// A new data id for the log file (its old ids become garbage).
int empty(DB_SESSION* session, const Name& name, TQ_LOGINFO& log);
// Deletes the log file's row.
int remove(DB_SESSION* session, const Name& name);
// Counts the distinct ids of the record's data id (open writers of it flushed first).
int count(DB_SESSION* session, const Name& name, const TQ_LOGINFO& log, int32_t* count);
// 1 when a log file of that name is open in the session.
bool is_open(const DB_SESSION* session, const Name& name);

}  // namespace vek::db::log
