-- Rows of TABLE_REGISTRY. Nothing here commits.
CREATE OR REPLACE PACKAGE registry_util
AS
  C_package_release  CONSTANT PLS_INTEGER := 1006;

  TYPE registration_record_t IS RECORD (
    registration_id    INTEGER,
    table_name         VARCHAR2(160),
    owner              VARCHAR2(32),
    rowid_column       VARCHAR2(32),
    description        VARCHAR2(65),
    object_flags       INTEGER,
    registration_date  INTEGER,
    config_keyword     VARCHAR2(32),
    minimum_id         INTEGER,
    imv_view_name      VARCHAR2(32));

  PROCEDURE insert_registration (registration IN registration_record_t);
  -- Changes row-id column, description, flags, keyword, minimum id and view name.
  PROCEDURE update_registration (registration IN registration_record_t);
  PROCEDURE delete_registration (wanted_id IN INTEGER);
  PROCEDURE change_registration_table_name (new_table_name IN VARCHAR2, wanted_id IN INTEGER);
  -- Forgets the states in which the table was modified.
  PROCEDURE clear_registration_modified (wanted_id IN INTEGER);
END registry_util;
/
