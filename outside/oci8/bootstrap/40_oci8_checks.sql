-- Checks Oracle makes and the server does not, around the statements the translator sends:
-- object grants and foreign keys. They run with the rights of the user (no definer rights).

-- A list of names as written ("u1, \"Mixed\", PUBLIC"), as the server spells them ('public'
-- for PUBLIC), in order.
CREATE OR REPLACE FUNCTION vek_oci8.name_list(p_names text) RETURNS SETOF text
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN btrim(g) LIKE '"%"' THEN replace(substr(btrim(g), 2, length(btrim(g)) - 2), '""', '"')
              ELSE lower(btrim(g)) END
    FROM unnest(string_to_array(p_names, ',')) AS g
$$;

-- Before GRANT privs ON object TO grantees (p_grant) or REVOKE privs ON object FROM grantees:
-- a grant to oneself is 1749; passing on a privilege without its grant option is 1031;
-- revoking a privilege this user did not grant is 1927. A missing object is left to the
-- statement itself (942).
CREATE OR REPLACE FUNCTION vek_oci8.check_grant(p_grant boolean, p_object text, p_privs text,
                                                p_grantees text)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  r regclass := to_regclass(p_object);
  kind "char";
  owner oid;
  me oid := (SELECT oid FROM pg_roles WHERE rolname = current_user);
  p text;
  g text;
  gid oid;
BEGIN
  IF r IS NULL THEN
    RETURN;
  END IF;
  SELECT relkind, relowner INTO kind, owner FROM pg_class WHERE oid = r;
  FOR g IN SELECT vek_oci8.name_list(p_grantees) LOOP
    IF g = current_user THEN
      RAISE EXCEPTION 'ORA-01749: you may not GRANT/REVOKE privileges to/from yourself'
        USING ERRCODE = 'P0001';
    END IF;
  END LOOP;
  FOREACH p IN ARRAY string_to_array(p_privs, ',') LOOP
    p := upper(split_part(btrim(p), ' ', 1));
    CONTINUE WHEN p = 'ALL' OR p = '';
    IF p_grant THEN
      IF NOT pg_has_role(current_user, owner, 'USAGE') AND NOT (
           CASE WHEN kind = 'S' THEN has_sequence_privilege(r, p || ' WITH GRANT OPTION')
                ELSE has_table_privilege(r, p || ' WITH GRANT OPTION') END) THEN
        RAISE EXCEPTION 'ORA-01031: insufficient privileges' USING ERRCODE = 'P0001';
      END IF;
    ELSE
      FOR g IN SELECT vek_oci8.name_list(p_grantees) LOOP
        gid := CASE WHEN g = 'public' THEN 0 ELSE (SELECT oid FROM pg_roles WHERE rolname = g) END;
        CONTINUE WHEN gid IS NULL;  -- the REVOKE reports the unknown user
        IF NOT EXISTS (SELECT 1 FROM pg_class c, aclexplode(c.relacl) a
                        WHERE c.oid = r AND a.grantee = gid AND a.grantor = me
                          AND a.privilege_type = p) THEN
          RAISE EXCEPTION 'ORA-01927: cannot REVOKE privileges you did not grant'
            USING ERRCODE = 'P0001';
        END IF;
      END LOOP;
    END IF;
  END LOOP;
END $$;

-- After the GRANT or REVOKE: SELECT on an Oracle sequence also gives NEXTVAL, which the
-- server grants as USAGE.
CREATE OR REPLACE FUNCTION vek_oci8.grant_sequence_use(p_grant boolean, p_object text,
                                                       p_privs text, p_grantees text)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  r regclass := to_regclass(p_object);
  g text;
BEGIN
  IF r IS NULL OR (SELECT relkind FROM pg_class WHERE oid = r) <> 'S' OR NOT EXISTS (
       SELECT 1 FROM unnest(string_to_array(p_privs, ',')) AS p
        WHERE upper(split_part(btrim(p), ' ', 1)) IN ('SELECT', 'ALL')) THEN
    RETURN;
  END IF;
  FOR g IN SELECT vek_oci8.name_list(p_grantees) LOOP
    IF p_grant THEN
      EXECUTE format('GRANT USAGE ON SEQUENCE %s TO %s', r,
                     CASE WHEN g = 'public' THEN 'PUBLIC' ELSE quote_ident(g) END);
    ELSE
      EXECUTE format('REVOKE USAGE ON SEQUENCE %s FROM %s', r,
                     CASE WHEN g = 'public' THEN 'PUBLIC' ELSE quote_ident(g) END);
    END IF;
  END LOOP;
END $$;

-- Before ALTER TABLE t ADD CONSTRAINT c FOREIGN KEY (cols) REFERENCES parent [(cols)]: a
-- second foreign key with the same columns and parent key is 2275.
CREATE OR REPLACE FUNCTION vek_oci8.check_foreign_key(p_table text, p_def text)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  r regclass := to_regclass(p_table);
  m text[] := regexp_match(p_def,
    '^\s*FOREIGN\s+KEY\s*\(([^)]*)\)\s*REFERENCES\s+([^\s(]+)\s*(\(([^)]*)\))?', 'i');
  parent regclass;
  cols text[];
  pcols text[];
BEGIN
  IF r IS NULL OR m IS NULL THEN
    RETURN;
  END IF;
  parent := to_regclass(m[2]);
  IF parent IS NULL THEN
    RETURN;  -- the statement reports it
  END IF;
  SELECT array_agg(n ORDER BY o) INTO cols FROM vek_oci8.name_list(m[1]) WITH ORDINALITY AS u(n, o);
  IF m[4] IS NOT NULL THEN
    SELECT array_agg(n ORDER BY o) INTO pcols FROM vek_oci8.name_list(m[4]) WITH ORDINALITY AS u(n, o);
  ELSE
    SELECT array_agg(a.attname::text ORDER BY x.o) INTO pcols
      FROM pg_constraint p, unnest(p.conkey) WITH ORDINALITY AS x(att, o)
      JOIN pg_attribute a ON a.attrelid = parent AND a.attnum = x.att
     WHERE p.conrelid = parent AND p.contype = 'p';
  END IF;
  IF EXISTS (
      SELECT 1 FROM pg_constraint k
       WHERE k.conrelid = r AND k.contype = 'f' AND k.confrelid = parent
         AND (SELECT array_agg(a.attname::text ORDER BY x.o)
                FROM unnest(k.conkey) WITH ORDINALITY AS x(att, o)
                JOIN pg_attribute a ON a.attrelid = r AND a.attnum = x.att) = cols
         AND (SELECT array_agg(a.attname::text ORDER BY x.o)
                FROM unnest(k.confkey) WITH ORDINALITY AS x(att, o)
                JOIN pg_attribute a ON a.attrelid = parent AND a.attnum = x.att) = pcols) THEN
    RAISE EXCEPTION 'ORA-02275: such a referential constraint already exists in the table'
      USING ERRCODE = 'P0001';
  END IF;
END $$;
