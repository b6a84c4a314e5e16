-- Layers taken over from tables that already hold Oracle Spatial geometry. Nothing here
-- commits.
CREATE OR REPLACE PACKAGE sdo_util
AS
  C_package_release  CONSTANT PLS_INTEGER := 1000;

  -- Writes the layer's LAYERS and GEOMETRY_COLUMNS rows and its table's TABLE_REGISTRY row.
  -- The caller must own the table, or be VEK.
  PROCEDURE register_layer (layer IN vek.layers_util.layer_record_t,
                            gcol IN vek.layers_util.geocol_record_t,
                            registration IN vek.registry_util.registration_record_t);
END sdo_util;
/
