-- Rows of METADATA. Nothing here commits.
CREATE OR REPLACE PACKAGE metadata_util
AS
  C_package_release             CONSTANT PLS_INTEGER := 1003;
  C_metadata_object_type_table  CONSTANT PLS_INTEGER := 1;
  C_metadata_object_type_locator CONSTANT PLS_INTEGER := 3;

  TYPE metadata_record_t IS RECORD (
    record_id      INTEGER,
    object_name    VARCHAR2(160),
    object_owner   VARCHAR2(32),
    object_type    INTEGER,
    class_name     VARCHAR2(32),
    property       VARCHAR2(32),
    prop_value     VARCHAR2(255),
    description    VARCHAR2(65),
    creation_date  DATE);
  TYPE metadata_record_list_t IS TABLE OF metadata_record_t INDEX BY BINARY_INTEGER;
  TYPE record_id_list_t IS TABLE OF INTEGER INDEX BY BINARY_INTEGER;
  TYPE delete_info_cursor_t IS REF CURSOR;

  -- Inserts every record of the list; the caller (or VEK) must own the objects.
  PROCEDURE insert_metadata (metadata IN metadata_record_list_t);
  -- Changes class, property, value, description and date of one record.
  PROCEDURE update_metadata (metadata IN metadata_record_t);
  PROCEDURE delete_metadata (record_list IN record_id_list_t);
  -- Deletes the records whose ids the open cursor returns, then closes nothing: the caller
  -- closes its cursor.
  PROCEDURE delete_metadata (delete_cursor IN delete_info_cursor_t);
END metadata_util;
/
