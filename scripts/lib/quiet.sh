# shellcheck shell=bash
# Runs a command a script needs with its output held back: nothing shows when it succeeds, as
# Wine and CMake say much then; when it fails, the command, its status and all it said, since
# a step that stops without a word (127 for a missing command, say) leaves nothing to go on.
# Sourced. usage: quiet COMMAND...; messages begin with $quiet_name, or the script's name.
quiet() {
  local output status=0
  output=$(mktemp)
  # A file, not a pipe: what the command leaves running (Wine's server) cannot hold it open.
  "$@" > "$output" 2>&1 < /dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    echo "${quiet_name:-$0}: $* failed (status $status); its output:" >&2
    cat "$output" >&2
  fi
  rm -f "$output"
  return "$status"
}
