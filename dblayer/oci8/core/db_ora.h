// The Oracle numbers the database layer tells apart: the error and outcome numbers it
// compares or maps. Each is the positive number (the PL/SQL SQLCODE of one is its negative).
#pragma once

enum DB_ORA_NUMBER {
  DB_ORA_UNIQUE_VIOLATED = 1,          // unique constraint violated
  DB_ORA_RESOURCE_BUSY = 54,           // the row or table is locked (NOWAIT)
  DB_ORA_NEED_DATA = 99,               // a piecewise transfer wants its next piece
  DB_ORA_COLUMN_NOT_FOUND = 904,       // invalid identifier
  DB_ORA_INVALID_OPERATOR = 920,       // invalid relational operator
  DB_ORA_TABLE_NOT_FOUND = 942,        // table or view does not exist
  DB_ORA_NAME_IN_USE = 955,            // name is already used by an existing object
  DB_ORA_NO_STATEMENT = 1003,          // no statement parsed (nothing to execute or fetch)
  DB_ORA_NULL_PASSWORD = 1005,         // null password given; logon denied
  DB_ORA_NOT_IN_SELECT_LIST = 1007,    // variable not in select list (not a query)
  DB_ORA_LOGON_DENIED = 1017,          // invalid username/password
  DB_ORA_NO_PRIVILEGE = 1031,          // insufficient privileges
  DB_ORA_STARTING = 1033,              // initialization or shutdown in progress
  DB_ORA_NOT_AVAILABLE = 1034,         // the database is not available
  DB_ORA_INSTANCE_TERMINATED = 1092,   // the instance terminated; disconnection forced
  DB_ORA_NO_DATA = 1403,               // no data found, end of fetch
  DB_ORA_NULL_FETCHED = 1405,          // fetched column value is NULL
  DB_ORA_TRUNCATED = 1406,             // fetched column value was truncated
  DB_ORA_ALREADY_INDEXED = 1408,       // such column list already indexed
  DB_ORA_INDEX_NOT_FOUND = 1418,       // specified index does not exist
  DB_ORA_COLUMN_EXISTS = 1430,         // column being added already exists
  DB_ORA_TRANSACTION_STARTED = 1453,   // SET TRANSACTION must be the first statement
  DB_ORA_SNAPSHOT_TOO_OLD = 1555,      // snapshot too old: rollback segment too small
  DB_ORA_ROLLBACK_FULL = 1650,         // unable to extend the rollback segment
  DB_ORA_NO_MINEXTENTS = 1659,         // unable to allocate MINEXTENTS in the tablespace
  DB_ORA_SEQUENCE_NOT_FOUND = 2289,    // sequence does not exist
  DB_ORA_NO_PRIMARY_KEY = 2441,        // cannot drop a nonexistent primary key
  DB_ORA_NOT_CONNECTED = 3114,         // not connected to Oracle
  DB_ORA_PLSQL_ERROR = 6550,           // PL/SQL compilation error
  DB_ORA_SEQUENCE_NOT_STARTED = 8002,  // the sequence's CURRVAL is not yet defined
  DB_ORA_NULL_TRUNCATED = 24345,       // a truncation or null fetch error (reported as 1406)
  DB_ORA_NULL_IN_AGGREGATE = 24347,    // a NULL column in an aggregate function
};
