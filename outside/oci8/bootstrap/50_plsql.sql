-- Run-time support of translated PL/SQL: Oracle error numbers and texts for SQLCODE and
-- SQLERRM, raise_application_error, package and trigger housekeeping, and
-- dbms_utility.db_version. Applied by the superuser on every start; safe to apply again.

CREATE SCHEMA IF NOT EXISTS vek_plsql;
GRANT USAGE ON SCHEMA vek_plsql TO PUBLIC;

-- The Oracle number of a PostgreSQL error (SQLCODE is its negative, NO_DATA_FOUND +100 and a
-- user-defined exception +1).
CREATE OR REPLACE FUNCTION vek_plsql.oracle_number(state text, msg text) RETURNS integer
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE
    WHEN state = 'VE000' AND msg ~ '^ORA-[0-9]{5}' THEN substr(msg, 5, 5)::integer
    WHEN state LIKE 'VU%' THEN 1
    WHEN state = '00000' THEN 0
    ELSE COALESCE((SELECT m.code FROM (VALUES
      ('23505', 1), ('23502', 1400), ('23514', 2290), ('23503', 2291), ('42P01', 942),
      ('42703', 904), ('42P07', 955), ('42710', 955), ('42501', 1031), ('55P03', 54),
      ('40P01', 60), ('42601', 900), ('22001', 12899), ('22003', 1438), ('P0002', 1403),
      ('P0003', 1422), ('22012', 1476), ('22P02', 1722), ('42883', 904), ('3F000', 1918),
      ('24000', 1001), ('42P03', 6511), ('20000', 6592)) AS m(state, code) WHERE m.state = oracle_number.state),
      600)
  END
$$;

CREATE OR REPLACE FUNCTION vek_plsql.sqlcode(state text, msg text) RETURNS integer
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE vek_plsql.oracle_number(state, msg) WHEN 1403 THEN 100 WHEN 1 THEN
    CASE WHEN state LIKE 'VU%' THEN 1 ELSE -1 END
    ELSE -vek_plsql.oracle_number(state, msg) END
$$;

CREATE OR REPLACE FUNCTION vek_plsql.sqlerrm(state text, msg text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE
    WHEN state = 'VE000' AND msg ~ '^ORA-[0-9]{5}' THEN msg
    WHEN state LIKE 'VU%' THEN 'User-Defined Exception'
    ELSE 'ORA-' || lpad(vek_plsql.oracle_number(state, msg)::text, 5, '0') || ': ' ||
      COALESCE((SELECT m.text FROM (VALUES
        (942, 'table or view does not exist'),
        (1403, 'no data found'),
        (1422, 'exact fetch returns more than requested number of rows'),
        (1, 'unique constraint (' || COALESCE(upper(substring(msg FROM 'constraint "([^"]+)"')), '?') ||
            ') violated'),
        (1400, 'cannot insert NULL'),
        (1031, 'insufficient privileges'),
        (54, 'resource busy and acquire with NOWAIT specified'),
        (60, 'deadlock detected while waiting for resource'),
        (1476, 'divisor is equal to zero'),
        (1722, 'invalid number'),
        (6592, 'CASE not found while executing CASE statement')) AS m(code, text)
        WHERE m.code = vek_plsql.oracle_number(state, msg)), msg)
  END
$$;

-- The message of raise_application_error: "ORA-2nnnn: text"; a number outside -20999 ..
-- -20000 is refused as Oracle refuses it.
CREATE OR REPLACE FUNCTION vek_plsql.app_error_text(code integer, msg text, keep boolean DEFAULT false)
RETURNS text LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
  IF code IS NULL OR code > -20000 OR code < -20999 THEN
    RAISE EXCEPTION USING ERRCODE = 'VE000', MESSAGE =
      'ORA-21000: error number argument to raise_application_error of ' || COALESCE(code::text, 'NULL') ||
      ' is out of range';
  END IF;
  RETURN 'ORA-' || (-code)::text || ': ' || COALESCE(msg, '');
END
$$;

-- True when an error of a name that does not exist (or of syntax) arose in the text of the
-- routine itself rather than in something it called: Oracle reports that when it compiles,
-- so the routine's own handlers must not catch it.
CREATE OR REPLACE FUNCTION vek_plsql.compile_error(state text, ctx text, routine text) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$
  SELECT state IN ('42601', '42P01', '42883', '3F000', '42704', '42703', '42P02', '42804')
     AND strpos(split_part(COALESCE(ctx, ''), E'\n', 1), routine || '(') > 0
$$;

CREATE OR REPLACE FUNCTION vek_plsql.cursor_isopen(c refcursor) RETURNS boolean
LANGUAGE sql STABLE AS $$
  SELECT c IS NOT NULL AND EXISTS (SELECT 1 FROM pg_cursors WHERE name = c::text)
$$;

-- An element of a PL/SQL table read: one outside the elements it holds is NO_DATA_FOUND.
CREATE OR REPLACE FUNCTION vek_plsql.element(a anyarray, i integer) RETURNS anyelement
LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
  IF i IS NULL OR a IS NULL OR i < array_lower(a, 1) OR i > array_upper(a, 1) THEN
    RAISE EXCEPTION 'no data found' USING ERRCODE = 'P0002';
  END IF;
  RETURN a[i];
END
$$;
GRANT EXECUTE ON FUNCTION vek_plsql.element(anyarray, integer) TO PUBLIC;

CREATE OR REPLACE FUNCTION vek_plsql.oracle_raise(code integer, msg text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION USING ERRCODE = 'VE000', MESSAGE = 'ORA-' || lpad(code::text, 5, '0') || ': ' || msg;
END
$$;

CREATE OR REPLACE FUNCTION vek_plsql.schema_of(s text) RETURNS text LANGUAGE sql STABLE AS $$
  SELECT COALESCE(s, current_schema())
$$;

-- Routines and types of package pkg in schema s are named pkg__member.
CREATE OR REPLACE FUNCTION vek_plsql.is_member(name text, pkg text) RETURNS boolean
LANGUAGE sql IMMUTABLE AS $$
  SELECT left(name, length(pkg) + 2) = pkg || '__'
$$;

CREATE OR REPLACE FUNCTION vek_plsql.package_exists(s text, pkg text) RETURNS boolean
LANGUAGE sql STABLE AS $$
  SELECT EXISTS (SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
                 WHERE n.nspname = vek_plsql.schema_of(s) AND p.proname = pkg || '__vek$spec')
$$;

CREATE OR REPLACE PROCEDURE vek_plsql.require_package(s text, pkg text) LANGUAGE plpgsql AS $$
BEGIN
  IF NOT vek_plsql.package_exists(s, pkg) THEN
    PERFORM vek_plsql.oracle_raise(4043, 'object ' || upper(pkg) || ' does not exist');
  END IF;
END
$$;

-- Drops a package: with body_only its routines (and the kept body text unless keep_source);
-- otherwise everything of it, the kept body text too unless keep_source.
CREATE OR REPLACE PROCEDURE vek_plsql.drop_package(s text, pkg text, body_only boolean,
                                                   keep_source boolean, must_exist boolean DEFAULT false)
LANGUAGE plpgsql AS $$
DECLARE
  sch text := vek_plsql.schema_of(s);
  stmts text[];
  st text;
BEGIN
  IF must_exist AND NOT vek_plsql.package_exists(s, pkg) THEN
    PERFORM vek_plsql.oracle_raise(4043, 'object ' || upper(pkg) || ' does not exist');
  END IF;
  -- Names are taken as text first: dropping one object may cascade to the next.
  SELECT array_agg(format('DROP %s IF EXISTS %s CASCADE',
                          CASE p.prokind WHEN 'p' THEN 'PROCEDURE' ELSE 'FUNCTION' END,
                          p.oid::regprocedure::text))
    INTO stmts
    FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace JOIN pg_language l ON l.oid = p.prolang
   WHERE n.nspname = sch AND vek_plsql.is_member(p.proname, pkg)
     AND NOT (p.proname IN (pkg || '__vek$body', pkg || '__vek$spec') AND keep_source)
     AND NOT (body_only AND l.lanname <> 'plpgsql' AND p.proname <> pkg || '__vek$body'
              AND obj_description(p.oid, 'pg_proc') IS DISTINCT FROM 'vek$body');
  FOREACH st IN ARRAY COALESCE(stmts, '{}') LOOP EXECUTE st; END LOOP;
  IF NOT body_only THEN
    SELECT array_agg(format('DROP %s IF EXISTS %I.%I CASCADE', CASE t.typtype WHEN 'd' THEN 'DOMAIN' ELSE 'TYPE' END,
                            n.nspname, t.typname))
      INTO stmts
      FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace
     WHERE n.nspname = sch AND vek_plsql.is_member(t.typname, pkg) AND t.typtype IN ('c', 'd')
       AND (t.typtype = 'd' OR EXISTS (SELECT 1 FROM pg_class c WHERE c.oid = t.typrelid AND c.relkind = 'c'));
    FOREACH st IN ARRAY COALESCE(stmts, '{}') LOOP EXECUTE st; END LOOP;
  END IF;
END
$$;

-- Package variables keep their value per session, in a setting named after the variable:
-- 'v' and the value's text, or 'n' for NULL; no setting yet means not yet initialized (the
-- first read evaluates the declared value). Like any setting, a value set in a transaction
-- that rolls back (or in a statement that fails) returns to what it was.
CREATE OR REPLACE FUNCTION vek_plsql.var_key(s text, pkg text, name text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT 'vek_pkg.' || regexp_replace(lower(s), '[^a-z0-9_]', '_', 'g') || '.' ||
         regexp_replace(lower(pkg), '[^a-z0-9_]', '_', 'g') || '.' || regexp_replace(lower(name), '[^a-z0-9_]', '_', 'g')
$$;

CREATE OR REPLACE FUNCTION vek_plsql.var_is_set(k text) RETURNS boolean LANGUAGE sql STABLE AS $$
  SELECT COALESCE(current_setting(k, true), '') <> ''
$$;

CREATE OR REPLACE FUNCTION vek_plsql.var_text(k text) RETURNS text LANGUAGE sql STABLE AS $$
  SELECT CASE WHEN left(current_setting(k, true), 1) = 'v' THEN substr(current_setting(k, true), 2) END
$$;

CREATE OR REPLACE FUNCTION vek_plsql.var_set(k text, v anyelement) RETURNS anyelement
LANGUAGE plpgsql VOLATILE AS $$
BEGIN
  PERFORM set_config(k, CASE WHEN v IS NULL THEN 'n' ELSE 'v' || v::text END, false);
  RETURN v;
END
$$;

-- Creates the reader pkg__name() and, for a variable, the setter pkg__name$set(v) of a
-- package variable or constant of type typ whose first value is the expression init.
-- in_body: the body's own, dropped with the body.
CREATE OR REPLACE PROCEDURE vek_plsql.declare_variable(s text, pkg text, name text, typ text, init text,
                                                       settable boolean, in_body boolean)
LANGUAGE plpgsql AS $$
DECLARE
  sch text := vek_plsql.schema_of(s);
  k text := quote_literal(vek_plsql.var_key(vek_plsql.schema_of(s), pkg, name));
  reader text := format('%I.%I', sch, pkg || '__' || name);
  path text := quote_ident(sch) || ', oracle, public, pg_catalog, pg_temp';
BEGIN
  EXECUTE format('CREATE OR REPLACE FUNCTION %s() RETURNS %s LANGUAGE sql VOLATILE SECURITY DEFINER '
                 'SET search_path = %s AS $vek_var$ SELECT CASE WHEN vek_plsql.var_is_set(%s) '
                 'THEN CAST(vek_plsql.var_text(%s) AS %s) ELSE vek_plsql.var_set(%s, CAST((%s) AS %s)) END $vek_var$',
                 reader, typ, path, k, k, typ, k, init, typ);
  IF in_body THEN
    EXECUTE format('COMMENT ON FUNCTION %s() IS %L', reader, 'vek$body');
  END IF;
  IF settable THEN
    EXECUTE format('CREATE OR REPLACE FUNCTION %I.%I(v %s) RETURNS void LANGUAGE sql VOLATILE SECURITY DEFINER '
                   'SET search_path = %s AS $vek_var$ SELECT vek_plsql.var_set(%s, v); $vek_var$',
                   sch, pkg || '__' || name || '$set', typ, path, k);
    IF in_body THEN
      EXECUTE format('COMMENT ON FUNCTION %I.%I(%s) IS %L', sch, pkg || '__' || name || '$set', typ, 'vek$body');
    END IF;
  END IF;
END
$$;

-- As in Oracle, only the owner runs a package's routines until GRANT EXECUTE (the server
-- would let every user run them). The privileges on the package's head function are those
-- granted on the package: they survive a new head or body and go to every routine the head
-- declares and to the head's variables and constants. What only the body has (its own
-- routines, variables and kept text) is granted to nobody: the package's routines reach it
-- with the owner's rights. The head lists its routines in pkg__vek$routines; a head made
-- before that list existed has every routine granted.
CREATE OR REPLACE PROCEDURE vek_plsql.seal_package(s text, pkg text)
LANGUAGE plpgsql AS $$
DECLARE
  sch text := vek_plsql.schema_of(s);
  head oid;
  head_acl aclitem[];
  declared text[];
  r record;
  g record;
  kind text;
BEGIN
  SELECT p.oid, p.proacl INTO head, head_acl
    FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
   WHERE n.nspname = sch AND p.proname = pkg || '__vek$spec';
  IF head IS NULL THEN RETURN; END IF;
  IF head_acl IS NULL THEN  -- a new package: nobody holds EXECUTE on it yet
    EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', head::regprocedure);
    SELECT p.proacl INTO head_acl FROM pg_proc p WHERE p.oid = head;
  END IF;
  IF to_regproc(quote_ident(sch) || '.' || quote_ident(pkg || '__vek$routines')) IS NOT NULL THEN
    EXECUTE format('SELECT %I.%I()', sch, pkg || '__vek$routines') INTO declared;
  END IF;
  FOR r IN SELECT p.oid::regprocedure AS sig, p.prokind, p.proowner, p.proacl,
                  (p.proname = pkg || '__vek$body'
                   OR obj_description(p.oid, 'pg_proc') IS NOT DISTINCT FROM 'vek$body'
                   OR (declared IS NOT NULL AND l.lanname = 'plpgsql'
                       AND NOT (substr(p.proname, length(pkg) + 3) = ANY (declared)))) AS own
             FROM pg_proc p
             JOIN pg_namespace n ON n.oid = p.pronamespace
             JOIN pg_language l ON l.oid = p.prolang
           WHERE n.nspname = sch AND vek_plsql.is_member(p.proname, pkg) AND p.oid <> head LOOP
    kind := CASE r.prokind WHEN 'p' THEN 'PROCEDURE' ELSE 'FUNCTION' END;
    IF r.own THEN
      EXECUTE format('REVOKE ALL ON %s %s FROM PUBLIC CASCADE', kind, r.sig);
      FOR g IN SELECT DISTINCT a.grantee FROM aclexplode(r.proacl) a
                WHERE a.grantee <> r.proowner AND a.grantee <> 0 LOOP
        EXECUTE format('REVOKE ALL ON %s %s FROM %s CASCADE', kind, r.sig,
                       quote_ident(g.grantee::regrole::text));
      END LOOP;
      CONTINUE;
    END IF;
    IF r.proacl IS NOT DISTINCT FROM head_acl THEN CONTINUE; END IF;
    EXECUTE format('REVOKE ALL ON %s %s FROM PUBLIC', kind, r.sig);
    FOR g IN SELECT a.grantee, a.is_grantable FROM aclexplode(head_acl) a
              WHERE a.privilege_type = 'EXECUTE' AND a.grantee <> r.proowner LOOP
      EXECUTE format('GRANT EXECUTE ON %s %s TO %s%s', kind,
                     r.sig, CASE WHEN g.grantee = 0 THEN 'PUBLIC' ELSE quote_ident(g.grantee::regrole::text) END,
                     CASE WHEN g.is_grantable THEN ' WITH GRANT OPTION' ELSE '' END);
    END LOOP;
  END LOOP;
END
$$;

-- Runs the kept body text of a package again. quiet: a missing package or a body that no
-- longer compiles is left as it is.
CREATE OR REPLACE PROCEDURE vek_plsql.compile_package(s text, pkg text, quiet boolean)
LANGUAGE plpgsql AS $$
DECLARE
  sch text := vek_plsql.schema_of(s);
  stmts text[];
  st text;
BEGIN
  IF NOT vek_plsql.package_exists(s, pkg) THEN
    IF quiet THEN RETURN; END IF;
    PERFORM vek_plsql.oracle_raise(4043, 'object ' || upper(pkg) || ' does not exist');
  END IF;
  IF to_regproc(quote_ident(sch) || '.' || quote_ident(pkg || '__vek$body')) IS NULL THEN
    RETURN;
  END IF;
  EXECUTE format('SELECT %I.%I()', sch, pkg || '__vek$body') INTO stmts;
  IF quiet THEN
    BEGIN
      FOREACH st IN ARRAY stmts LOOP EXECUTE st; END LOOP;
    EXCEPTION WHEN OTHERS THEN
      NULL;
    END;
  ELSE
    FOREACH st IN ARRAY stmts LOOP EXECUTE st; END LOOP;
  END IF;
  CALL vek_plsql.seal_package(s, pkg);
END
$$;

CREATE OR REPLACE PROCEDURE vek_plsql.drop_routine(s text, name text, must_exist boolean)
LANGUAGE plpgsql AS $$
DECLARE
  r record;
  found_one boolean := false;
BEGIN
  FOR r IN SELECT p.oid::regprocedure AS sig, p.prokind FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
           WHERE n.nspname = vek_plsql.schema_of(s) AND p.proname = name LOOP
    EXECUTE format('DROP %s %s', CASE r.prokind WHEN 'p' THEN 'PROCEDURE' ELSE 'FUNCTION' END, r.sig);
    found_one := true;
  END LOOP;
  IF must_exist AND NOT found_one THEN
    PERFORM vek_plsql.oracle_raise(4043, 'object ' || upper(name) || ' does not exist');
  END IF;
END
$$;

-- Triggers named name whose function lives in schema s (Oracle keeps trigger names unique
-- per schema).
CREATE OR REPLACE FUNCTION vek_plsql.triggers_named(s text, name text)
RETURNS TABLE (tab regclass, fn regprocedure) LANGUAGE sql STABLE AS $$
  SELECT tg.tgrelid::regclass, tg.tgfoid::regprocedure
  FROM pg_trigger tg JOIN pg_proc p ON p.oid = tg.tgfoid JOIN pg_namespace n ON n.oid = p.pronamespace
  WHERE NOT tg.tgisinternal AND tg.tgname = name AND n.nspname = vek_plsql.schema_of(s)
$$;

-- Drops trigger name; but_on given: only same-named triggers on other tables, and quietly.
CREATE OR REPLACE PROCEDURE vek_plsql.drop_trigger(s text, name text, but_on text)
LANGUAGE plpgsql AS $$
DECLARE
  r record;
  found_one boolean := false;
BEGIN
  FOR r IN SELECT * FROM vek_plsql.triggers_named(s, name) LOOP
    CONTINUE WHEN but_on IS NOT NULL AND r.tab = to_regclass(but_on);
    EXECUTE format('DROP TRIGGER %I ON %s', name, r.tab);
    IF but_on IS NULL THEN
      EXECUTE format('DROP FUNCTION IF EXISTS %s', r.fn);
    END IF;
    found_one := true;
  END LOOP;
  IF but_on IS NULL AND NOT found_one THEN
    PERFORM vek_plsql.oracle_raise(4080, 'trigger ''' || upper(name) || ''' does not exist');
  END IF;
END
$$;

CREATE OR REPLACE PROCEDURE vek_plsql.alter_trigger(s text, name text, enable boolean)
LANGUAGE plpgsql AS $$
DECLARE
  r record;
  found_one boolean := false;
BEGIN
  FOR r IN SELECT * FROM vek_plsql.triggers_named(s, name) LOOP
    EXECUTE format('ALTER TABLE %s %s TRIGGER %I', r.tab, CASE WHEN enable THEN 'ENABLE' ELSE 'DISABLE' END, name);
    found_one := true;
  END LOOP;
  IF NOT found_one THEN
    PERFORM vek_plsql.oracle_raise(4080, 'trigger ''' || upper(name) || ''' does not exist');
  END IF;
END
$$;

-- GRANT EXECUTE ON a package (all its routines) or a routine.
CREATE OR REPLACE PROCEDURE vek_plsql.grant_execute(s text, name text, grantee text, with_option boolean)
LANGUAGE plpgsql AS $$
DECLARE
  r record;
  found_one boolean := false;
  pkg boolean := vek_plsql.package_exists(s, name);
  who text := CASE WHEN grantee = 'public' THEN 'PUBLIC' ELSE quote_ident(grantee) END;
BEGIN
  -- A package's grant goes to its head; sealing hands it on to what the head declares.
  FOR r IN SELECT p.oid::regprocedure AS sig, p.prokind FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
           WHERE n.nspname = vek_plsql.schema_of(s)
             AND (p.proname = name OR (pkg AND p.proname = name || '__vek$spec')) LOOP
    EXECUTE format('GRANT EXECUTE ON %s %s TO %s%s', CASE r.prokind WHEN 'p' THEN 'PROCEDURE' ELSE 'FUNCTION' END,
                   r.sig, who, CASE WHEN with_option THEN ' WITH GRANT OPTION' ELSE '' END);
    found_one := true;
  END LOOP;
  IF NOT found_one THEN
    PERFORM vek_plsql.oracle_raise(4042, 'procedure, function, package, or package body does not exist');
  END IF;
  IF pkg THEN
    CALL vek_plsql.seal_package(s, name);
  END IF;
END
$$;

-- The database release the stand-in reports; ALTER DATABASE ... SET vek.db_version = '...'
-- (or the same per role or session) changes it.
CREATE OR REPLACE PROCEDURE dbms_utility.db_version(INOUT version text, INOUT compatibility text)
LANGUAGE plpgsql AS $$
BEGIN
  version := COALESCE(NULLIF(current_setting('vek.db_version', true), ''), '8.1.7.4.0');
  compatibility := version;
END
$$;
GRANT EXECUTE ON PROCEDURE dbms_utility.db_version(text, text) TO PUBLIC;
