-- Rows of SPATIAL_REFERENCES. Nothing here commits.
CREATE OR REPLACE PACKAGE sref_util
AS
  C_package_release  CONSTANT PLS_INTEGER := 1001;

  TYPE sref_record_t IS RECORD (
    srid         INTEGER,
    description  VARCHAR2(64),
    auth_name    VARCHAR2(256),
    auth_srid    INTEGER,
    falsex       FLOAT,
    falsey       FLOAT,
    xyunits      FLOAT,
    falsez       FLOAT,
    zunits       FLOAT,
    falsem       FLOAT,
    munits       FLOAT,
    srtext       VARCHAR2(1024));

  -- Holds the table until the caller commits; ORA-00054 when another session holds it.
  PROCEDURE lock_spatial_references;
  PROCEDURE insert_spatial_references (spatial IN sref_record_t);
  PROCEDURE alter_spatial_references (spatial IN sref_record_t);
  -- TQ_ROW_NOT_FOUND for an srid without a row.
  PROCEDURE delete_spatial_references (sref_id IN INTEGER);
END sref_util;
/
