-- Oracle's dictionary views over the PostgreSQL catalogue, with Oracle's upper-case names. The
-- hidden rowid column and its index never show. Applied as superuser; safe to apply again.

-- Oracle type, length, precision and scale of a column type.
CREATE OR REPLACE FUNCTION vek_oci8.ora_type(p_type oid, p_mod int, OUT data_type varchar,
                                             OUT data_length numeric, OUT data_precision numeric,
                                             OUT data_scale numeric)
LANGUAGE sql STABLE AS $$
  SELECT CASE
           WHEN n.nspname = 'vek_oci8' AND t.typname LIKE 'float\_%' THEN 'FLOAT'
           WHEN n.nspname = 'vek_oci8' AND t.typname = 'long_raw' THEN 'LONG RAW'
           WHEN n.nspname = 'vek_oci8' AND t.typname = 'ora_rowid' THEN 'ROWID'
           WHEN n.nspname = 'vek_oci8' THEN upper(t.typname)
           WHEN t.typtype = 'c' THEN upper(t.typname)
           WHEN b.typname = 'varchar' THEN 'VARCHAR2'
           WHEN b.typname = 'bpchar' THEN 'CHAR'
           WHEN b.typname IN ('numeric', 'int2', 'int4', 'int8') THEN 'NUMBER'
           WHEN b.typname IN ('timestamp', 'timestamptz', 'date') THEN 'DATE'
           WHEN b.typname = 'bytea' THEN 'RAW'
           WHEN b.typname IN ('float4', 'float8') THEN 'FLOAT'
           ELSE 'VARCHAR2'
         END,
         CAST(CASE
           WHEN b.typname IN ('varchar', 'bpchar') AND m > 4 THEN m - 4
           WHEN b.typname IN ('varchar', 'text') THEN 4000
           WHEN b.typname IN ('numeric', 'int2', 'int4', 'int8', 'float4', 'float8') THEN 22
           WHEN b.typname IN ('timestamp', 'timestamptz', 'date') THEN 7
           WHEN n.nspname = 'vek_oci8' AND t.typname IN ('blob', 'clob') THEN 4000
           WHEN n.nspname = 'vek_oci8' AND t.typname = 'ora_rowid' THEN 10
           ELSE 0 END AS numeric),
         CAST(CASE
           WHEN n.nspname = 'vek_oci8' AND t.typname LIKE 'float\_%' THEN substr(t.typname, 7)::int
           WHEN b.typname = 'numeric' AND m >= 4 THEN ((m - 4) >> 16) & 65535
           END AS numeric),
         CAST(CASE
           WHEN b.typname = 'numeric' AND m >= 4 THEN (((m - 4) & 2047) # 1024) - 1024
           END AS numeric)
    FROM pg_type t
    JOIN pg_namespace n ON n.oid = t.typnamespace
    JOIN pg_type b ON b.oid = CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.oid END
    CROSS JOIN LATERAL (SELECT CASE WHEN p_mod = -1 AND t.typtype = 'd' THEN t.typtypmod
                                    ELSE p_mod END AS m) mm
   WHERE t.oid = p_type
$$;

-- A column default in Oracle's words: without the casts the server adds to what was written.
CREATE OR REPLACE FUNCTION vek_oci8.ora_default(p_expr text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE
           WHEN p_expr = 'CAST(statement_timestamp() AS timestamp(0) without time zone)'
             OR p_expr = '(statement_timestamp())::timestamp(0) without time zone' THEN 'SYSDATE'
           ELSE regexp_replace(p_expr,
                  '::(character varying|numeric|text|bpchar|character|integer|bigint|'
                  'timestamp(\(\d+\))? without time zone|vek_oci8\.\w+)(\(\d+(,\d+)?\))?',
                  '', 'g')
         END
$$;

-- A check condition in Oracle's words: without the casts, the parentheses around literals
-- and the outer parentheses the server adds ("(b >= (1)::numeric)" reads "b >= 1").
CREATE OR REPLACE FUNCTION vek_oci8.ora_condition(p_expr text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
  SELECT regexp_replace(e, '^\((.*)\)$', '\1')
    FROM (SELECT regexp_replace(vek_oci8.ora_default(p_expr),
                                '\((-?[0-9.]+|''[^'']*'')\)', '\1', 'g') AS e) x
$$;

-- Relations a user can see: own schema, or holding any privilege.
CREATE OR REPLACE VIEW vek_oci8.all_tables AS
  SELECT CAST(vek_oci8.ora_name(n.nspname) AS varchar(30)) AS owner,
         CAST(vek_oci8.ora_name(c.relname) AS varchar(30)) AS table_name,
         CAST('USERS' AS varchar(30)) AS tablespace_name,
         CAST(CASE WHEN c.reltuples < 0 THEN NULL ELSE c.reltuples END AS numeric) AS num_rows,
         CAST(CASE WHEN c.relpersistence = 't' THEN 'Y' ELSE 'N' END AS varchar(1)) AS temporary,
         -- the last ANALYZE through the stand-in (any of its forms); NULL before one
         CAST(pg_stat_get_last_analyze_time(c.oid) AS timestamp(0)) AS last_analyzed
    FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
   WHERE c.relkind IN ('r', 'p')
     AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'vek_oci8', 'pg_toast')
     AND (pg_has_role(c.relowner, 'USAGE')
          OR has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, REFERENCES'));

CREATE OR REPLACE VIEW vek_oci8.user_tables AS
  SELECT table_name, tablespace_name, num_rows, temporary, last_analyzed FROM vek_oci8.all_tables
   WHERE owner = vek_oci8.ora_name(current_user);

CREATE OR REPLACE VIEW vek_oci8.all_catalog AS
  SELECT CAST(vek_oci8.ora_name(n.nspname) AS varchar(30)) AS owner,
         CAST(vek_oci8.ora_name(c.relname) AS varchar(30)) AS table_name,
         CAST(CASE c.relkind WHEN 'v' THEN 'VIEW' WHEN 'S' THEN 'SEQUENCE' ELSE 'TABLE' END
              AS varchar(11)) AS table_type
    FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
   WHERE c.relkind IN ('r', 'p', 'v', 'S', 'm')
     AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'vek_oci8', 'pg_toast')
     AND (pg_has_role(c.relowner, 'USAGE')
          OR has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, REFERENCES'));

CREATE OR REPLACE VIEW vek_oci8.all_indexes AS
  SELECT CAST(vek_oci8.ora_name(n.nspname) AS varchar(30)) AS owner,
         CAST(vek_oci8.ora_name(ic.relname) AS varchar(30)) AS index_name,
         CAST(CASE WHEN sd.description IS NULL THEN 'NORMAL' ELSE 'DOMAIN' END AS varchar(27))
           AS index_type,
         CAST(vek_oci8.ora_name(n.nspname) AS varchar(30)) AS table_owner,
         CAST(vek_oci8.ora_name(tc.relname) AS varchar(30)) AS table_name,
         CAST('TABLE' AS varchar(11)) AS table_type,
         CAST(CASE WHEN i.indisunique THEN 'UNIQUE' ELSE 'NONUNIQUE' END AS varchar(9))
           AS uniqueness,
         CAST('USERS' AS varchar(30)) AS tablespace_name,
         CAST('VALID' AS varchar(8)) AS status,
         -- domain indexes: the spatial index type (outside/oci8/bootstrap/35_oci8_spatial.sql)
         CAST(CASE WHEN sd.description IS NOT NULL THEN 'MDSYS' END AS varchar(30)) AS ityp_owner,
         CAST(CASE WHEN sd.description IS NOT NULL THEN 'SPATIAL_INDEX' END AS varchar(30))
           AS ityp_name,
         CAST(substr(sd.description, strpos(sd.description, E'\n') + 1) COLLATE "default"
              AS varchar(1000)) AS parameters
    FROM pg_index i
    JOIN pg_class ic ON ic.oid = i.indexrelid
    LEFT JOIN pg_description sd ON sd.objoid = i.indexrelid AND sd.classoid = 'pg_class'::regclass
         AND sd.objsubid = 0 AND sd.description LIKE 'MDSYS.SPATIAL\_INDEX:%'
    JOIN pg_class tc ON tc.oid = i.indrelid
    JOIN pg_namespace n ON n.oid = tc.relnamespace
   WHERE n.nspname NOT IN ('pg_catalog', 'information_schema', 'vek_oci8', 'pg_toast')
     AND ic.relname NOT LIKE 'vek\_rowid\_%'
     AND (pg_has_role(tc.relowner, 'USAGE')
          OR has_table_privilege(tc.oid, 'SELECT, INSERT, UPDATE, DELETE, REFERENCES'));

CREATE OR REPLACE VIEW vek_oci8.user_indexes AS
  SELECT index_name, index_type, table_owner, table_name, table_type, uniqueness,
         tablespace_name, status, ityp_owner, ityp_name, parameters
    FROM vek_oci8.all_indexes WHERE owner = vek_oci8.ora_name(current_user);

CREATE OR REPLACE VIEW vek_oci8.all_ind_columns AS
  SELECT CAST(vek_oci8.ora_name(n.nspname) AS varchar(30)) AS index_owner,
         CAST(vek_oci8.ora_name(ic.relname) AS varchar(30)) AS index_name,
         CAST(vek_oci8.ora_name(n.nspname) AS varchar(30)) AS table_owner,
         CAST(vek_oci8.ora_name(tc.relname) AS varchar(30)) AS table_name,
         CAST(vek_oci8.ora_name(a.attname) AS varchar(4000)) AS column_name,
         CAST(k.o AS numeric) AS column_position,
         CAST((vek_oci8.ora_type(a.atttypid, a.atttypmod)).data_length AS numeric)
           AS column_length,
         CAST('ASC' AS varchar(4)) AS descend
    FROM pg_index i
    JOIN pg_class ic ON ic.oid = i.indexrelid
    JOIN pg_class tc ON tc.oid = i.indrelid
    JOIN pg_namespace n ON n.oid = tc.relnamespace
    CROSS JOIN LATERAL unnest(i.indkey::int2[]) WITH ORDINALITY AS k(att, o)
    -- a spatial index keys on an expression of its column: the comment names the column
    LEFT JOIN pg_description sd ON sd.objoid = i.indexrelid AND sd.classoid = 'pg_class'::regclass
         AND sd.objsubid = 0 AND sd.description LIKE 'MDSYS.SPATIAL\_INDEX:%'
    JOIN pg_attribute a ON a.attrelid = tc.oid
         AND (a.attnum = k.att
              OR (k.att = 0 AND a.attnum > 0 AND NOT a.attisdropped
                  AND a.attname = substr(split_part(sd.description, E'\n', 1), 21)))
   WHERE n.nspname NOT IN ('pg_catalog', 'information_schema', 'vek_oci8', 'pg_toast')
     AND ic.relname NOT LIKE 'vek\_rowid\_%'
     AND (pg_has_role(tc.relowner, 'USAGE')
          OR has_table_privilege(tc.oid, 'SELECT, INSERT, UPDATE, DELETE, REFERENCES'));

CREATE OR REPLACE VIEW vek_oci8.user_ind_columns AS
  SELECT index_name, table_name, column_name, column_position, column_length, descend
    FROM vek_oci8.all_ind_columns WHERE index_owner = vek_oci8.ora_name(current_user);

-- Constraints; NOT NULL columns show as C constraints, as Oracle keeps them.
CREATE OR REPLACE VIEW vek_oci8.all_constraints AS
  SELECT CAST(vek_oci8.ora_name(n.nspname) AS varchar(30)) AS owner,
         CAST(vek_oci8.ora_name(k.conname) AS varchar(30)) AS constraint_name,
         CAST(CASE k.contype WHEN 'f' THEN 'R' ELSE upper(k.contype::text) END AS varchar(1))
           AS constraint_type,
         CAST(vek_oci8.ora_name(c.relname) AS varchar(30)) AS table_name,
         CAST(CASE WHEN k.contype = 'c'
                   THEN COALESCE((SELECT w.written FROM vek_oci8.written_text w
                                   WHERE w.relid = k.conrelid AND w.kind = 'c' AND w.name = k.conname
                                     AND w.deparsed = pg_get_expr(k.conbin, k.conrelid)),
                                 vek_oci8.ora_condition(pg_get_expr(k.conbin, k.conrelid))) END AS text)
           AS search_condition,
         CAST(vek_oci8.ora_name(rn.nspname) AS varchar(30)) AS r_owner,
         CAST(vek_oci8.ora_name(rk.conname) AS varchar(30)) AS r_constraint_name,
         CAST(CASE WHEN k.contype = 'f' THEN CASE k.confdeltype WHEN 'c' THEN 'CASCADE'
              ELSE 'NO ACTION' END END AS varchar(9)) AS delete_rule,
         CAST('ENABLED' AS varchar(8)) AS status,
         CAST(vek_oci8.ora_name(ix.relname) AS varchar(30)) AS index_name
    FROM pg_constraint k
    JOIN pg_class c ON c.oid = k.conrelid
    JOIN pg_namespace n ON n.oid = c.relnamespace
    LEFT JOIN pg_constraint rk ON k.contype = 'f' AND rk.conrelid = k.confrelid
         AND rk.contype IN ('p', 'u') AND rk.conkey = k.confkey
    LEFT JOIN pg_class rc ON rc.oid = rk.conrelid
    LEFT JOIN pg_namespace rn ON rn.oid = rc.relnamespace
    LEFT JOIN pg_class ix ON ix.oid = k.conindid AND k.contype IN ('p', 'u')
   WHERE k.contype IN ('p', 'u', 'f', 'c')
     AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'vek_oci8', 'pg_toast')
     AND (pg_has_role(c.relowner, 'USAGE')
          OR has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, REFERENCES'))
  UNION ALL
  -- a disabled constraint is kept aside (the server has no switched-off constraint)
  SELECT CAST(vek_oci8.ora_name(n.nspname) AS varchar(30)),
         CAST(vek_oci8.ora_name(d.conname) AS varchar(30)),
         CAST(CASE d.contype WHEN 'f' THEN 'R' ELSE upper(d.contype::text) END AS varchar(1)),
         CAST(vek_oci8.ora_name(c.relname) AS varchar(30)),
         CAST(CASE WHEN d.contype = 'c' THEN vek_oci8.ora_condition(
                regexp_replace(d.definition, '^\s*CHECK\s*\((.*)\)\s*$', '\1', 'i')) END AS text),
         NULL, NULL, NULL, CAST('DISABLED' AS varchar(8)), NULL
    FROM vek_oci8.disabled_constraint d
    JOIN pg_class c ON c.oid = d.conrelid
    JOIN pg_namespace n ON n.oid = c.relnamespace
   WHERE pg_has_role(c.relowner, 'USAGE')
      OR has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, REFERENCES')
  UNION ALL
  SELECT CAST(vek_oci8.ora_name(n.nspname) AS varchar(30)),
         CAST('SYS_C' || lpad(c.oid::text || a.attnum::text, 7, '0') AS varchar(30)),
         CAST('C' AS varchar(1)),
         CAST(vek_oci8.ora_name(c.relname) AS varchar(30)),
         CAST('"' || vek_oci8.ora_name(a.attname) || '" IS NOT NULL' AS text),
         NULL, NULL, NULL, CAST('ENABLED' AS varchar(8)), NULL
    FROM pg_attribute a
    JOIN pg_class c ON c.oid = a.attrelid
    JOIN pg_namespace n ON n.oid = c.relnamespace
   WHERE a.attnotnull AND a.attnum > 0 AND NOT a.attisdropped AND a.attname <> 'rowid'
     AND c.relkind IN ('r', 'p')
     AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'vek_oci8', 'pg_toast')
     AND (pg_has_role(c.relowner, 'USAGE')
          OR has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, REFERENCES'));

CREATE OR REPLACE VIEW vek_oci8.user_constraints AS
  SELECT * FROM vek_oci8.all_constraints WHERE owner = vek_oci8.ora_name(current_user);

CREATE OR REPLACE VIEW vek_oci8.all_tab_columns AS
  SELECT CAST(vek_oci8.ora_name(n.nspname) AS varchar(30)) AS owner,
         CAST(vek_oci8.ora_name(c.relname) AS varchar(30)) AS table_name,
         CAST(vek_oci8.ora_name(a.attname) AS varchar(30)) AS column_name,
         t.data_type, t.data_length, t.data_precision, t.data_scale,
         CAST(CASE WHEN a.attnotnull THEN 'N' ELSE 'Y' END AS varchar(1)) AS nullable,
         CAST(row_number() OVER (PARTITION BY c.oid ORDER BY a.attnum) AS numeric) AS column_id,
         CAST(dd.t AS text) AS data_default,
         CAST(length(dd.t) AS numeric) AS default_length
    FROM pg_attribute a
    JOIN pg_class c ON c.oid = a.attrelid
    JOIN pg_namespace n ON n.oid = c.relnamespace
    LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
    CROSS JOIN LATERAL (SELECT COALESCE((SELECT w.written FROM vek_oci8.written_text w
                                          WHERE d.adbin IS NOT NULL AND w.relid = a.attrelid
                                            AND w.kind = 'd' AND w.name = a.attname
                                            AND w.deparsed = pg_get_expr(d.adbin, d.adrelid)),
                                        vek_oci8.ora_default(pg_get_expr(d.adbin, d.adrelid))) AS t) dd
    CROSS JOIN LATERAL vek_oci8.ora_type(a.atttypid, a.atttypmod) t
   WHERE a.attnum > 0 AND NOT a.attisdropped AND a.attname <> 'rowid'
     AND c.relkind IN ('r', 'p', 'v', 'm')
     AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'vek_oci8', 'pg_toast')
     AND (pg_has_role(c.relowner, 'USAGE')
          OR has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, REFERENCES'));

CREATE OR REPLACE VIEW vek_oci8.user_tab_columns AS
  SELECT table_name, column_name, data_type, data_length, data_precision, data_scale, nullable,
         column_id, data_default, default_length
    FROM vek_oci8.all_tab_columns WHERE owner = vek_oci8.ora_name(current_user);

CREATE OR REPLACE VIEW vek_oci8.user_segments AS
  SELECT CAST(vek_oci8.ora_name(c.relname) AS varchar(81)) AS segment_name,
         CAST(CASE c.relkind WHEN 'i' THEN 'INDEX' ELSE 'TABLE' END AS varchar(18))
           AS segment_type,
         CAST('USERS' AS varchar(30)) AS tablespace_name,
         CAST(pg_relation_size(c.oid) AS numeric) AS bytes,
         CAST(pg_relation_size(c.oid) / 8192 AS numeric) AS blocks,
         CAST(greatest(1, pg_relation_size(c.oid) / 65536) AS numeric) AS extents
    FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
   WHERE n.nspname = current_user AND c.relkind IN ('r', 'i', 'p')
     AND c.relname NOT LIKE 'vek\_rowid\_%';

-- Object privileges received and made.
CREATE OR REPLACE VIEW vek_oci8.all_tab_privs_recd AS
  SELECT CAST(vek_oci8.ora_name(CASE WHEN p.grantee = 0 THEN 'PUBLIC' ELSE ge.rolname END)
              AS varchar(30)) AS grantee,
         CAST(vek_oci8.ora_name(n.nspname) AS varchar(30)) AS owner,
         CAST(vek_oci8.ora_name(c.relname) AS varchar(30)) AS table_name,
         CAST(vek_oci8.ora_name(gr.rolname) AS varchar(30)) AS grantor,
         CAST(p.privilege_type AS varchar(40)) AS privilege,
         CAST(CASE WHEN p.is_grantable THEN 'YES' ELSE 'NO' END AS varchar(3)) AS grantable
    FROM pg_class c
    JOIN pg_namespace n ON n.oid = c.relnamespace
    CROSS JOIN LATERAL aclexplode(c.relacl) p
    LEFT JOIN pg_roles ge ON ge.oid = p.grantee
    JOIN pg_roles gr ON gr.oid = p.grantor
   WHERE c.relacl IS NOT NULL AND p.grantee <> c.relowner
     AND (p.grantee = 0 OR pg_has_role(p.grantee, 'USAGE'))
     AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'vek_oci8', 'pg_toast');

CREATE OR REPLACE VIEW vek_oci8.user_tab_privs_made AS
  SELECT CAST(vek_oci8.ora_name(CASE WHEN p.grantee = 0 THEN 'PUBLIC' ELSE ge.rolname END)
              AS varchar(30)) AS grantee,
         CAST(vek_oci8.ora_name(c.relname) AS varchar(30)) AS table_name,
         CAST(vek_oci8.ora_name(gr.rolname) AS varchar(30)) AS grantor,
         CAST(p.privilege_type AS varchar(40)) AS privilege,
         CAST(CASE WHEN p.is_grantable THEN 'YES' ELSE 'NO' END AS varchar(3)) AS grantable
    FROM pg_class c
    CROSS JOIN LATERAL aclexplode(c.relacl) p
    LEFT JOIN pg_roles ge ON ge.oid = p.grantee
    JOIN pg_roles gr ON gr.oid = p.grantor
   WHERE c.relacl IS NOT NULL AND p.grantee <> c.relowner
     AND c.relowner = (SELECT oid FROM pg_roles WHERE rolname = current_user);

-- System privileges: the predefined roles that stand for the ANY TABLE privileges.
CREATE OR REPLACE VIEW vek_oci8.user_sys_privs AS
  SELECT CAST(vek_oci8.ora_name(current_user) AS varchar(30)) AS username,
         CAST(p.privilege AS varchar(40)) AS privilege,
         CAST('NO' AS varchar(3)) AS admin_option
    FROM (VALUES ('pg_read_all_data', 'SELECT ANY TABLE'),
                 ('pg_write_all_data', 'INSERT ANY TABLE'),
                 ('pg_write_all_data', 'UPDATE ANY TABLE'),
                 ('pg_write_all_data', 'DELETE ANY TABLE')) AS p(role, privilege)
   WHERE pg_has_role(current_user, p.role, 'MEMBER')
  UNION ALL
  SELECT CAST(vek_oci8.ora_name(current_user) AS varchar(30)), CAST('CREATE SESSION' AS varchar(40)),
         CAST('NO' AS varchar(3))
  UNION ALL
  SELECT CAST(vek_oci8.ora_name(current_user) AS varchar(30)), CAST(p AS varchar(40)),
         CAST('NO' AS varchar(3))
    FROM unnest(ARRAY['CREATE TABLE', 'CREATE VIEW', 'CREATE SEQUENCE', 'CREATE PROCEDURE',
                      'CREATE TRIGGER']) AS p
   WHERE EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = current_user
                  AND has_schema_privilege(oid, 'CREATE'));

CREATE OR REPLACE VIEW vek_oci8.role_sys_privs AS
  SELECT CAST(vek_oci8.ora_name(r.rolname) AS varchar(30)) AS role,
         CAST(CASE WHEN r.rolname = 'pg_read_all_data' THEN 'SELECT ANY TABLE'
                   ELSE 'INSERT ANY TABLE' END AS varchar(40)) AS privilege,
         CAST('NO' AS varchar(3)) AS admin_option
    FROM pg_roles r
   WHERE r.rolname IN ('pg_read_all_data', 'pg_write_all_data')
     AND pg_has_role(current_user, r.oid, 'MEMBER');

-- Triggers on the tables and views a user can see.
CREATE OR REPLACE VIEW vek_oci8.all_triggers AS
  SELECT CAST(vek_oci8.ora_name(n.nspname) AS varchar(30)) AS owner,
         CAST(vek_oci8.ora_name(t.tgname) AS varchar(30)) AS trigger_name,
         CAST(vek_oci8.ora_name(n.nspname) AS varchar(30)) AS table_owner,
         CAST(vek_oci8.ora_name(c.relname) AS varchar(30)) AS table_name,
         CAST(CASE WHEN t.tgenabled = 'D' THEN 'DISABLED' ELSE 'ENABLED' END AS varchar(8)) AS status
    FROM pg_trigger t
    JOIN pg_class c ON c.oid = t.tgrelid
    JOIN pg_namespace n ON n.oid = c.relnamespace
   WHERE NOT t.tgisinternal
     AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'vek_oci8', 'pg_toast')
     AND (pg_has_role(c.relowner, 'USAGE')
          OR has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, REFERENCES'));

CREATE OR REPLACE VIEW vek_oci8.user_triggers AS
  SELECT trigger_name, table_owner, table_name, status FROM vek_oci8.all_triggers
   WHERE owner = vek_oci8.ora_name(current_user);

GRANT SELECT ON ALL TABLES IN SCHEMA vek_oci8 TO PUBLIC;
REVOKE ALL ON vek_oci8.disabled_constraint FROM PUBLIC;
REVOKE ALL ON vek_oci8.written_text FROM PUBLIC;
