#!/usr/bin/env bash
# The Debian package, installed the way a user's machine sees it: CPack builds it from the
# build folder, `dpkg -x` unpacks it into a scratch root, and both programs run from there.
#   package_test.sh CMAKE_COMMAND BUILD_FOLDER
# Checks: the laid-out files, a valid desktop entry, Depends taken from the shared libraries,
# no path of the source or build tree in any installed file, the CLI's --help, the window's
# first paint on the offscreen platform, and the browser-pane module loaded from
# <root>/usr/lib/kestrinseo.
set -euo pipefail
cmake_command=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
cpack_command="$(dirname "$cmake_command")/cpack"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-package.XXXXXX")
window_pid=""
cleanup() {
  if [ -n "$window_pid" ]; then kill -KILL "$window_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "package_test: $*" >&2
  exit 1
}

"$cpack_command" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/out/kestrinseo_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no kestrinseo_*.deb"
deb=${debs[0]}

depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libqt6webenginewidgets6 libcurl4 libc6 libqt6webenginecore6-bin; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
for file in usr/bin/kestrinseo usr/bin/kestrinseo-cli usr/lib/kestrinseo/libkestrin_browser_pane.so \
  usr/share/applications/kestrinseo.desktop usr/share/icons/hicolor/scalable/apps/kestrinseo.svg \
  usr/share/doc/kestrinseo/README.md; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/kestrinseo.desktop" || fail "invalid desktop entry"
fi

# Nothing installed may point back at the trees it was built from.
while IFS= read -r -d '' file; do
  for tree in "$source_dir" "$build"; do
    if strings -a "$file" | grep -qF "$tree"; then
      fail "${file#"$root"} names $tree: $(strings -a "$file" | grep -F "$tree" | head -n 3)"
    fi
  done
done < <(find "$root" -type f -print0)

# The command-line tool.
help=$("$root/usr/bin/kestrinseo-cli" --help) || fail "kestrinseo-cli --help failed"
[[ "$help" == Usage:* ]] || fail "kestrinseo-cli --help printed: $help"

# The window, offscreen: it paints and quits (the start-up probe ends it after its first paint).
export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 KESTRIN_SITE_HOST=127.0.0.1:9
probe_out=$(KESTRIN_STARTUP_PROBE=1 timeout 120 "$root/usr/bin/kestrinseo" 2>"$scratch/probe.err") ||
  { cat "$scratch/probe.err" >&2; fail "the window ended with status $?"; }
[ "$probe_out" = first-paint ] || { cat "$scratch/probe.err" >&2; fail "the window did not paint: $probe_out"; }

# The browser panes come after the first paint, from the module in <root>/usr/lib/kestrinseo.
module="$root/usr/lib/kestrinseo/libkestrin_browser_pane.so"
"$root/usr/bin/kestrinseo" >/dev/null 2>"$scratch/window.err" &
window_pid=$!
loaded=""
for _ in $(seq 1 600); do
  if grep -qF "$module" "/proc/$window_pid/maps" 2>/dev/null; then
    loaded=yes
    break
  fi
  grep -q "browser pane:" "$scratch/window.err" && break
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.1
done
kill -KILL "$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
window_pid=""
[ -n "$loaded" ] || { cat "$scratch/window.err" >&2; fail "the window did not load $module"; }

echo "package_test: $(basename "$deb") installs and runs from a scratch root"
