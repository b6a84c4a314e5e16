-- Oracle object types the stand-in carries (MDSYS.SDO_GEOMETRY and its parts) with their
-- constructors, and the server side of LOB writes. Applied as superuser; safe to apply again.
CREATE SCHEMA IF NOT EXISTS mdsys;
GRANT USAGE ON SCHEMA mdsys TO PUBLIC;

-- Objects are composite types, VARRAYs domains over arrays; the client library lays them out
-- as the program's structs in the order of their attributes.
DO $$
BEGIN
  IF to_regtype('mdsys.sdo_point_type') IS NULL THEN
    CREATE TYPE mdsys.sdo_point_type AS (x numeric, y numeric, z numeric);
  END IF;
  IF to_regtype('mdsys.sdo_elem_info_array') IS NULL THEN
    CREATE DOMAIN mdsys.sdo_elem_info_array AS numeric[];
  END IF;
  IF to_regtype('mdsys.sdo_ordinate_array') IS NULL THEN
    CREATE DOMAIN mdsys.sdo_ordinate_array AS numeric[];
  END IF;
  IF to_regtype('mdsys.sdo_geometry') IS NULL THEN
    CREATE TYPE mdsys.sdo_geometry AS (
      sdo_gtype numeric,
      sdo_srid numeric,
      sdo_point mdsys.sdo_point_type,
      sdo_elem_info mdsys.sdo_elem_info_array,
      sdo_ordinates mdsys.sdo_ordinate_array);
  END IF;
  IF to_regtype('mdsys.sdo_dim_element') IS NULL THEN
    CREATE TYPE mdsys.sdo_dim_element AS (
      sdo_dimname varchar(64),
      sdo_lb numeric,
      sdo_ub numeric,
      sdo_tolerance numeric);
  END IF;
  IF to_regtype('mdsys.sdo_dim_array') IS NULL THEN
    CREATE DOMAIN mdsys.sdo_dim_array AS mdsys.sdo_dim_element[];
  END IF;
END $$;

-- Constructors, called as Oracle calls them: MDSYS.SDO_GEOMETRY(2001, NULL, ...).
CREATE OR REPLACE FUNCTION mdsys.sdo_point_type(x numeric, y numeric, z numeric)
RETURNS mdsys.sdo_point_type LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT ROW(x, y, z)::mdsys.sdo_point_type
$$;

DO $$
DECLARE
  t text;
BEGIN
  FOREACH t IN ARRAY ARRAY['sdo_elem_info_array', 'sdo_ordinate_array'] LOOP
    EXECUTE format('CREATE OR REPLACE FUNCTION mdsys.%1$I(VARIADIC v numeric[]) '
                   'RETURNS mdsys.%1$I LANGUAGE sql IMMUTABLE PARALLEL SAFE AS '
                   '$f$ SELECT v::mdsys.%1$I $f$', t);
    EXECUTE format('CREATE OR REPLACE FUNCTION mdsys.%1$I() '
                   'RETURNS mdsys.%1$I LANGUAGE sql IMMUTABLE PARALLEL SAFE AS '
                   '$f$ SELECT ''{}''::mdsys.%1$I $f$', t);
  END LOOP;
END $$;

CREATE OR REPLACE FUNCTION mdsys.sdo_geometry(sdo_gtype numeric, sdo_srid numeric,
                                              sdo_point mdsys.sdo_point_type,
                                              sdo_elem_info mdsys.sdo_elem_info_array,
                                              sdo_ordinates mdsys.sdo_ordinate_array)
RETURNS mdsys.sdo_geometry LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT ROW(sdo_gtype, sdo_srid, sdo_point, sdo_elem_info, sdo_ordinates)::mdsys.sdo_geometry
$$;

CREATE OR REPLACE FUNCTION mdsys.sdo_dim_element(sdo_dimname varchar, sdo_lb numeric,
                                                 sdo_ub numeric, sdo_tolerance numeric)
RETURNS mdsys.sdo_dim_element LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT ROW(sdo_dimname, sdo_lb, sdo_ub, sdo_tolerance)::mdsys.sdo_dim_element
$$;

CREATE OR REPLACE FUNCTION mdsys.sdo_dim_array(VARIADIC v mdsys.sdo_dim_element[])
RETURNS mdsys.sdo_dim_array LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT v::mdsys.sdo_dim_array
$$;

-- Whether a transaction id stamped on a row belongs to a transaction still running. For the
-- xmin of a row this session can see, that is its own open transaction (or a subtransaction).
CREATE OR REPLACE FUNCTION vek_oci8.xid_in_progress(p xid) RETURNS boolean
LANGUAGE plpgsql VOLATILE AS $$
DECLARE
  cur bigint := pg_catalog.pg_current_xact_id()::text::bigint;
  d bigint := p::text::bigint - (cur & 4294967295);
BEGIN
  IF p::text::bigint < 3 THEN
    RETURN false;  -- invalid, bootstrap or frozen
  END IF;
  -- the full id is the one nearest to our own (subtransactions come after it)
  IF d > 2147483647 THEN
    d := d - 4294967296;
  ELSIF d < -2147483648 THEN
    d := d + 4294967296;
  END IF;
  IF cur + d < 3 THEN
    RETURN false;
  END IF;
  RETURN pg_catalog.pg_xact_status((cur + d)::text::xid8) = 'in progress';
EXCEPTION WHEN OTHERS THEN
  RETURN false;  -- a multixact or a truncated id: not a transaction of ours
END $$;

-- Bytes (or characters, for a CLOB) at an offset from 1; a gap past the end is filled with
-- zero bytes (spaces).
CREATE OR REPLACE FUNCTION vek_oci8.lob_put(v bytea, d bytea, off bigint) RETURNS bytea
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE
    WHEN pg_catalog.length(d) = 0 THEN coalesce(v, '\x'::bytea)
    WHEN off - 1 > pg_catalog.length(coalesce(v, '\x'::bytea))
      THEN coalesce(v, '\x'::bytea)
           OPERATOR(pg_catalog.||) pg_catalog.decode(pg_catalog.repeat('00',
               (off - 1 - pg_catalog.length(coalesce(v, '\x'::bytea)))::int), 'hex')
           OPERATOR(pg_catalog.||) d
    ELSE overlay(coalesce(v, '\x'::bytea) PLACING d FROM off::int) END
$$;
CREATE OR REPLACE FUNCTION vek_oci8.lob_put(v text, d text, off bigint) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE
    WHEN pg_catalog.length(d) = 0 THEN coalesce(v, '')
    WHEN off - 1 > pg_catalog.length(coalesce(v, ''))
      THEN pg_catalog.rpad(coalesce(v, ''), (off - 1)::int) OPERATOR(pg_catalog.||) d
    ELSE overlay(coalesce(v, '') PLACING d FROM off::int) END
$$;

-- A LOB write through a locator: column p_column of the row p_rowid of table p_table gets
-- p_data at p_offset. The row must be locked by the session's transaction (ORA-22920 else);
-- a row another transaction holds gives ORA-00054 rather than a wait. Runs with the caller's
-- rights. Returns the new length.
CREATE OR REPLACE FUNCTION vek_oci8.lob_write(p_table oid, p_column int2, p_rowid text,
                                              p_offset bigint, p_data bytea)
RETURNS bigint LANGUAGE plpgsql VOLATILE AS $$
DECLARE
  col name;
  col_type regtype;
  row_xmin xid;
  row_xmax xid;
  mine boolean;
  n bigint;
BEGIN
  SELECT a.attname, a.atttypid::regtype INTO col, col_type FROM pg_catalog.pg_attribute a
   WHERE a.attrelid = p_table AND a.attnum = p_column AND NOT a.attisdropped;
  IF col IS NULL THEN
    RAISE EXCEPTION 'ORA-22920: row containing the LOB value is not locked' USING ERRCODE = 'P0001';
  END IF;
  EXECUTE format('SELECT xmin, xmax FROM %s WHERE rowid = $1', p_table::regclass)
    INTO row_xmin, row_xmax USING p_rowid;
  IF row_xmin IS NULL THEN
    RAISE EXCEPTION 'ORA-22920: row containing the LOB value is not locked' USING ERRCODE = 'P0001';
  END IF;
  mine := vek_oci8.xid_in_progress(row_xmin);
  IF NOT mine AND row_xmax::text <> '0' AND vek_oci8.xid_in_progress(row_xmax) THEN
    -- locked or changed by a live transaction: ours only if we can take it without waiting
    EXECUTE format('SELECT 1 FROM %s WHERE rowid = $1 FOR UPDATE NOWAIT', p_table::regclass)
      USING p_rowid;
    mine := true;
  END IF;
  IF NOT mine THEN
    RAISE EXCEPTION 'ORA-22920: row containing the LOB value is not locked' USING ERRCODE = 'P0001';
  END IF;
  IF col_type = 'vek_oci8.clob'::regtype OR col_type = 'text'::regtype THEN
    EXECUTE format('UPDATE %s SET %I = vek_oci8.lob_put(%I::text, $2, $3) WHERE rowid = $1 '
                   'RETURNING pg_catalog.length(%I)', p_table::regclass, col, col, col)
      INTO n USING p_rowid, pg_catalog.convert_from(p_data, pg_catalog.pg_client_encoding()),
                   p_offset;
  ELSE
    EXECUTE format('UPDATE %s SET %I = vek_oci8.lob_put(%I::bytea, $2, $3) WHERE rowid = $1 '
                   'RETURNING pg_catalog.length(%I)', p_table::regclass, col, col, col)
      INTO n USING p_rowid, p_data, p_offset;
  END IF;
  RETURN n;
END $$;
GRANT EXECUTE ON FUNCTION vek_oci8.lob_write(oid, int2, text, bigint, bytea) TO PUBLIC;
