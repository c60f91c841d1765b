# shellcheck shell=bash
# A private Wine prefix for the Windows programs' tests, benches and pictures:
#   source scripts/lib/wine.sh
#   wine_prefix FOLDER
# exports WINEPREFIX (FOLDER/prefix) and a private unixODBC configuration (ODBCSYSINI,
# FOLDER/odbc) whose driver "SQL Server" is FreeTDS: Wine's odbc32 hands ODBC calls to the
# machine's unixODBC, and the Windows program asks for the driver by its Windows name. Then it
# makes the prefix (wineboot), on the display the script has set (or none). The Wine server is
# stopped when the script ends.
[ -n "${_booster_wine_sh:-}" ] && return 0
_booster_wine_sh=1
source "$(dirname "${BASH_SOURCE[0]}")/exit.sh"

wine_prefix() {
  local folder=$1
  export WINEPREFIX=$folder/prefix ODBCSYSINI=$folder/odbc
  # No debug chatter, and no offer to download Mono or Gecko into a test's prefix.
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX" "$ODBCSYSINI"
  printf '[SQL Server]\nDescription=FreeTDS as the Windows driver name\nDriver=libtdsodbc.so\n' \
    >"$ODBCSYSINI/odbcinst.ini"
  : >"$ODBCSYSINI/odbc.ini"
  at_exit 'wineserver -k 2>/dev/null'
  wineboot -i >/dev/null 2>&1
}

# wine_new_session: a Wine server of its own that stays between programs (each program then
# starts quickly). A session's desktop belongs to the display (or none) its first program
# found: a stage with another display starts a new session.
wine_new_session() {
  wineserver -k 2>/dev/null || true
  wineserver -p
}
