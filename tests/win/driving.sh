# What the tests that drive the Windows build under wine share: the probe into the window's
# controls, waiting, and counting failures. Sourced after scripts/windows/wine-env; the caller
# sets desktop (the wine desktop's name), probe_exe (the probe's path as wine sees it), work (a
# scratch folder of its own) and failures=0. Every wait here has a limit: a test that finds the
# window stuck fails with what it found instead of waiting for ever.
# shellcheck shell=bash disable=SC2154

# win_path PATH: the host's PATH as wine sees it (drive Z:).
win_path() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# fail WHAT: says WHAT failed and counts it.
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect WHAT ACTUAL EXPECTED: a failure, with both values, when ACTUAL is not EXPECTED.
expect() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    printf '  got:      %q\n  expected: %q\n' "$2" "$3" >&2
  fi
}

# poll SECONDS COMMAND...: runs COMMAND every quarter second until it succeeds; false when
# SECONDS pass first.
poll() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  while true; do
    "$@" && return 0
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.25
  done
}

# bounded SECONDS COMMAND...: COMMAND, stopped after SECONDS (and killed 5 s later when it
# ignores that); its status, or 124 when it was stopped.
bounded() {
  local limit=$1
  shift
  timeout -k 5 "$limit" "$@"
}

# wine_do COMMAND...: a wine program of the build, without input or output, stopped after 60 s.
wine_do() { wine_bounded 60 "$kestrin_wine" "$@"; }

# end_process PID: stops the process and waits at most 10 s for it to end, then kills it.
end_process() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 40); do kill -0 "$1" 2>/dev/null || break; sleep 0.25; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# probe COMMAND ARGS...: the probe's answer, printed as it is, with its status: 0 done, 1 no
# such window or control, 2 a command it does not know. A run that ends otherwise (wine failed
# to start it, or it was stopped after 20 s) is tried once more, so that a machine's hiccup is
# not read as an empty answer. The answer goes through a file, not a pipe: a wine helper
# process started along with the probe would inherit a pipe and keep it open, and reading it
# would then never end.
probe() {
  local out status
  out=$(mktemp "$work/probe.XXXXXX")
  for _ in 1 2; do
    KESTRIN_WIN_DESKTOP=$desktop bounded 20 "${kestrin_locale_env[@]}" "$kestrin_wine" "$probe_exe" "$@" \
      </dev/null >"$out" 2>/dev/null
    status=$?
    [ "$status" -le 2 ] && break
  done
  cat "$out"
  rm -f "$out"
  return "$status"
}
