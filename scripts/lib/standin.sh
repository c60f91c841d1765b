# shellcheck shell=bash
# The SQL Server stand-in (moks-testserver) for the scripts, benches and end-to-end tests:
#   source scripts/lib/standin.sh
#   standin_start PROGRAM FOLDER [OPTIONS...]   # sets standin_port and standin_pid
#   standin_stop PID
# A stand-in started here listens on a free port of 127.0.0.1 and is stopped when the script
# ends, whichever way it ends.
[ -n "${_booster_standin_sh:-}" ] && return 0
_booster_standin_sh=1
source "$(dirname "${BASH_SOURCE[0]}")/exit.sh"

_booster_standins=()

# standin_start PROGRAM FOLDER [OPTIONS...]: starts PROGRAM (a moks-testserver) with its
# databases in FOLDER/data, on a port of the system's choosing and with OPTIONS (--login,
# --moks-rows, --slow, ...); its output goes to FOLDER/server.out, its errors to
# FOLDER/server.err. Returns when it listens, with its port in standin_port and its process in
# standin_pid; ends the script if it stops before that or does not listen within
# STANDIN_TIMEOUT seconds (default 600: seeding millions of rows takes minutes).
standin_start() {
  local program=$1 folder=$2
  shift 2
  mkdir -p "$folder"
  : >"$folder/server.out"
  # Registered at the first start, after the caller's own clean-up of its folders: the
  # stand-ins stop before their folders go.
  ((${#_booster_standins[@]})) || at_exit standin_stop_all
  "$program" --data "$folder/data" --port 0 "$@" >"$folder/server.out" 2>"$folder/server.err" &
  standin_pid=$!
  _booster_standins+=("$standin_pid")
  standin_port=""
  local deadline=$((SECONDS + ${STANDIN_TIMEOUT:-600})) line
  while ((SECONDS < deadline)); do
    if line=$(grep -m1 '^listening on 127.0.0.1:' "$folder/server.out"); then
      standin_port=${line##*:}
      return 0
    fi
    kill -0 "$standin_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "$(basename "$0"): the stand-in in $folder did not start" >&2
  cat "$folder/server.err" >&2
  exit 1
}

# standin_stop PID: stops one stand-in before the script ends (a fresh one per round, a
# restart on the same data).
standin_stop() {
  stop_process "$1"
  local i
  for i in "${!_booster_standins[@]}"; do
    [ "${_booster_standins[i]}" != "$1" ] || unset '_booster_standins[i]'
  done
}

standin_stop_all() {
  local pid
  for pid in "${_booster_standins[@]}"; do stop_process "$pid"; done
  _booster_standins=()
}

# standin_password PURPOSE: a fresh password for one script's stand-in, never written to a
# command line of the program under test (it goes through the INI file).
standin_password() {
  printf '%s-%s\n' "$1" "$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
}

# standin_odbc PORT USER PASSWORD [DRIVER]: the ODBC connection string for isql against the
# stand-in on PORT; DRIVER is FreeTDS unless named ("SQL Server" in a Wine ODBC configuration).
standin_odbc() {
  printf 'DRIVER={%s};SERVER=127.0.0.1;PORT=%s;UID=%s;PWD={%s};TDS_Version=7.4\n' \
    "${4:-FreeTDS}" "$1" "$2" "$3"
}
