# shellcheck shell=bash
# A display of the script's own: display_start [WIDTHxHEIGHT] starts Xvfb on a display number
# no one else holds (Xvfb picks it), exports DISPLAY, and starts openbox on it as the window
# manager, since the window tests and benches need one to activate and ping windows. Both are
# stopped when the script ends.
[ -n "${_booster_display_sh:-}" ] && return 0
_booster_display_sh=1
source "$(dirname "${BASH_SOURCE[0]}")/exit.sh"

display_start() {
  local size=${1:-1280x800} fifo number
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/booster-display-XXXXXX")
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  local xvfb=$!
  at_exit stop_process "$xvfb"
  read -r -t 30 number <"$fifo" || true
  rm -f "$fifo"
  [ -n "$number" ] || { echo "$(basename "$0"): Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
  unset WAYLAND_DISPLAY
  openbox >/dev/null 2>&1 &
  at_exit stop_process "$!"
}
