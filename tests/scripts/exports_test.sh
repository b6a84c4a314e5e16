#!/usr/bin/env bash
# Lists what the server library exports: C names of the system's families only, never a
# C++ (mangled) name, and the names every host calls.
set -euo pipefail
lib=$1
exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
echo "$exports"
bad=$(echo "$exports" | grep -E '^_Z' || true)
[ -z "$bad" ] || { echo "C++ names exported:"; echo "$bad"; exit 1; }
for name in TQS_print_debug SB_init SB_put_row SB_get_row SB_send_buffer SB_receive_buffer \
    TQS_connect_to_valmon TQS_send_xdr_request TQS_retrieve_xdr_result TQS_get_admin_command \
    TQS_make_socket_inheritable; do
  # grep -x without -q reads all its input: an early exit would fail the echo under pipefail.
  echo "$exports" | grep -x "$name" >/dev/null || { echo "missing export $name"; exit 1; }
done
# The memory transports are set up inside the library only.
for name in CH_join_cmem CH_set_shared_memory CM_create SHM_client_create SHM_server_init; do
  if echo "$exports" | grep -x "$name" >/dev/null; then echo "exported $name"; exit 1; fi
done
echo "exports ok"
