-- Rows of STATES, STATE_LINEAGES, MVTABLES_MODIFIED and VERSIONS, and the session's current
-- state that the multiversion views read. Nothing here commits.
CREATE OR REPLACE PACKAGE version_util
AS
  C_package_release  CONSTANT PLS_INTEGER := 1026;
  C_state_open       CONSTANT PLS_INTEGER := 1;
  C_state_closed     CONSTANT PLS_INTEGER := 2;
  C_name_rule_generate CONSTANT PLS_INTEGER := 1;

  SUBTYPE state_id_t IS INTEGER;
  TYPE state_list_t IS TABLE OF INTEGER INDEX BY BINARY_INTEGER;
  TYPE version_record_t IS RECORD (
    name               VARCHAR2(64),
    owner              VARCHAR2(32),
    version_id         INTEGER,
    status             INTEGER,
    state_id           INTEGER,
    description        VARCHAR2(65),
    parent_name        VARCHAR2(64),
    parent_owner       VARCHAR2(32),
    parent_version_id  INTEGER,
    creation_time      DATE);

  -- A new state under parent_id (1 open, 2 closed), owned by the caller; its id is the next
  -- free one. A parent that does not exist is refused with TQ_STATE_NOEXIST.
  PROCEDURE insert_state (parent_id IN state_id_t, open_or_closed IN INTEGER,
                          new_state_id OUT state_id_t);
  PROCEDURE delete_states (state_list IN state_list_t);
  PROCEDURE open_state (wanted_state_id IN state_id_t);
  PROCEDURE close_state (wanted_state_id IN state_id_t);
  PROCEDURE flag_mvtable_modified (mvtable_id IN INTEGER, wanted_state_id IN state_id_t);

  -- The state the session's multiversion views show (0 until set).
  FUNCTION current_state RETURN state_id_t;
  PROCEDURE set_current_state (wanted_state_id IN state_id_t);
  -- 1 when the state is in the lineage of the current state, else 0.
  FUNCTION in_current_lineage (wanted_state_id IN NUMBER) RETURN INTEGER;
  -- Raises TQ_STATE_NOT_OPEN unless the current state is open and the caller's.
  PROCEDURE current_version_writable;

  PROCEDURE insert_version (version IN version_record_t, name_rule IN INTEGER,
                            new_version_name OUT VARCHAR2);
  PROCEDURE update_version (version IN version_record_t);
  PROCEDURE change_version_state (version_name IN VARCHAR2, old_state_id IN state_id_t,
                                  new_state_id IN state_id_t);
  -- version_name is "owner.name" (split at the first dot) or the caller's own "name".
  PROCEDURE delete_version (version_name IN VARCHAR2);
  PROCEDURE rename_version (version_owner IN VARCHAR2, old_name IN VARCHAR2,
                            new_name IN VARCHAR2);
  PROCEDURE trim_state (high_state_id IN state_id_t, low_state_id IN state_id_t);
  PROCEDURE range_delete_ok (start_id IN state_id_t, end_id IN state_id_t);
END version_util;
/
