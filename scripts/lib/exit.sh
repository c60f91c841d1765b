# shellcheck shell=bash
# at_exit COMMAND...: runs COMMAND when the script ends, however it ends (an interrupt or a
# termination too), the latest first, so that what was started last is stopped first and a
# folder goes only after the processes that write into it. Sourced by the other helpers here.
[ -n "${_booster_exit_sh:-}" ] && return 0
_booster_exit_sh=1
_booster_at_exit=()

at_exit() {
  _booster_at_exit+=("$*")
  trap _booster_run_at_exit EXIT
  trap 'exit 130' INT TERM
}

_booster_run_at_exit() {
  local i
  for ((i = ${#_booster_at_exit[@]} - 1; i >= 0; i--)); do
    eval "${_booster_at_exit[i]}" || true
  done
  _booster_at_exit=()
}

# stop_process PID: ends a process this script started and waits for it, quietly.
stop_process() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
