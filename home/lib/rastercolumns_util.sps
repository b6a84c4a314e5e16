-- Rows of RASTER_COLUMNS. Nothing here commits.
CREATE OR REPLACE PACKAGE rastercolumns_util
AS
  C_package_release  CONSTANT PLS_INTEGER := 1001;

  TYPE rastercolumn_record_t IS RECORD (
    rastercolumn_id       INTEGER,
    description           VARCHAR2(65),
    database_name         VARCHAR2(32),
    owner                 VARCHAR2(32),
    table_name            VARCHAR2(160),
    raster_column         VARCHAR2(32),
    cdate                 INTEGER,
    config_keyword        VARCHAR2(32),
    minimum_id            INTEGER,
    base_rastercolumn_id  INTEGER,
    rastercolumn_mask     INTEGER,
    srid                  INTEGER);

  PROCEDURE insert_rastercolumn (rastercolumn IN rastercolumn_record_t);
  -- Changes description, keyword, minimum id and mask.
  PROCEDURE update_rastercolumn (rastercolumn IN rastercolumn_record_t);
  PROCEDURE delete_rastercolumn (wanted_id IN INTEGER);
  PROCEDURE rename_rastercolumn (new_table_name IN VARCHAR2, wanted_id IN INTEGER);
END rastercolumns_util;
/
