-- Writes of the DBTUNE table (storage configuration keywords). Only the instance owner may
-- write; nothing here commits: the caller's transaction decides.
CREATE OR REPLACE PACKAGE dbtune_util
AS
  C_package_release  CONSTANT PLS_INTEGER := 1000;

  -- Adds one row; keyword and parameter name are stored upper-cased. A row that is
  -- already there raises TQ_NAME_IN_USE.
  PROCEDURE insert_dbtune (keyword_in IN VARCHAR2, parameter_in IN VARCHAR2,
                           config_in IN VARCHAR2);
  -- Changes the config string of one row; TQ_ROW_NOT_FOUND when there is none.
  PROCEDURE update_dbtune (keyword_in IN VARCHAR2, parameter_in IN VARCHAR2,
                           config_in IN VARCHAR2);
  PROCEDURE delete_dbtune (keyword_in IN VARCHAR2, parameter_in IN VARCHAR2);
  -- Empties the table in the caller's transaction (a rollback brings the rows back);
  -- ORA-00942 when the table does not exist.
  PROCEDURE truncate_dbtune;
END dbtune_util;
/
