-- The database stand-in's own schema: the types Oracle columns are made of, the hidden rowid,
-- and the helpers the SQL translator calls. Applied as superuser; safe to apply again.
CREATE SCHEMA IF NOT EXISTS vek_oci8;
GRANT USAGE ON SCHEMA vek_oci8 TO PUBLIC;

DO $$
DECLARE
  n int;
BEGIN
  FOR n IN 1..126 LOOP
    IF to_regtype('vek_oci8.float_' || n) IS NULL THEN
      EXECUTE format('CREATE DOMAIN vek_oci8.float_%s AS double precision', n);
    END IF;
  END LOOP;
  IF to_regtype('vek_oci8.long') IS NULL THEN CREATE DOMAIN vek_oci8.long AS text; END IF;
  IF to_regtype('vek_oci8.long_raw') IS NULL THEN CREATE DOMAIN vek_oci8.long_raw AS bytea; END IF;
  IF to_regtype('vek_oci8.raw') IS NULL THEN CREATE DOMAIN vek_oci8.raw AS bytea; END IF;
  IF to_regtype('vek_oci8.blob') IS NULL THEN CREATE DOMAIN vek_oci8.blob AS bytea; END IF;
  IF to_regtype('vek_oci8.clob') IS NULL THEN CREATE DOMAIN vek_oci8.clob AS text; END IF;
  IF to_regtype('vek_oci8.ora_rowid') IS NULL THEN
    CREATE DOMAIN vek_oci8.ora_rowid AS varchar(18);
  END IF;
END $$;

-- Row ids: 18 characters, increasing in the order rows are made, never changed by UPDATE.
CREATE SEQUENCE IF NOT EXISTS vek_oci8.rowid_seq CACHE 20;
GRANT USAGE ON SEQUENCE vek_oci8.rowid_seq TO PUBLIC;

CREATE OR REPLACE FUNCTION vek_oci8.new_rowid() RETURNS vek_oci8.ora_rowid
LANGUAGE sql VOLATILE PARALLEL SAFE AS $$
  SELECT CAST('AAAA' OPERATOR(pg_catalog.||)
              pg_catalog.lpad(pg_catalog.upper(pg_catalog.to_hex(
                  pg_catalog.nextval('vek_oci8.rowid_seq'))), 14, '0')
              AS vek_oci8.ora_rowid)
$$;

-- Oracle's spelling of a name: all-lower names read back upper-case.
CREATE OR REPLACE FUNCTION vek_oci8.ora_name(n text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN n = lower(n) THEN upper(n) ELSE n END
$$;

-- The index behind lookups by rowid of a table the stand-in created.
CREATE OR REPLACE FUNCTION vek_oci8.add_rowid(p_table text) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  r regclass := p_table::regclass;
BEGIN
  -- named by the table's oid, so a renamed table and a new one of the old name never clash
  EXECUTE format('CREATE INDEX %I ON %s (rowid)', 'vek_rowid_' || r::oid, r);
END $$;

-- Visible columns of a table (quoted as SQL needs them) and whether it has the hidden rowid.
CREATE OR REPLACE FUNCTION vek_oci8.table_columns(p_name text, OUT key text, OUT columns text[],
                                                  OUT hidden boolean)
LANGUAGE plpgsql STABLE AS $$
DECLARE
  r regclass;
BEGIN
  BEGIN
    r := to_regclass(p_name);
  EXCEPTION WHEN OTHERS THEN
    r := NULL;
  END;
  IF r IS NULL THEN
    RETURN;
  END IF;
  SELECT n.nspname || '.' || c.relname INTO key
    FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = r;
  SELECT array_agg(quote_ident(attname::text) ORDER BY attnum) FILTER (WHERE attname <> 'rowid'),
         coalesce(bool_or(attname = 'rowid'), false)
    INTO columns, hidden
    FROM pg_attribute WHERE attrelid = r AND attnum > 0 AND NOT attisdropped;
END $$;

-- A second index on the same column list is refused, as Oracle refuses it. A name already
-- taken in the table's schema is left to the CREATE INDEX, which reports it first (955).
DROP FUNCTION IF EXISTS vek_oci8.check_index_columns(text, text[]);
CREATE OR REPLACE FUNCTION vek_oci8.check_index_columns(p_table text, p_index text,
                                                        p_columns text[])
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  r regclass := to_regclass(p_table);
  wanted text[];
BEGIN
  IF r IS NULL THEN
    RETURN;  -- the CREATE INDEX reports the missing table
  END IF;
  IF EXISTS (
      SELECT 1 FROM pg_class c
       WHERE c.relnamespace = (SELECT relnamespace FROM pg_class WHERE oid = r)
         AND c.relname = CASE WHEN p_index LIKE '"%"' THEN substr(p_index, 2, length(p_index) - 2)
                              ELSE lower(p_index) END) THEN
    RETURN;
  END IF;
  SELECT array_agg(CASE WHEN c LIKE '"%"' THEN substr(c, 2, length(c) - 2) ELSE lower(c) END
                   ORDER BY o)
    INTO wanted FROM unnest(p_columns) WITH ORDINALITY AS u(c, o);
  IF EXISTS (
      SELECT 1 FROM pg_index i
       WHERE i.indrelid = r
         AND i.indexprs IS NULL
         AND (SELECT array_agg(a.attname::text ORDER BY k.o)
                FROM unnest(i.indkey::int2[]) WITH ORDINALITY AS k(att, o)
                JOIN pg_attribute a ON a.attrelid = r AND a.attnum = k.att) = wanted) THEN
    RAISE EXCEPTION 'ORA-01408: such column list already indexed' USING ERRCODE = 'P0001';
  END IF;
END $$;

CREATE OR REPLACE FUNCTION vek_oci8.check_index(p_index text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  IF to_regclass(p_index) IS NULL THEN
    RAISE EXCEPTION 'ORA-01418: specified index does not exist' USING ERRCODE = 'P0001';
  END IF;
END $$;

CREATE OR REPLACE FUNCTION vek_oci8.drop_primary_key(p_table text, p_cascade boolean)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  r regclass := to_regclass(p_table);
  pk name;
BEGIN
  IF r IS NULL THEN
    RAISE EXCEPTION 'ORA-00942: table or view does not exist' USING ERRCODE = 'P0001';
  END IF;
  SELECT conname INTO pk FROM pg_constraint WHERE conrelid = r AND contype = 'p';
  IF pk IS NULL THEN
    -- a disabled key is still the table's key: its kept definition goes, and with CASCADE
    -- the disabled foreign keys that name it
    pk := vek_oci8.kept_primary_key(r);
    IF pk IS NULL THEN
      RAISE EXCEPTION 'ORA-02441: Cannot drop nonexistent primary key' USING ERRCODE = 'P0001';
    END IF;
    IF EXISTS (SELECT 1 FROM vek_oci8.kept_references(r, r::text)) THEN
      IF NOT p_cascade THEN
        RAISE EXCEPTION 'ORA-02273: this unique/primary key is referenced by some foreign keys'
          USING ERRCODE = 'P0001';
      END IF;
      PERFORM vek_oci8.take_constraint(k.conrelid, k.conname, true)
         FROM vek_oci8.kept_references(r, r::text) k;
    END IF;
    PERFORM vek_oci8.take_constraint(r, pk, true);
    RETURN;
  END IF;
  EXECUTE format('ALTER TABLE %s DROP CONSTRAINT %I%s', r, pk,
                 CASE WHEN p_cascade THEN ' CASCADE' ELSE '' END);
END $$;

-- Disabled constraints: PostgreSQL cannot switch a constraint off, so DISABLE keeps its
-- definition and drops it, and ENABLE adds it again. The kept rows belong to a role without
-- superuser rights, and the functions that reach them (running with that role's rights) serve
-- only a session whose login role may act as the table's owner.
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vek_oci8_keeper') THEN
    CREATE ROLE vek_oci8_keeper NOLOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOINHERIT;
  END IF;
END $$;

CREATE TABLE IF NOT EXISTS vek_oci8.disabled_constraint (
  conrelid oid NOT NULL,
  conname name NOT NULL,
  definition text NOT NULL,
  contype "char" NOT NULL,
  PRIMARY KEY (conrelid, conname)
);
REVOKE ALL ON vek_oci8.disabled_constraint FROM PUBLIC;
ALTER TABLE vek_oci8.disabled_constraint OWNER TO vek_oci8_keeper;

-- Refuses a relation that does not exist or whose owner the session's login role cannot act
-- as. Inside a definer function current_user is the definer: the caller is session_user.
-- These functions name every catalog table with its schema and search pg_temp last: a
-- temporary table of the caller's must never stand in for a catalog table here.
CREATE OR REPLACE FUNCTION vek_oci8.check_constraint_caller(p_rel oid) RETURNS void
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  owner oid := (SELECT c.relowner FROM pg_catalog.pg_class c WHERE c.oid = p_rel);
BEGIN
  IF owner IS NULL THEN
    RAISE EXCEPTION 'ORA-00942: table or view does not exist' USING ERRCODE = 'P0001';
  END IF;
  IF NOT pg_catalog.pg_has_role(session_user, owner, 'USAGE') THEN
    RAISE EXCEPTION 'ORA-01031: insufficient privileges' USING ERRCODE = 'P0001';
  END IF;
END $$;

CREATE OR REPLACE FUNCTION vek_oci8.keep_constraint(p_rel oid, p_name name, p_def text,
                                                    p_type "char")
RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM vek_oci8.check_constraint_caller(p_rel);
  INSERT INTO vek_oci8.disabled_constraint VALUES (p_rel, p_name, p_def, p_type)
    ON CONFLICT (conrelid, conname) DO UPDATE SET definition = excluded.definition;
END $$;

CREATE OR REPLACE FUNCTION vek_oci8.take_constraint(p_rel oid, p_name name, p_remove boolean,
                                                    OUT definition text, OUT contype "char")
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM vek_oci8.check_constraint_caller(p_rel);
  SELECT d.definition, d.contype INTO definition, contype FROM vek_oci8.disabled_constraint d
   WHERE d.conrelid = p_rel AND d.conname = p_name;
  IF p_remove THEN
    DELETE FROM vek_oci8.disabled_constraint d WHERE d.conrelid = p_rel AND d.conname = p_name;
  END IF;
END $$;

CREATE OR REPLACE FUNCTION vek_oci8.kept_primary_key(r regclass) RETURNS text
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM vek_oci8.check_constraint_caller(r);
  RETURN (SELECT d.conname FROM vek_oci8.disabled_constraint d
           WHERE d.conrelid = r AND d.contype = 'p' LIMIT 1);
END $$;

-- The disabled foreign keys of tables the caller may act as owner of whose kept definition
-- references table r, spelled as the caller's search path spells it (as it was kept).
CREATE OR REPLACE FUNCTION vek_oci8.kept_references(r regclass, spelled text)
RETURNS TABLE (conrelid oid, conname name)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM vek_oci8.check_constraint_caller(r);
  RETURN QUERY SELECT d.conrelid, d.conname FROM vek_oci8.disabled_constraint d
   JOIN pg_catalog.pg_class c ON c.oid = d.conrelid
   WHERE d.contype = 'f' AND pg_catalog.pg_has_role(session_user, c.relowner, 'USAGE')
     AND position(' REFERENCES ' || spelled || '(' IN d.definition) > 0;
END $$;

ALTER FUNCTION vek_oci8.keep_constraint(oid, name, text, "char") OWNER TO vek_oci8_keeper;
ALTER FUNCTION vek_oci8.kept_references(regclass, text) OWNER TO vek_oci8_keeper;
ALTER FUNCTION vek_oci8.take_constraint(oid, name, boolean) OWNER TO vek_oci8_keeper;
ALTER FUNCTION vek_oci8.kept_primary_key(regclass) OWNER TO vek_oci8_keeper;

-- Check conditions and column defaults as written (kind 'c': constraint name, 'd': column
-- name), beside the server's text of them when they were kept: the dictionary views show the
-- written text while the server's is still the same (a rename of a column it names changes it).
CREATE TABLE IF NOT EXISTS vek_oci8.written_text (
  relid oid NOT NULL,
  kind "char" NOT NULL,
  name name NOT NULL,
  deparsed text NOT NULL,
  written text NOT NULL,
  PRIMARY KEY (relid, kind, name)
);
REVOKE ALL ON vek_oci8.written_text FROM PUBLIC;
ALTER TABLE vek_oci8.written_text OWNER TO vek_oci8_keeper;

-- Keeps the written texts of one CREATE or ALTER TABLE. A check without a name (p_names
-- element '') is the statement's check of the same place among the table's newest checks,
-- which the server makes in the order they are written. p_rel is resolved by the caller (its
-- search path finds the table). Gives NULL.
DROP FUNCTION IF EXISTS vek_oci8.keep_written(text, text[], text[], text[]);
CREATE OR REPLACE FUNCTION vek_oci8.keep_written(p_rel regclass, p_kinds text[], p_names text[],
                                                 p_texts text[])
RETURNS text LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  r oid := p_rel;
  checks text[];
  newest name[];
  k int;
  c int := 0;
  n name;
  d text;
BEGIN
  IF r IS NULL THEN
    RETURN NULL;
  END IF;
  PERFORM vek_oci8.check_constraint_caller(r);
  SELECT array_agg(x ORDER BY o) INTO checks FROM unnest(p_kinds) WITH ORDINALITY AS u(x, o) WHERE x = 'c';
  SELECT array_agg(conname ORDER BY oid) INTO newest
    FROM (SELECT conname, oid FROM pg_catalog.pg_constraint WHERE conrelid = r AND contype = 'c'
           ORDER BY oid DESC LIMIT coalesce(array_length(checks, 1), 0)) x;
  FOR k IN 1 .. coalesce(array_length(p_kinds, 1), 0) LOOP
    n := NULL;
    d := NULL;
    IF p_kinds[k] = 'd' THEN
      n := p_names[k];
      SELECT pg_get_expr(ad.adbin, ad.adrelid) INTO d
        FROM pg_catalog.pg_attrdef ad JOIN pg_catalog.pg_attribute a ON a.attrelid = ad.adrelid AND a.attnum = ad.adnum
       WHERE ad.adrelid = r AND a.attname = n;
    ELSE
      c := c + 1;
      IF p_names[k] <> '' THEN
        n := p_names[k];
      ELSIF newest IS NOT NULL AND array_length(newest, 1) = array_length(checks, 1) THEN
        n := newest[c];
      END IF;
      SELECT pg_get_expr(pc.conbin, pc.conrelid) INTO d
        FROM pg_catalog.pg_constraint pc WHERE pc.conrelid = r AND pc.contype = 'c' AND pc.conname = n;
    END IF;
    IF d IS NOT NULL THEN
      INSERT INTO vek_oci8.written_text VALUES (r, p_kinds[k]::"char", n, d, p_texts[k])
        ON CONFLICT (relid, kind, name) DO UPDATE SET deparsed = excluded.deparsed, written = excluded.written;
    END IF;
  END LOOP;
  RETURN NULL;
END $$;
ALTER FUNCTION vek_oci8.keep_written(regclass, text[], text[], text[]) OWNER TO vek_oci8_keeper;

-- DISABLE (p_name NULL: the primary key; p_cascade: the foreign keys that depend on it first).
DROP FUNCTION IF EXISTS vek_oci8.disable_constraint(text, text, text);
CREATE OR REPLACE FUNCTION vek_oci8.disable_constraint(p_table text, p_name text,
                                                       p_cascade boolean)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  r regclass := to_regclass(p_table);
  def text;
  typ "char";
  name text := p_name;
  dep record;
BEGIN
  IF r IS NULL THEN
    RAISE EXCEPTION 'ORA-00942: table or view does not exist' USING ERRCODE = 'P0001';
  END IF;
  IF name IS NULL THEN
    SELECT conname INTO name FROM pg_constraint WHERE conrelid = r AND contype = 'p';
    IF name IS NULL THEN
      IF vek_oci8.kept_primary_key(r) IS NOT NULL THEN
        RETURN;  -- disabled already
      END IF;
      RAISE EXCEPTION 'ORA-02432: cannot disable primary key - primary key not defined for table'
        USING ERRCODE = 'P0001';
    END IF;
  END IF;
  SELECT pg_get_constraintdef(oid), c.contype INTO def, typ FROM pg_constraint c
   WHERE conrelid = r AND conname = name;
  IF def IS NULL THEN
    IF (SELECT t.definition FROM vek_oci8.take_constraint(r, name, false) t) IS NOT NULL THEN
      RETURN;  -- already disabled
    END IF;
    RAISE EXCEPTION 'ORA-02431: cannot disable constraint (%) - no such constraint',
      upper(name) USING ERRCODE = 'P0001';
  END IF;
  IF p_cascade AND typ IN ('p', 'u') THEN
    FOR dep IN SELECT c.conrelid, c.conname, pg_get_constraintdef(c.oid) AS d
                 FROM pg_constraint c
                WHERE c.contype = 'f' AND c.confrelid = r LOOP
      PERFORM vek_oci8.keep_constraint(dep.conrelid, dep.conname, dep.d, 'f');
      EXECUTE format('ALTER TABLE %s DROP CONSTRAINT %I', dep.conrelid::regclass, dep.conname);
    END LOOP;
  END IF;
  PERFORM vek_oci8.keep_constraint(r, name, def, typ);
  EXECUTE format('ALTER TABLE %s DROP CONSTRAINT %I', r, name);
END $$;

-- Refuses a constraint definition that is more than one constraint: the text goes behind
-- "ALTER TABLE t ADD CONSTRAINT n", where a separator outside literals, quoted names and
-- comments would start a statement of its own and a comma outside parentheses another action
-- of the ALTER TABLE. A literal, name, comment or parenthesis left open is refused as well.
CREATE OR REPLACE FUNCTION vek_oci8.check_one_constraint(p_def text) RETURNS void
LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  n int := coalesce(length(p_def), 0);
  i int := 1;
  depth int := 0;
  ch text;
  nx text;
  prev text := ' ';
  tag text;
  k int;
  bad boolean := p_def IS NULL;
BEGIN
  WHILE i <= n AND NOT bad LOOP
    ch := substr(p_def, i, 1);
    nx := substr(p_def, i + 1, 1);
    IF ch = '''' THEN
      -- a literal; after E (not part of a longer word) a backslash escapes the next character
      k := i + 1;
      LOOP
        IF k > n THEN bad := true; EXIT; END IF;
        IF substr(p_def, k, 1) = '\' AND upper(prev) = 'E'
           AND (i < 3 OR substr(p_def, i - 2, 1) !~ '[[:alnum:]_$]') THEN
          k := k + 2;
        ELSIF substr(p_def, k, 1) = '''' THEN
          IF substr(p_def, k + 1, 1) = '''' THEN k := k + 2; ELSE EXIT; END IF;
        ELSE
          k := k + 1;
        END IF;
      END LOOP;
      i := k + 1;
    ELSIF ch = '"' THEN
      k := strpos(substr(p_def, i + 1), '"');
      IF k = 0 THEN bad := true; ELSE i := i + k + 1; END IF;
      -- a doubled quote inside a name reads as two names here, which changes nothing
    ELSIF ch = '-' AND nx = '-' THEN
      k := strpos(substr(p_def, i), E'\n');
      i := CASE WHEN k = 0 THEN n + 1 ELSE i + k END;
    ELSIF ch = '/' AND nx = '*' THEN
      -- comments nest
      k := 1;
      i := i + 2;
      WHILE k > 0 LOOP
        IF i > n THEN bad := true; EXIT; END IF;
        IF substr(p_def, i, 2) = '/*' THEN k := k + 1; i := i + 2;
        ELSIF substr(p_def, i, 2) = '*/' THEN k := k - 1; i := i + 2;
        ELSE i := i + 1;
        END IF;
      END LOOP;
    ELSIF ch = '$' AND prev !~ '[[:alnum:]_$]' THEN
      tag := substring(substr(p_def, i) from '^\$([[:alpha:]_][[:alnum:]_]*)?\$');
      IF tag IS NULL AND substr(p_def, i) !~ '^\$\$' THEN
        i := i + 1;  -- a parameter such as $1
      ELSE
        tag := '$' || coalesce(tag, '') || '$';
        k := strpos(substr(p_def, i + length(tag)), tag);
        IF k = 0 THEN bad := true; ELSE i := i + length(tag) + k - 1 + length(tag); END IF;
      END IF;
    ELSE
      IF ch = '(' THEN depth := depth + 1;
      ELSIF ch = ')' THEN depth := depth - 1;
      END IF;
      IF ch = ';' OR (ch = ',' AND depth = 0) OR depth < 0 THEN bad := true; END IF;
      i := i + 1;
    END IF;
    prev := CASE WHEN i - 1 >= 1 THEN substr(p_def, i - 1, 1) ELSE ' ' END;
  END LOOP;
  IF bad OR depth <> 0 THEN
    RAISE EXCEPTION 'ORA-00911: invalid character' USING ERRCODE = 'P0001';
  END IF;
END $$;

-- Adds a constraint. When the rows break it and an exceptions table is named, the offending
-- rows are written into it (row_id, owner, table_name, constraint) and kept: the function then
-- gives the Oracle error as its result instead of raising it, and the caller reports it.
DROP FUNCTION IF EXISTS vek_oci8.enable_constraint(text, text, text);
CREATE OR REPLACE FUNCTION vek_oci8.apply_constraint(r regclass, p_name text, p_def text,
                                                     p_exceptions text)
RETURNS text LANGUAGE plpgsql AS $$
DECLARE
  nsp text;
  rel text;
  cols text;
  ptab text;
  ccols text[];
  pcols text[];
  present text;
  matched text;
  m text[];
  qual text;
BEGIN
  -- a kept definition was written by an earlier statement: it still adds one constraint only
  PERFORM vek_oci8.check_one_constraint(p_def);
  SELECT n.nspname, c.relname INTO nsp, rel FROM pg_class c
    JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = r;
  qual := vek_oci8.ora_name(nsp) || '.' || vek_oci8.ora_name(p_name);
  BEGIN
    EXECUTE format('ALTER TABLE %s ADD CONSTRAINT %I %s', r, p_name, p_def);
    RETURN NULL;
  EXCEPTION
    WHEN unique_violation OR not_null_violation THEN
      cols := substring(p_def from '\(([^)]*)\)');
      IF p_exceptions IS NOT NULL THEN
        EXECUTE format('INSERT INTO %s (row_id, owner, table_name, "constraint") '
                       'SELECT t.rowid, %L, %L, %L FROM %s t WHERE (%s) IN '
                       '(SELECT %s FROM %s GROUP BY %s HAVING count(*) > 1)',
                       p_exceptions, vek_oci8.ora_name(nsp), vek_oci8.ora_name(rel),
                       vek_oci8.ora_name(p_name), r, cols, cols, r, cols);
      END IF;
      IF p_def ~* '^\s*primary' THEN
        RETURN format('ORA-02437: cannot validate (%s) - primary key violated', qual);
      END IF;
      RETURN format('ORA-02299: cannot validate (%s) - duplicate keys found', qual);
    WHEN foreign_key_violation THEN
      IF p_exceptions IS NOT NULL THEN
        m := regexp_match(p_def, '\(([^)]*)\)\s*REFERENCES\s+([^\s(]+)\s*(\(([^)]*)\))?', 'i');
        ptab := m[2];
        SELECT array_agg(n ORDER BY o) INTO ccols FROM vek_oci8.name_list(m[1]) WITH ORDINALITY AS u(n, o);
        IF m[4] IS NOT NULL THEN
          SELECT array_agg(n ORDER BY o) INTO pcols FROM vek_oci8.name_list(m[4]) WITH ORDINALITY AS u(n, o);
        ELSE
          SELECT array_agg(a.attname::text ORDER BY k.o) INTO pcols
            FROM pg_constraint pc
            CROSS JOIN LATERAL unnest(pc.conkey) WITH ORDINALITY AS k(att, o)
            JOIN pg_attribute a ON a.attrelid = pc.conrelid AND a.attnum = k.att
           WHERE pc.conrelid = to_regclass(ptab) AND pc.contype = 'p';
        END IF;
        -- a row breaks the key when none of its key columns is NULL and no parent row holds
        -- its values (a NULL in a parent key matches nothing)
        SELECT string_agg(format('t.%I IS NOT NULL', x.c), ' AND '),
               string_agg(format('p.%I = t.%I', x.pc, x.c), ' AND ')
          INTO present, matched
          FROM unnest(ccols, pcols) AS x(c, pc);
        EXECUTE format('INSERT INTO %s (row_id, owner, table_name, "constraint") '
                       'SELECT t.rowid, %L, %L, %L FROM %s t WHERE %s AND NOT EXISTS '
                       '(SELECT 1 FROM %s p WHERE %s)',
                       p_exceptions, vek_oci8.ora_name(nsp), vek_oci8.ora_name(rel),
                       vek_oci8.ora_name(p_name), r, present, ptab, matched);
      END IF;
      RETURN format('ORA-02298: cannot validate (%s) - parent keys not found', qual);
  END;
END $$;

CREATE OR REPLACE FUNCTION vek_oci8.add_constraint(p_table text, p_name text, p_def text,
                                                   p_exceptions text)
RETURNS text LANGUAGE plpgsql AS $$
DECLARE
  r regclass := to_regclass(p_table);
BEGIN
  IF r IS NULL THEN
    RAISE EXCEPTION 'ORA-00942: table or view does not exist' USING ERRCODE = 'P0001';
  END IF;
  -- a constraint added without a name gets one of the kind Oracle gives it
  RETURN vek_oci8.apply_constraint(r, COALESCE(p_name, 'sys_c' || lpad((nextval('vek_oci8.rowid_seq') % 1000000)::text, 6, '0')),
                                   p_def, p_exceptions);
END $$;

-- ENABLE: adds the kept definition again (p_name NULL: the primary key).
CREATE OR REPLACE FUNCTION vek_oci8.enable_constraint(p_table text, p_name text,
                                                      p_exceptions text)
RETURNS text LANGUAGE plpgsql AS $$
DECLARE
  r regclass := to_regclass(p_table);
  kept record;
  name text := p_name;
  result text;
BEGIN
  IF r IS NULL THEN
    RAISE EXCEPTION 'ORA-00942: table or view does not exist' USING ERRCODE = 'P0001';
  END IF;
  IF name IS NULL THEN
    IF EXISTS (SELECT 1 FROM pg_constraint WHERE conrelid = r AND contype = 'p') THEN
      RETURN NULL;
    END IF;
    name := vek_oci8.kept_primary_key(r);
  END IF;
  IF EXISTS (SELECT 1 FROM pg_constraint WHERE conrelid = r AND conname = name) THEN
    RETURN NULL;  -- enabled already
  END IF;
  SELECT * INTO kept FROM vek_oci8.take_constraint(r, name, false);
  IF kept.definition IS NULL THEN
    RAISE EXCEPTION 'ORA-02430: cannot enable constraint (%) - no such constraint',
      upper(coalesce(name, 'PRIMARY KEY')) USING ERRCODE = 'P0001';
  END IF;
  result := vek_oci8.apply_constraint(r, name, kept.definition, p_exceptions);
  IF result IS NULL THEN
    PERFORM vek_oci8.take_constraint(r, name, true);
  END IF;
  RETURN result;
END $$;

-- The grantee of an object in the caller's own schema also needs to reach that schema.
CREATE OR REPLACE FUNCTION vek_oci8.grant_schema_usage(p_grantees text) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  g text;
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = current_user
                  AND nspowner = (SELECT oid FROM pg_roles WHERE rolname = current_user)) THEN
    RETURN;
  END IF;
  FOREACH g IN ARRAY string_to_array(p_grantees, ',') LOOP
    g := btrim(g);
    IF g LIKE '"%"' THEN
      g := substr(g, 2, length(g) - 2);
    ELSE
      g := lower(g);
    END IF;
    IF g = 'public' THEN
      EXECUTE format('GRANT USAGE ON SCHEMA %I TO PUBLIC', current_user);
    ELSE
      EXECUTE format('GRANT USAGE ON SCHEMA %I TO %I', current_user, g);
    END IF;
  END LOOP;
END $$;

-- dbms_utility.db_version comes with the PL/SQL objects (a procedure); an older function of
-- that name without arguments goes.
DO $$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
              WHERE n.nspname = 'dbms_utility' AND p.proname = 'db_version'
                AND p.prokind = 'f' AND p.pronargs = 0) THEN
    DROP FUNCTION dbms_utility.db_version();
  END IF;
END $$;

-- Oracle's || treats NULL as the empty string (and gives NULL only when both sides are).
CREATE OR REPLACE FUNCTION vek_oci8.concat_ora(a text, b text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN a IS NULL AND b IS NULL THEN NULL ELSE concat(a, b) END
$$;
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_operator o JOIN pg_namespace n ON n.oid = o.oprnamespace
                  WHERE n.nspname = 'vek_oci8' AND o.oprname = '||') THEN
    CREATE OPERATOR vek_oci8.|| (LEFTARG = text, RIGHTARG = text,
                                 FUNCTION = vek_oci8.concat_ora);
  END IF;
END $$;

-- CREATE OR REPLACE VIEW as Oracle does it: the view may change its columns, keeps its grants,
-- and loses its INSTEAD OF triggers. Runs with the caller's rights. p_view is the name,
-- followed by the column list when the statement gives one.
CREATE OR REPLACE FUNCTION vek_oci8.replace_view(p_view text, p_query text) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  v_name text := btrim(split_part(p_view, '(', 1));
  r regclass := to_regclass(v_name);
  g record;
  t record;
BEGIN
  IF r IS NULL THEN
    EXECUTE format('CREATE VIEW %s AS %s', p_view, p_query);
    RETURN;
  END IF;
  FOR t IN SELECT tgname FROM pg_trigger WHERE tgrelid = r AND NOT tgisinternal LOOP
    EXECUTE format('DROP TRIGGER %I ON %s', t.tgname, r);
  END LOOP;
  BEGIN
    EXECUTE format('CREATE OR REPLACE VIEW %s AS %s', p_view, p_query);
  EXCEPTION WHEN invalid_table_definition OR datatype_mismatch THEN
    CREATE TEMPORARY TABLE IF NOT EXISTS vek_view_grants (grantee oid, privilege text,
                                                          grantable boolean) ON COMMIT DROP;
    DELETE FROM vek_view_grants;
    INSERT INTO vek_view_grants
      SELECT a.grantee, a.privilege_type, a.is_grantable
        FROM pg_class c CROSS JOIN LATERAL aclexplode(c.relacl) a
       WHERE c.oid = r AND a.grantee <> c.relowner;
    EXECUTE format('DROP VIEW %s', r);
    EXECUTE format('CREATE VIEW %s AS %s', p_view, p_query);
    FOR g IN SELECT * FROM vek_view_grants LOOP
      EXECUTE format('GRANT %s ON %s TO %s%s', g.privilege, v_name,
                     CASE WHEN g.grantee = 0 THEN 'PUBLIC'
                          ELSE quote_ident((SELECT rolname FROM pg_roles WHERE oid = g.grantee))
                     END,
                     CASE WHEN g.grantable THEN ' WITH GRANT OPTION' ELSE '' END);
    END LOOP;
  END;
END $$;

-- Every DDL statement tells the stand-in's sessions (in every process) which cached
-- translations and prepared statements may be stale: the payload lists the names of the
-- objects made, changed or dropped (without their schema, separated by ','); an empty payload
-- (a command without an object, or too many names) makes every one stale.
CREATE OR REPLACE FUNCTION vek_oci8.ddl_names(names text[]) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN names IS NULL OR cardinality(names) = 0 OR bool_or(n IS NULL)
                   OR sum(length(n)) > 7000 THEN ''
              ELSE string_agg(DISTINCT n, ',') END
  FROM unnest(names) AS n
$$;
CREATE OR REPLACE FUNCTION vek_oci8.ddl_notify() RETURNS event_trigger
LANGUAGE plpgsql AS $$
DECLARE
  names text[];
BEGIN
  -- the object's own name and those of what it belongs to (a trigger's table), never its schema
  SELECT array_agg(regexp_replace(a.n, '^.*\.', ''))
    INTO names
    FROM pg_event_trigger_ddl_commands() c
    LEFT JOIN LATERAL (SELECT unnest(CASE WHEN c.objid = 0 THEN ARRAY[NULL::text]
                                          ELSE coalesce((pg_identify_object_as_address(c.classid, c.objid, c.objsubid)).object_names,
                                                        ARRAY[NULL::text]) END) AS n) a ON true
   WHERE a.n IS DISTINCT FROM c.schema_name OR c.schema_name IS NULL;
  -- a DROP collects no command here: its objects came with sql_drop
  IF names IS NULL AND TG_TAG LIKE 'DROP %' THEN RETURN; END IF;
  PERFORM pg_notify('vek_oci8_ddl', vek_oci8.ddl_names(names));
EXCEPTION WHEN OTHERS THEN  -- never the reason a DDL fails: then everything is stale
  PERFORM pg_notify('vek_oci8_ddl', '');
END $$;
CREATE OR REPLACE FUNCTION vek_oci8.drop_notify() RETURNS event_trigger
LANGUAGE plpgsql AS $$
DECLARE
  names text[];
BEGIN
  SELECT array_agg(regexp_replace(a.n, '^.*\.', ''))
    INTO names
    FROM pg_event_trigger_dropped_objects() d
    LEFT JOIN LATERAL (SELECT unnest(coalesce(d.address_names, ARRAY[NULL::text])) AS n) a ON true
   WHERE a.n IS DISTINCT FROM d.schema_name OR d.schema_name IS NULL;
  PERFORM pg_notify('vek_oci8_ddl', vek_oci8.ddl_names(names));
EXCEPTION WHEN OTHERS THEN
  PERFORM pg_notify('vek_oci8_ddl', '');
END $$;
DROP EVENT TRIGGER IF EXISTS vek_oci8_ddl;
CREATE EVENT TRIGGER vek_oci8_ddl ON ddl_command_end EXECUTE FUNCTION vek_oci8.ddl_notify();
DROP EVENT TRIGGER IF EXISTS vek_oci8_drop;
CREATE EVENT TRIGGER vek_oci8_drop ON sql_drop EXECUTE FUNCTION vek_oci8.drop_notify();
