-- Constants and result codes shared by the system's packages and the server library.
CREATE OR REPLACE PACKAGE vek_util
AS
  C_package_release          CONSTANT PLS_INTEGER := 1012;

  TQ_SUCCESS                 CONSTANT PLS_INTEGER := 0;
  -- Product errors are raised as application errors: product code - 20000.
  TQ_ROW_NOT_FOUND           CONSTANT PLS_INTEGER := -20022;
  TQ_NO_PERMISSIONS          CONSTANT PLS_INTEGER := -20025;
  TQ_LOCK_CONFLICT           CONSTANT PLS_INTEGER := -20049;
  TQ_INVALID_SPATIAL_COLUMN  CONSTANT PLS_INTEGER := -20066;
  TQ_NAME_IN_USE             CONSTANT PLS_INTEGER := -20062;
  TQ_STATE_NOT_OPEN          CONSTANT PLS_INTEGER := -20088;

  C_owner                    CONSTANT VARCHAR2(32) := 'VEK';

  SUBTYPE identifier_t IS VARCHAR2(32);
END vek_util;
/
