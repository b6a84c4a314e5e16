-- Rows of LAYERS and GEOMETRY_COLUMNS. Nothing here commits.
CREATE OR REPLACE PACKAGE layers_util
AS
  C_package_release  CONSTANT PLS_INTEGER := 1005;

  SUBTYPE layer_id_t IS INTEGER;
  TYPE layer_record_t IS RECORD (
    layer_id            INTEGER,
    description         VARCHAR2(65),
    database_name       VARCHAR2(32),
    owner               VARCHAR2(32),
    table_name          VARCHAR2(160),
    spatial_column      VARCHAR2(32),
    eflags              INTEGER,
    layer_mask          INTEGER,
    gsize1              FLOAT,
    gsize2              FLOAT,
    gsize3              FLOAT,
    minx                FLOAT,
    miny                FLOAT,
    maxx                FLOAT,
    maxy                FLOAT,
    cdate               INTEGER,
    layer_config        VARCHAR2(32),
    optimal_array_size  INTEGER,
    stats_date          INTEGER,
    minimum_id          INTEGER,
    srid                INTEGER,
    base_layer_id       INTEGER);
  TYPE geocol_record_t IS RECORD (
    f_table_catalog    VARCHAR2(32),
    f_table_schema     VARCHAR2(32),
    f_table_name       VARCHAR2(160),
    f_geometry_column  VARCHAR2(32),
    g_table_catalog    VARCHAR2(32),
    g_table_schema     VARCHAR2(32),
    g_table_name       VARCHAR2(160),
    storage_type       INTEGER,
    geometry_type      INTEGER,
    coord_dimension    INTEGER,
    max_ppr            INTEGER,
    srid               INTEGER);
  TYPE spatial_record_t IS RECORD (
    srid     INTEGER,
    falsex   FLOAT,
    falsey   FLOAT,
    xyunits  FLOAT,
    falsez   FLOAT,
    zunits   FLOAT,
    falsem   FLOAT,
    munits   FLOAT,
    srtext   VARCHAR2(1024));

  PROCEDURE insert_layer (layer IN layer_record_t, gcol IN geocol_record_t,
                          g_table_name IN VARCHAR2);
  PROCEDURE update_layer (layer IN layer_record_t);
  PROCEDURE delete_layer (wanted_layer_id IN layer_id_t);
  PROCEDURE update_spatial_references (wanted_layer_id IN layer_id_t, new_srtext IN VARCHAR2);
  PROCEDURE update_layer_srid (wanted_layer_id IN layer_id_t, new_srid IN INTEGER);
  PROCEDURE update_layer_extent (wanted_layer_id IN layer_id_t, new_minx IN FLOAT,
                                 new_miny IN FLOAT, new_maxx IN FLOAT, new_maxy IN FLOAT);
  PROCEDURE change_layer_table_name (new_table_name IN VARCHAR2, wanted_layer_id IN layer_id_t);
  -- Waits for and holds SPATIAL_REFERENCES until the caller's transaction ends, so that new
  -- srids are numbered one session at a time.
  PROCEDURE lock_spatial_ref;
  PROCEDURE insert_spatial_ref (spatial IN spatial_record_t);
END layers_util;
/
