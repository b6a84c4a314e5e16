-- Rows of LOCATORS and the locators' properties, kept as METADATA rows of the locator.
-- Nothing here commits.
CREATE OR REPLACE PACKAGE locator_util
AS
  C_package_release  CONSTANT PLS_INTEGER := 1005;

  TYPE locator_record_t IS RECORD (
    locator_id   INTEGER,
    name         VARCHAR2(32),
    owner        VARCHAR2(32),
    category     VARCHAR2(32),
    type         INTEGER,
    description  VARCHAR2(64));
  TYPE record_id_list_t IS TABLE OF INTEGER INDEX BY BINARY_INTEGER;
  TYPE property_list_t IS TABLE OF VARCHAR2(32) INDEX BY BINARY_INTEGER;
  TYPE value_list_t IS TABLE OF VARCHAR2(255) INDEX BY BINARY_INTEGER;

  PROCEDURE insert_locator (locator IN locator_record_t, num_properties IN INTEGER,
                            record_id_list IN record_id_list_t, property_list IN property_list_t,
                            value_list IN value_list_t);
  -- Replaces the locator's row and all its properties.
  PROCEDURE update_locator (locator IN locator_record_t, num_properties IN INTEGER,
                            record_id_list IN record_id_list_t, property_list IN property_list_t,
                            value_list IN value_list_t);
  PROCEDURE delete_locator (wanted_locator_id IN INTEGER);
END locator_util;
/
