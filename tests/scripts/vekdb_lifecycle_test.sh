#!/usr/bin/env bash
# The private database script in a cluster directory of its own: up, up again, down, up,
# and up after the server was killed; then the owner logs on and a wrong password is refused.
set -euo pipefail
top=$1
export VEKDB_DIR=$(mktemp -d /tmp/vekdb-lifecycle-XXXXXX)
chmod 0755 "$VEKDB_DIR"
export VEKDB_PASSWORD=lifecycle-pw
cleanup() { "$top/scripts/vekdb" down || true; rm -rf "$VEKDB_DIR"; }
trap cleanup EXIT
step() { echo "== $*"; }

step up;            "$top/scripts/vekdb" up
step "up again";    "$top/scripts/vekdb" up
step down;          "$top/scripts/vekdb" down
step up;            "$top/scripts/vekdb" up
step kill;          kill -9 "$(head -n 1 "$VEKDB_DIR/data/postmaster.pid")"
step "up after kill"; "$top/scripts/vekdb" up
eval "$("$top/scripts/vekdb" env)"
q() { PGPASSWORD=$1 psql -X -tA -h "$VEKDB_SOCKET_DIR" -p "$VEKDB_PORT" -U vek -d vek -c 'SELECT current_user'; }
step "owner logs on"; [ "$(q lifecycle-pw)" = vek ]
step "wrong password refused"
if q wrong-pw 2>/dev/null; then echo "a wrong password was accepted"; exit 1; fi
[ "$(stat -c %a "$VEKDB_PASSFILE")" = 600 ]
step "socket folder closed to others"; [ "$(stat -c %a "$VEKDB_SOCKET_DIR")" = 700 ]
step "kept password reused"
unset VEKDB_PASSWORD
"$top/scripts/vekdb" up
[ "$(q lifecycle-pw)" = vek ]
step "new password generated"
rm -f "$VEKDB_PASSFILE"
"$top/scripts/vekdb" up
generated=$(cat "$VEKDB_PASSFILE")
[ "${#generated}" -ge 16 ] && [ "$generated" != vek ]
[ "$(stat -c %a "$VEKDB_PASSFILE")" = 600 ]
[ "$(q "$generated")" = vek ]
if q lifecycle-pw 2>/dev/null; then echo "the replaced password was accepted"; exit 1; fi
if [ "$(id -u)" -eq 0 ]; then
  step "a cluster folder of another user refused"
  foreign=$(mktemp -d /tmp/vekdb-foreign-XXXXXX)
  chown nobody "$foreign"
  if VEKDB_DIR=$foreign "$top/scripts/vekdb" up 2>/dev/null; then
    rm -rf "$foreign"; echo "a foreign cluster folder was used"; exit 1
  fi
  [ ! -e "$foreign/data" ]
  rm -rf "$foreign"
fi
echo "lifecycle ok"
