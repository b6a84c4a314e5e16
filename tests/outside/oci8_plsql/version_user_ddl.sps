-- Test-only stand-in for the package installed with the schema: row ids of registered tables.
CREATE OR REPLACE PACKAGE version_user_ddl
AS
  C_package_release  CONSTANT PLS_INTEGER := 1000;
  FUNCTION next_row_id (owner_in IN VARCHAR2, registration_id_in IN INTEGER) RETURN INTEGER;
END version_user_ddl;
/
