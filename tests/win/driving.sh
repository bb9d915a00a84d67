# What the tests that drive the Windows build under wine share: the probe into the window's
# controls, waiting, and counting failures. Sourced after scripts/windows/wine-env; the caller
# sets desktop (the wine desktop's name), probe_exe (the probe's path as wine sees it) and
# failures=0.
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

# probe COMMAND ARGS...: the probe's answer, printed as it is, with its status: 0 done, 1 no
# such window or control, 2 a command it does not know. A run that ends otherwise (wine failed
# to start it, or it was stopped after 20 s) is tried once more, so that a machine's hiccup is
# not read as an empty answer.
probe() {
  local out status
  for _ in 1 2; do
    # The dot keeps the answer's last line breaks, which $(...) would drop.
    out=$(
      KESTRIN_WIN_DESKTOP=$desktop timeout 20 "${kestrin_locale_env[@]}" "$kestrin_wine" "$probe_exe" "$@" 2>/dev/null
      status=$?
      printf .
      exit "$status"
    )
    status=$?
    [ "$status" -le 2 ] && break
  done
  printf '%s' "${out%.}"
  return "$status"
}
