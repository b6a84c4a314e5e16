-- Row ids of versioned tables for edits made inside the database (the multiversion view's
-- insert trigger). Ids come in blocks of 1000 from the sequence vek.vek_rowid_blocks: its
-- value v stands for the ids 1000 * v to 1000 * v + 999, so no id is handed out twice. A
-- session keeps its current block per registration in package state.
CREATE OR REPLACE PACKAGE version_user_ddl
AS
  C_package_release  CONSTANT PLS_INTEGER := 1002;
  C_block_size       CONSTANT PLS_INTEGER := 1000;

  TYPE id_list_t IS TABLE OF INTEGER INDEX BY BINARY_INTEGER;

  -- A new row id of the registered table.
  FUNCTION next_row_id (table_owner IN VARCHAR2, wanted_registration_id IN INTEGER)
    RETURN INTEGER;
  -- The first id of a new block, for the hosts' row-id ranges: ids handed out from it never
  -- meet those of next_row_id.
  FUNCTION next_row_block RETURN INTEGER;
  -- Moves the block sequence on until its blocks lie above largest_id, the largest id of the
  -- registered table; for the registration's owner or VEK only.
  PROCEDURE raise_row_ids (wanted_registration_id IN INTEGER, largest_id IN INTEGER);
END version_user_ddl;
/
