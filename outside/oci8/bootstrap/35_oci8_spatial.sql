-- Oracle Spatial on PostGIS: geometry metadata, the spatial index type, the primary filter,
-- extents, coordinate systems and the fixed tiling of the relational layer tables. Applied as
-- superuser after the object types; safe to apply again. PostGIS lives in its own schema
-- (vek_gis), off every search path: everything here names it.
CREATE SCHEMA IF NOT EXISTS vek_gis;
GRANT USAGE ON SCHEMA vek_gis TO PUBLIC;
CREATE EXTENSION IF NOT EXISTS postgis SCHEMA vek_gis;

-- The server's name of an Oracle name part: upper-case names are the folded ones.
CREATE OR REPLACE FUNCTION mdsys.pg_part(n text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN n = pg_catalog.upper(n) THEN pg_catalog.lower(n) ELSE n END
$$;

-- The table named by an Oracle name 'OWNER.TABLE' or 'TABLE' (the caller's schema), with a
-- suffix on the table part; NULL when it does not exist (also in a schema the caller may not
-- enter). The names are compared as names, so that the catalog's indexes find them. PL/pgSQL
-- keeps the lookup's plan for the session (the tiler asks for three tables per call).
CREATE OR REPLACE FUNCTION mdsys.layer_table(p_name text, p_suffix text DEFAULT '')
RETURNS regclass LANGUAGE plpgsql STABLE AS $$
BEGIN
  IF pg_catalog.strpos(p_name, '.') > 0 THEN
    RETURN (SELECT CAST(c.oid AS regclass) FROM pg_catalog.pg_class c
              JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
             WHERE n.nspname = CAST(mdsys.pg_part(pg_catalog.split_part(p_name, '.', 1)) AS name)
               AND c.relname = CAST(mdsys.pg_part(pg_catalog.split_part(p_name, '.', 2)
                                                  OPERATOR(pg_catalog.||) p_suffix) AS name));
  END IF;
  RETURN pg_catalog.to_regclass(pg_catalog.format('%I', mdsys.pg_part(p_name OPERATOR(pg_catalog.||) p_suffix)));
END $$;

-- ---------------------------------------------------------------------------------------
-- SDO_GEOMETRY as PostGIS geometry (srid 0: the filter compares bounding boxes only).

-- The ordinates of one element as a point array of n dimensions.
CREATE OR REPLACE FUNCTION vek_oci8.sdo_points(o numeric[], first int, last int, d int)
RETURNS vek_gis.geometry[] LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
  r vek_gis.geometry[] := '{}';
  k int := first;
BEGIN
  WHILE k + 1 <= last LOOP
    r := r OPERATOR(pg_catalog.||) vek_gis.st_makepoint(o[k]::float8, o[k + 1]::float8);
    k := k + d;
  END LOOP;
  RETURN r;
END $$;

-- The circle through three points (its centre the circumcentre), as a polygon.
CREATE OR REPLACE FUNCTION vek_oci8.sdo_circle(a vek_gis.geometry, b vek_gis.geometry,
                                               c vek_gis.geometry)
RETURNS vek_gis.geometry LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
  ax float8 := vek_gis.st_x(a); ay float8 := vek_gis.st_y(a);
  bx float8 := vek_gis.st_x(b); by_ float8 := vek_gis.st_y(b);
  cx float8 := vek_gis.st_x(c); cy float8 := vek_gis.st_y(c);
  d float8 := 2 * (ax * (by_ - cy) + bx * (cy - ay) + cx * (ay - by_));
  ux float8; uy float8;
BEGIN
  IF d = 0 THEN
    RETURN vek_gis.st_makepolygon(vek_gis.st_makeline(ARRAY[a, b, c, a]));
  END IF;
  ux := ((ax * ax + ay * ay) * (by_ - cy) + (bx * bx + by_ * by_) * (cy - ay) +
         (cx * cx + cy * cy) * (ay - by_)) / d;
  uy := ((ax * ax + ay * ay) * (cx - bx) + (bx * bx + by_ * by_) * (ax - cx) +
         (cx * cx + cy * cy) * (bx - ax)) / d;
  RETURN vek_gis.st_buffer(vek_gis.st_makepoint(ux, uy),
                           sqrt((ax - ux) ^ 2 + (ay - uy) ^ 2), 16);
END $$;

-- The whole shape: points, line strings (arcs as circular strings), polygons with holes
-- (rectangles and circles expanded), and collections of them.
CREATE OR REPLACE FUNCTION vek_oci8.sdo_geom(g mdsys.sdo_geometry)
RETURNS vek_gis.geometry LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
  e numeric[] := (g).sdo_elem_info;
  o numeric[] := (g).sdo_ordinates;
  d int := GREATEST(COALESCE(((g).sdo_gtype / 1000)::int, 2), 2);
  n int := COALESCE(pg_catalog.cardinality(o), 0);
  parts vek_gis.geometry[] := '{}';
  rings vek_gis.geometry[];
  shell vek_gis.geometry;
  i int := 1;
  first int; last int; etype int; interp int; pts vek_gis.geometry[];
  ring vek_gis.geometry;
BEGIN
  IF g IS NULL THEN
    RETURN NULL;
  END IF;
  IF (g).sdo_point IS NOT NULL AND (g).sdo_point.x IS NOT NULL AND n = 0 THEN
    RETURN vek_gis.st_makepoint((g).sdo_point.x::float8, (g).sdo_point.y::float8);
  END IF;
  IF e IS NULL OR n = 0 THEN
    RETURN NULL;
  END IF;
  WHILE i + 2 <= pg_catalog.cardinality(e) LOOP
    first := e[i]::int;
    etype := e[i + 1]::int;
    interp := e[i + 2]::int;
    last := CASE WHEN i + 3 <= pg_catalog.cardinality(e) THEN e[i + 3]::int - 1 ELSE n END;
    IF etype IN (1005, 2005, 4, 5) THEN
      -- compound elements: their subelements follow; take the ordinates as one run
      i := i + 3 * (interp + 1);
      last := CASE WHEN i <= pg_catalog.cardinality(e) THEN e[i]::int - 1 ELSE n END;
      pts := vek_oci8.sdo_points(o, first, last, d);
      ring := vek_gis.st_makeline(pts);
      IF etype IN (1005, 2005, 5) THEN
        ring := vek_gis.st_makepolygon(vek_gis.st_addpoint(ring, pts[1]));
      END IF;
      parts := parts OPERATOR(pg_catalog.||) ring;
      CONTINUE;
    END IF;
    pts := vek_oci8.sdo_points(o, first, last, d);
    IF etype = 0 THEN
      NULL;  -- unknown elements carry nothing this shape shows
    ELSIF etype = 1 THEN
      parts := parts OPERATOR(pg_catalog.||) vek_gis.st_collect(pts);
    ELSIF etype = 2 AND interp = 2 THEN
      parts := parts OPERATOR(pg_catalog.||) vek_gis.st_geomfromtext(pg_catalog.replace(
          vek_gis.st_astext(vek_gis.st_makeline(pts)), 'LINESTRING', 'CIRCULARSTRING'));
    ELSIF etype = 2 THEN
      parts := parts OPERATOR(pg_catalog.||) vek_gis.st_makeline(pts);
    ELSIF etype IN (1003, 2003, 3) THEN
      IF interp = 3 THEN
        ring := vek_gis.st_exteriorring(vek_gis.st_makeenvelope(
            vek_gis.st_x(pts[1]), vek_gis.st_y(pts[1]), vek_gis.st_x(pts[2]), vek_gis.st_y(pts[2])));
      ELSIF interp = 4 THEN
        ring := vek_gis.st_exteriorring(vek_oci8.sdo_circle(pts[1], pts[2], pts[3]));
      ELSE
        ring := vek_gis.st_makeline(pts);
        IF NOT vek_gis.st_equals(vek_gis.st_startpoint(ring), vek_gis.st_endpoint(ring)) THEN
          ring := vek_gis.st_addpoint(ring, pts[1]);
        END IF;
        IF interp = 2 THEN
          ring := vek_gis.st_curvetoline(vek_gis.st_geomfromtext(pg_catalog.replace(
              vek_gis.st_astext(ring), 'LINESTRING', 'CIRCULARSTRING')));
        END IF;
      END IF;
      IF vek_gis.st_npoints(ring) < 4 THEN
        parts := parts OPERATOR(pg_catalog.||) ring;
      ELSIF etype = 2003 AND shell IS NOT NULL THEN
        rings := rings OPERATOR(pg_catalog.||) ring;
      ELSE
        IF shell IS NOT NULL THEN
          parts := parts OPERATOR(pg_catalog.||) vek_gis.st_makepolygon(shell, rings);
        END IF;
        shell := ring;
        rings := '{}';
      END IF;
    END IF;
    i := i + 3;
  END LOOP;
  IF shell IS NOT NULL THEN
    parts := parts OPERATOR(pg_catalog.||) vek_gis.st_makepolygon(shell, rings);
  END IF;
  IF pg_catalog.cardinality(parts) = 0 THEN
    RETURN NULL;
  ELSIF pg_catalog.cardinality(parts) = 1 THEN
    RETURN parts[1];
  END IF;
  RETURN vek_gis.st_collect(parts);
END $$;

-- The bounding box the spatial index keeps: of the ordinates (or the point), or of the shape
-- when it has arcs or circles, whose extent reaches beyond their control points.
CREATE OR REPLACE FUNCTION vek_oci8.sdo_box(g mdsys.sdo_geometry)
RETURNS vek_gis.geometry LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
  e numeric[] := (g).sdo_elem_info;
  o numeric[] := (g).sdo_ordinates;
  d int;
  n int := COALESCE(pg_catalog.cardinality(o), 0);
  x0 float8; y0 float8; x1 float8; y1 float8; x float8; y float8;
  k int := 1;
BEGIN
  IF g IS NULL THEN
    RETURN NULL;
  END IF;
  IF n = 0 THEN
    IF (g).sdo_point IS NULL OR (g).sdo_point.x IS NULL THEN
      RETURN NULL;
    END IF;
    RETURN vek_gis.st_makepoint((g).sdo_point.x::float8, (g).sdo_point.y::float8);
  END IF;
  IF e IS NULL THEN
    RETURN NULL;
  END IF;
  FOR k IN 1 .. pg_catalog.cardinality(e) / 3 LOOP
    IF (e[3 * k - 1] IN (2, 1003, 2003) AND e[3 * k] IN (2, 4))
       OR e[3 * k - 1] IN (1005, 2005) THEN
      RETURN vek_gis.st_envelope(vek_gis.st_force2d(vek_oci8.sdo_geom(g)));
    END IF;
  END LOOP;
  d := GREATEST(COALESCE(((g).sdo_gtype / 1000)::int, 2), 2);
  k := 1;
  WHILE k + 1 <= n LOOP
    x := o[k];
    y := o[k + 1];
    IF x0 IS NULL OR x < x0 THEN x0 := x; END IF;
    IF x1 IS NULL OR x > x1 THEN x1 := x; END IF;
    IF y0 IS NULL OR y < y0 THEN y0 := y; END IF;
    IF y1 IS NULL OR y > y1 THEN y1 := y; END IF;
    k := k + d;
  END LOOP;
  IF x0 IS NULL THEN
    RETURN NULL;
  END IF;
  RETURN vek_gis.st_makeenvelope(x0, y0, x1, y1);
END $$;

-- ---------------------------------------------------------------------------------------
-- Geometry metadata: one row per (owner, table, column); USER_SDO_GEOM_METADATA writes and
-- reads the caller's rows, ALL_SDO_GEOM_METADATA shows those of every table the caller may
-- select from.
CREATE TABLE IF NOT EXISTS mdsys.sdo_geom_metadata_table (
  sdo_owner varchar(32) NOT NULL DEFAULT vek_oci8.ora_name(current_user),
  sdo_table_name varchar(32) NOT NULL,
  sdo_column_name varchar(1024) NOT NULL,
  sdo_diminfo mdsys.sdo_dim_array,
  sdo_srid numeric,
  PRIMARY KEY (sdo_owner, sdo_table_name, sdo_column_name));

CREATE OR REPLACE VIEW vek_oci8.user_sdo_geom_metadata AS
  SELECT sdo_table_name AS table_name, sdo_column_name AS column_name,
         sdo_diminfo AS diminfo, sdo_srid AS srid
    FROM mdsys.sdo_geom_metadata_table
   WHERE sdo_owner = vek_oci8.ora_name(current_user)
  WITH CHECK OPTION;
GRANT SELECT, INSERT, UPDATE, DELETE ON vek_oci8.user_sdo_geom_metadata TO PUBLIC;

CREATE OR REPLACE VIEW vek_oci8.all_sdo_geom_metadata AS
  SELECT sdo_owner AS owner, sdo_table_name AS table_name, sdo_column_name AS column_name,
         sdo_diminfo AS diminfo, sdo_srid AS srid
    FROM mdsys.sdo_geom_metadata_table m
   WHERE m.sdo_owner = vek_oci8.ora_name(current_user)
      OR pg_catalog.has_table_privilege(mdsys.layer_table(m.sdo_owner || '.' || m.sdo_table_name),
                                        'SELECT');
GRANT SELECT ON vek_oci8.all_sdo_geom_metadata TO PUBLIC;

-- ---------------------------------------------------------------------------------------
-- Coordinate systems: the EPSG systems of the projection database, and Oracle's own number
-- for longitude / latitude on WGS 84.
CREATE OR REPLACE VIEW mdsys.cs_srs AS
  SELECT CAST(pg_catalog.substring(s.srtext, '^[A-Z_]+\["([^"]*)"') AS varchar(68)) AS cs_name,
         CAST(s.srid AS numeric) AS srid, CAST(s.auth_srid AS numeric) AS auth_srid,
         CAST('EPSG' AS varchar(256)) AS auth_name, CAST(s.srtext AS varchar(2046)) AS wktext,
         CAST(NULL AS mdsys.sdo_geometry) AS cs_bounds
    FROM vek_gis.spatial_ref_sys s
   WHERE s.auth_name = 'EPSG' AND s.srtext IS NOT NULL AND s.srtext <> ''
  UNION ALL
  SELECT CAST('Longitude / Latitude (WGS 84)' AS varchar(68)), 8307, NULL,
         CAST('Oracle' AS varchar(256)), CAST(s.srtext AS varchar(2046)), NULL
    FROM vek_gis.spatial_ref_sys s WHERE s.srid = 4326;
GRANT SELECT ON mdsys.cs_srs TO PUBLIC;

-- ---------------------------------------------------------------------------------------
-- The spatial index type. An index is a GiST index on the shape's box, marked by its comment
-- "MDSYS.SPATIAL_INDEX:<column>" with its PARAMETERS text on the following line (the
-- dictionary views read both).
CREATE OR REPLACE FUNCTION vek_oci8.sdo_index_of(p_table regclass, p_column name)
RETURNS regclass LANGUAGE sql STABLE AS $$
  SELECT CAST(i.indexrelid AS regclass) FROM pg_catalog.pg_index i
    JOIN pg_catalog.pg_description d ON d.objoid = i.indexrelid
         AND d.classoid = 'pg_catalog.pg_class'::regclass AND d.objsubid = 0
   WHERE i.indrelid = p_table
     AND pg_catalog.split_part(d.description, E'\n', 1) = 'MDSYS.SPATIAL_INDEX:' || p_column
   LIMIT 1
$$;

-- Whether a column has its metadata row (read for the index, whoever creates it).
CREATE OR REPLACE FUNCTION vek_oci8.sdo_has_metadata(p_owner text, p_table text, p_column text)
RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT EXISTS (SELECT 1 FROM mdsys.sdo_geom_metadata_table m
                  WHERE m.sdo_owner = p_owner AND m.sdo_table_name = p_table
                    AND m.sdo_column_name = p_column)
$$;

CREATE OR REPLACE FUNCTION vek_oci8.sdo_create_index(p_table text, p_index text, p_column text,
                                                     p_params text)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  r regclass := p_table::regclass;
  nsp name;
  rel name;
  col_type regtype;
BEGIN
  SELECT n.nspname, c.relname INTO nsp, rel FROM pg_catalog.pg_class c
    JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = r;
  SELECT a.atttypid::regtype INTO col_type FROM pg_catalog.pg_attribute a
   WHERE a.attrelid = r AND a.attname = p_column AND a.attnum > 0 AND NOT a.attisdropped;
  IF col_type IS NULL THEN
    RAISE EXCEPTION 'ORA-00904: "%": invalid identifier', vek_oci8.ora_name(p_column);
  END IF;
  IF vek_oci8.sdo_index_of(r, p_column) IS NOT NULL THEN
    RAISE EXCEPTION 'ORA-29879: cannot create multiple domain indexes on a column list using same indextype';
  END IF;
  IF col_type <> 'mdsys.sdo_geometry'::regtype THEN
    RAISE EXCEPTION E'ORA-29855: error occurred in the execution of ODCIINDEXCREATE routine\n'
                    'ORA-13249: column % is not of type SDO_GEOMETRY', vek_oci8.ora_name(p_column);
  END IF;
  IF NOT vek_oci8.sdo_has_metadata(vek_oci8.ora_name(nsp), vek_oci8.ora_name(rel),
                                    vek_oci8.ora_name(p_column)) THEN
    RAISE EXCEPTION E'ORA-29855: error occurred in the execution of ODCIINDEXCREATE routine\n'
                    'ORA-13203: failed to read USER_SDO_GEOM_METADATA view\n'
                    'ORA-13203: failed to read USER_SDO_GEOM_METADATA view';
  END IF;
  EXECUTE pg_catalog.format('CREATE INDEX %I ON %s USING gist (vek_oci8.sdo_box(%I))',
                            p_index, r, p_column);
  EXECUTE pg_catalog.format('COMMENT ON INDEX %I.%I IS %L', nsp, p_index,
                            'MDSYS.SPATIAL_INDEX:' || p_column || E'\n' || COALESCE(p_params, ''));
END $$;

-- ALTER INDEX ... REBUILD [PARAMETERS ('...')]: a spatial index keeps the new parameters.
CREATE OR REPLACE FUNCTION vek_oci8.sdo_rebuild_index(p_index text, p_params text)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  r regclass := pg_catalog.to_regclass(p_index);
  d text;
BEGIN
  IF r IS NULL OR NOT EXISTS (SELECT 1 FROM pg_catalog.pg_index WHERE indexrelid = r) THEN
    RAISE EXCEPTION 'ORA-01418: specified index does not exist';
  END IF;
  -- the server keeps the index up to date: a rebuild only takes the new parameters
  d := pg_catalog.obj_description(r, 'pg_class');
  IF p_params IS NOT NULL AND d LIKE 'MDSYS.SPATIAL\_INDEX:%' THEN
    EXECUTE pg_catalog.format('COMMENT ON INDEX %s IS %L', r,
                              pg_catalog.split_part(d, E'\n', 1) || E'\n' || p_params);
  END IF;
END $$;

-- The columns with a spatial index. The primary filter asks this view, once per execution,
-- for its column's index ("EXISTS (...) OR vek_oci8.sdo_no_index()"): planned with the
-- statement, so the lookup costs no routine call; only a column without index reaches the
-- routine, which raises ORA-13226.
CREATE OR REPLACE VIEW vek_oci8.sdo_indexed_columns AS
  SELECT i.indrelid AS table_oid,
         pg_catalog.substr(pg_catalog.split_part(d.description, E'\n', 1), 21) AS column_name
    FROM pg_catalog.pg_index i
    JOIN pg_catalog.pg_description d ON d.objoid = i.indexrelid
         AND d.classoid = 'pg_catalog.pg_class'::regclass AND d.objsubid = 0
   WHERE d.description LIKE 'MDSYS.SPATIAL\_INDEX:%';
GRANT SELECT ON vek_oci8.sdo_indexed_columns TO PUBLIC;

CREATE OR REPLACE FUNCTION vek_oci8.sdo_no_index() RETURNS boolean
LANGUAGE plpgsql STABLE AS $$
BEGIN
  RAISE EXCEPTION 'ORA-13226: interface not supported without a spatial index';
END $$;

DROP FUNCTION IF EXISTS vek_oci8.sdo_require_index(text, text);

-- ---------------------------------------------------------------------------------------
-- SDO_TUNE.EXTENT_OF: the rectangle around a column's shapes, NULL for no shape.
CREATE OR REPLACE FUNCTION mdsys.sdo_tune__extent_of(p_table text, p_column text)
RETURNS mdsys.sdo_geometry LANGUAGE plpgsql STABLE AS $$
DECLARE
  r regclass := mdsys.layer_table(p_table);
  b vek_gis.box2d;
BEGIN
  IF r IS NULL THEN
    RAISE EXCEPTION 'ORA-00942: table or view does not exist';
  END IF;
  EXECUTE pg_catalog.format('SELECT vek_gis.st_extent(vek_oci8.sdo_box(%I)) FROM %s',
                            mdsys.pg_part(p_column), r) INTO b;
  IF b IS NULL THEN
    RETURN NULL;
  END IF;
  RETURN mdsys.sdo_geometry(2003, NULL, NULL, mdsys.sdo_elem_info_array(1, 1003, 3),
                            mdsys.sdo_ordinate_array(vek_gis.st_xmin(b)::numeric,
                                                     vek_gis.st_ymin(b)::numeric,
                                                     vek_gis.st_xmax(b)::numeric,
                                                     vek_gis.st_ymax(b)::numeric));
END $$;
GRANT EXECUTE ON FUNCTION mdsys.sdo_tune__extent_of(text, text) TO PUBLIC;

-- ---------------------------------------------------------------------------------------
-- Fixed tiling of the relational layer tables <t>_SDOGEOM, <t>_SDODIM -> <t>_SDOINDEX.
-- A layer at level L divides the rectangle of its two <t>_SDODIM rows into 2^L x 2^L tiles;
-- tile (i, j) (i along X, j along Y, from the lower bounds) has the code of its quadtree
-- path: per level from the top, two bits (X bit, then Y bit), packed from the most
-- significant bit of the first byte, the last byte filled with zero bits. A feature gets
-- every tile (closed rectangle) its shape intersects.
-- Bit k of a tile column or row number (below 2^31) moved to bit 2k: its share of a code.
CREATE OR REPLACE FUNCTION mdsys.tile_spread(p bigint)
RETURNS bigint LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
  a bigint := p & 2147483647;
BEGIN
  a := (a | (a << 16)) & 281470681808895;      -- 0x0000FFFF0000FFFF
  a := (a | (a << 8)) & 71777214294589695;     -- 0x00FF00FF00FF00FF
  a := (a | (a << 4)) & 1085102592571150095;   -- 0x0F0F0F0F0F0F0F0F
  a := (a | (a << 2)) & 3689348814741910323;   -- 0x3333333333333333
  a := (a | (a << 1)) & 6148914691236517205;   -- 0x5555555555555555
  RETURN a;
END $$;

-- The code of tile (i, j): the spread bits of i and j interleaved, i's above j's.
CREATE OR REPLACE FUNCTION mdsys.tile_code(p_level int, p_i bigint, p_j bigint)
RETURNS bytea LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
  bytes int := (2 * p_level + 7) / 8;
BEGIN
  IF p_level IS NULL OR p_i IS NULL OR p_j IS NULL THEN
    RETURN NULL;
  END IF;
  RETURN pg_catalog.substr(pg_catalog.int8send(((mdsys.tile_spread(p_i) << 1) | mdsys.tile_spread(p_j))
                                               << (bytes * 8 - 2 * p_level)),
                           9 - bytes);
END $$;

-- The shape of feature p_gid of a <t>_SDOGEOM table: its rows by element and sequence,
-- SDO_X1, SDO_Y1, ... up to the first NULL; element type 1 points, 2 a line, 3 a polygon.
CREATE OR REPLACE FUNCTION mdsys.sdogeom_shape(p_geom regclass, p_gid numeric)
RETURNS vek_gis.geometry LANGUAGE plpgsql STABLE AS $$
DECLARE
  row_ record;
  parts vek_gis.geometry[] := '{}';
  pts vek_gis.geometry[] := '{}';
  cur_eseq numeric;
  cur_etype int;
  k int;
BEGIN
  FOR row_ IN EXECUTE pg_catalog.format(
      'SELECT sdo_eseq, sdo_etype, to_jsonb(t) AS j FROM %s t WHERE sdo_gid = $1 '
      'ORDER BY sdo_eseq, sdo_seq', p_geom) USING p_gid LOOP
    IF cur_eseq IS NOT NULL AND row_.sdo_eseq <> cur_eseq THEN
      parts := parts OPERATOR(pg_catalog.||) mdsys.element_shape(cur_etype, pts);
      pts := '{}';
    END IF;
    cur_eseq := row_.sdo_eseq;
    cur_etype := row_.sdo_etype;
    k := 1;
    WHILE row_.j ? ('sdo_x' || k) AND pg_catalog.jsonb_typeof(row_.j -> ('sdo_x' || k)) = 'number' LOOP
      pts := pts OPERATOR(pg_catalog.||) vek_gis.st_makepoint((row_.j ->> ('sdo_x' || k))::float8,
                                                              (row_.j ->> ('sdo_y' || k))::float8);
      k := k + 1;
    END LOOP;
  END LOOP;
  IF cur_eseq IS NOT NULL THEN
    parts := parts OPERATOR(pg_catalog.||) mdsys.element_shape(cur_etype, pts);
  END IF;
  parts := pg_catalog.array_remove(parts, NULL);
  IF pg_catalog.cardinality(parts) = 0 THEN
    RETURN NULL;
  END IF;
  RETURN vek_gis.st_collect(parts);
END $$;

CREATE OR REPLACE FUNCTION mdsys.element_shape(p_etype int, pts vek_gis.geometry[])
RETURNS vek_gis.geometry LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
  line vek_gis.geometry;
BEGIN
  IF pg_catalog.cardinality(pts) = 0 THEN
    RETURN NULL;
  ELSIF p_etype = 1 OR pg_catalog.cardinality(pts) = 1 THEN
    RETURN vek_gis.st_collect(pts);
  END IF;
  line := vek_gis.st_makeline(pts);
  IF p_etype = 3 AND pg_catalog.cardinality(pts) >= 3 THEN
    IF NOT vek_gis.st_equals(pts[1], pts[pg_catalog.cardinality(pts)]) THEN
      line := vek_gis.st_addpoint(line, pts[1]);
    END IF;
    IF vek_gis.st_npoints(line) >= 4 THEN
      RETURN vek_gis.st_makepolygon(line);
    END IF;
  END IF;
  RETURN line;
END $$;

-- The codes of the tiles at level p_level of the rectangle (x0, y0)-(x1, y1) that shape g
-- intersects: those of the level's tiles around the shape's bounding box (one tile wider on
-- each side, so that rounding never loses one) that the shape intersects, the same tiles a
-- walk down the quadtree finds. The shape is tested as one value, taken once; each column and
-- row of tiles is spread into its share of the codes once (OFFSET 0 keeps the planner from
-- moving the spreading up to every tile).
DROP FUNCTION IF EXISTS mdsys.tile_cover(vek_gis.geometry, int, float8, float8, float8, float8);
CREATE OR REPLACE FUNCTION mdsys.tile_codes(g vek_gis.geometry, p_level int, x0 float8,
                                            y0 float8, x1 float8, y1 float8)
RETURNS SETOF bytea LANGUAGE plpgsql STABLE AS $$
DECLARE
  tiles float8 := 2::float8 ^ p_level;
  bytes int := (2 * p_level + 7) / 8;
  shift int := bytes * 8 - 2 * p_level;
  i0 bigint; i1 bigint; j0 bigint; j1 bigint;
  gx0 float8; gy0 float8; gx1 float8; gy1 float8;
BEGIN
  IF g IS NULL OR vek_gis.st_isempty(g) THEN
    RETURN;
  END IF;
  gx0 := vek_gis.st_xmin(g);
  gy0 := vek_gis.st_ymin(g);
  gx1 := vek_gis.st_xmax(g);
  gy1 := vek_gis.st_ymax(g);
  i0 := GREATEST(0, pg_catalog.floor((gx0 - x0) * tiles / (x1 - x0)) - 1);
  i1 := LEAST(tiles - 1, pg_catalog.floor((gx1 - x0) * tiles / (x1 - x0)) + 1);
  j0 := GREATEST(0, pg_catalog.floor((gy0 - y0) * tiles / (y1 - y0)) - 1);
  j1 := LEAST(tiles - 1, pg_catalog.floor((gy1 - y0) * tiles / (y1 - y0)) + 1);
  IF vek_gis.st_geometrytype(g) IN ('ST_Polygon', 'ST_MultiPolygon') AND vek_gis.st_npoints(g) <= 16
     AND vek_gis.st_equals(g, vek_gis.st_envelope(g)) THEN
    -- An axis-parallel rectangle meets exactly the closed tiles whose ranges overlap its
    -- own: compared on the same corner values, without the shape, a column and a row at a
    -- time.
    RETURN QUERY
      SELECT pg_catalog.substr(pg_catalog.int8send(((a.s << 1) | b.s) << shift), 9 - bytes)
        FROM (SELECT mdsys.tile_spread(i) FROM pg_catalog.generate_series(i0, i1) AS c(i)
               WHERE x0 + (x1 - x0) * c.i / tiles <= gx1
                 AND x0 + (x1 - x0) * (c.i + 1) / tiles >= gx0 OFFSET 0) AS a(s),
             (SELECT mdsys.tile_spread(j) FROM pg_catalog.generate_series(j0, j1) AS r(j)
               WHERE y0 + (y1 - y0) * r.j / tiles <= gy1
                 AND y0 + (y1 - y0) * (r.j + 1) / tiles >= gy0 OFFSET 0) AS b(s);
    RETURN;
  END IF;
  RETURN QUERY
    SELECT pg_catalog.substr(pg_catalog.int8send(((a.s << 1) | b.s) << shift), 9 - bytes)
      FROM (SELECT i, mdsys.tile_spread(i) FROM pg_catalog.generate_series(i0, i1) AS c(i) OFFSET 0) AS a(i, s),
           (SELECT j, mdsys.tile_spread(j) FROM pg_catalog.generate_series(j0, j1) AS r(j) OFFSET 0) AS b(j, s)
     WHERE vek_gis.st_intersects(g, vek_gis.st_makeenvelope(
             x0 + (x1 - x0) * a.i / tiles, y0 + (y1 - y0) * b.j / tiles,
             x0 + (x1 - x0) * (a.i + 1) / tiles, y0 + (y1 - y0) * (b.j + 1) / tiles));
END $$;

-- Writes the tiles of the given features (all of the layer's when p_gid is NULL) at p_level:
-- their old tiles go, then the tiles of every feature are written by one statement.
CREATE OR REPLACE FUNCTION mdsys.tile_layer(p_layer text, p_gid numeric, p_level int)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  geom regclass := mdsys.layer_table(p_layer, '_SDOGEOM');
  dim regclass := mdsys.layer_table(p_layer, '_SDODIM');
  idx regclass := mdsys.layer_table(p_layer, '_SDOINDEX');
  x0 float8; y0 float8; x1 float8; y1 float8;
BEGIN
  IF geom IS NULL OR dim IS NULL OR idx IS NULL THEN
    RAISE EXCEPTION 'ORA-13193: failed to allocate space for geometry (layer % has no tables)', p_layer;
  END IF;
  IF p_level IS NULL OR p_level < 1 OR p_level > 31 THEN
    RAISE EXCEPTION 'ORA-13011: value is out of range';
  END IF;
  EXECUTE pg_catalog.format('SELECT max(sdo_lb) FILTER (WHERE sdo_dimnum = 1), '
                            'max(sdo_lb) FILTER (WHERE sdo_dimnum = 2), '
                            'max(sdo_ub) FILTER (WHERE sdo_dimnum = 1), '
                            'max(sdo_ub) FILTER (WHERE sdo_dimnum = 2) FROM %s', dim)
    INTO x0, y0, x1, y1;
  IF x0 IS NULL OR y0 IS NULL OR x1 IS NULL OR y1 IS NULL OR x1 <= x0 OR y1 <= y0 THEN
    RAISE EXCEPTION 'ORA-13000: dimension number is out of range';
  END IF;
  -- One statement (planned once per call) takes the old tiles and writes the new ones: the
  -- delete sees the table as it was before the statement, so the new rows stay.
  IF p_gid IS NULL THEN
    EXECUTE pg_catalog.format(
        'WITH gone AS (DELETE FROM %s WHERE sdo_gid IN (SELECT sdo_gid FROM %s)) '
        'INSERT INTO %s (sdo_gid, sdo_code) SELECT g.sdo_gid, c.code '
        'FROM (SELECT DISTINCT sdo_gid FROM %s) g, '
        'LATERAL mdsys.tile_codes(mdsys.sdogeom_shape(%L, g.sdo_gid), $1, $2, $3, $4, $5) c(code)',
        idx, geom, idx, geom, geom::text) USING p_level, x0, y0, x1, y1;
  ELSE
    -- a feature without rows keeps no tiles
    EXECUTE pg_catalog.format(
        'WITH gone AS (DELETE FROM %s WHERE sdo_gid = $1) '
        'INSERT INTO %s (sdo_gid, sdo_code) SELECT $1, c.code '
        'FROM mdsys.tile_codes(mdsys.sdogeom_shape(%L, $1), $2, $3, $4, $5, $6) c(code)',
        idx, idx, geom::text) USING p_gid, p_level, x0, y0, x1, y1;
  END IF;
END $$;

-- SDO_ADMIN.POPULATE_INDEX_FIXED(layer, level, replace, ...): tiles every feature of the
-- layer (replace TRUE first empties the index table).
CREATE OR REPLACE PROCEDURE mdsys.sdo_admin__populate_index_fixed(
    layer text, tile_level numeric, replace boolean DEFAULT true, sync boolean DEFAULT false,
    status boolean DEFAULT false)
LANGUAGE plpgsql AS $$
DECLARE
  idx regclass := mdsys.layer_table(layer, '_SDOINDEX');
BEGIN
  IF replace AND idx IS NOT NULL THEN
    EXECUTE pg_catalog.format('DELETE FROM %s', idx);
  END IF;
  PERFORM mdsys.tile_layer(layer, NULL, tile_level::int);
END $$;

-- SDO_ADMIN.UPDATE_INDEX_FIXED(layer, gid, tile_level, ...): tiles one feature again.
CREATE OR REPLACE PROCEDURE mdsys.sdo_admin__update_index_fixed(
    layer text, gid numeric, tile_size numeric, replace boolean DEFAULT false,
    sync boolean DEFAULT false, status boolean DEFAULT false)
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM mdsys.tile_layer(layer, gid, tile_size::int);
END $$;

-- SDO_WINDOW.CLEAN_WINDOW(window): drops a query window's four tables (those that exist).
CREATE OR REPLACE PROCEDURE mdsys.sdo_window__clean_window(layer text)
LANGUAGE plpgsql AS $$
DECLARE
  s text;
  r regclass;
BEGIN
  FOREACH s IN ARRAY ARRAY['_SDOLAYER', '_SDODIM', '_SDOINDEX', '_SDOGEOM'] LOOP
    r := mdsys.layer_table(layer, s);
    IF r IS NOT NULL THEN
      EXECUTE pg_catalog.format('DROP TABLE %s', r);
    END IF;
  END LOOP;
END $$;

GRANT EXECUTE ON PROCEDURE mdsys.sdo_admin__populate_index_fixed(text, numeric, boolean, boolean, boolean) TO PUBLIC;
GRANT EXECUTE ON PROCEDURE mdsys.sdo_admin__update_index_fixed(text, numeric, numeric, boolean, boolean, boolean) TO PUBLIC;
GRANT EXECUTE ON PROCEDURE mdsys.sdo_window__clean_window(text) TO PUBLIC;
