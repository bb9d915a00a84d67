#!/usr/bin/env bash
# The Windows installer, run the way a user runs it, under wine in a wine prefix of its own on
# an Xvfb screen of its own:
#   windows_installer_test.sh INSTALLER BUILD_FOLDER
# (BUILD_FOLDER is the `windows` preset's folder; its zh_CN locale gives wine code page 936.)
# (the `windows-x86` preset's folder gives 32-bit wine and a 32-bit prefix.)
# Checks: the installer, both programs and the uninstaller carry the product's icon (16 to
# 256 pixels) and version information; a silent install (/S) lays out the programs, the README
# and the uninstaller in Program Files, the Start-menu and desktop shortcuts and the
# Add/Remove programs entry; the installed window program opens its window; while it runs a
# silent install and a silent uninstall (run in place with _?=, so that its exit code is its
# own) both fail with exit code 2 and change nothing; the window closes on request; the
# installed kestrinseo-cli.exe answers --help; a silent uninstall (which relaunches itself from
# the temporary folder and returns at once) removes the folder, the shortcuts and the entry
# within a time limit.
set -euo pipefail
installer=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
[ -f "$installer" ] || { echo "windows_installer_test: no installer at $1" >&2; exit 1; }

# The build's wine environment (its locale), then a prefix and a screen of this test.
# shellcheck source=../../scripts/windows/wine-env
. "$source_dir/scripts/windows/wine-env" "$build"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-installer.XXXXXX")
export WINEPREFIX="$scratch/prefix"
xvfb_pid=""
window_pid=""
cleanup() {
  [ -n "$window_pid" ] && kill -KILL "$window_pid" 2>/dev/null || true
  wine_bounded 30 "$kestrin_wineserver" -k || true
  wine_bounded 60 "$kestrin_wineserver" -w || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "windows_installer_test: $*" >&2
  exit 1
}
command -v x86_64-w64-mingw32-windres >/dev/null || fail "x86_64-w64-mingw32-windres is missing"

# -displayfd: Xvfb picks a free display number itself and writes it once it is listening.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
[ -s "$scratch/display" ] || { cat "$scratch/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=":$(head -n 1 "$scratch/display")"

mkdir -p "$WINEPREFIX"
"${kestrin_locale_env[@]}" "$kestrin_wineserver" -p </dev/null >/dev/null 2>&1
timeout 300 "${kestrin_locale_env[@]}" "$kestrin_wine" wineboot --init </dev/null >/dev/null 2>&1 || true
[ -d "$WINEPREFIX/drive_c/windows/system32" ] || fail "wineboot made no prefix: $(ls -A "$WINEPREFIX")"

# --- the installer's icon and version information ------------------------------------------------
# resources_of FILE: the file's resources as windres reads them.
resources_of() { x86_64-w64-mingw32-windres -i "$1" -O rc 2>/dev/null; }
check_branding() {
  local file=$1 rc
  rc=$(resources_of "$file")
  [ "$(grep -c 'RT_ICON \*/' <<<"$rc")" -ge 5 ] || fail "$(basename "$file") lacks the icon's five sizes"
  grep -q 'VALUE "ProductName", "KestrinSEO"' <<<"$rc" || fail "$(basename "$file") has no ProductName"
  grep -q 'VALUE "CompanyName", "KestrinSEO"' <<<"$rc" || fail "$(basename "$file") has no CompanyName"
  grep -q 'VALUE "LegalCopyright"' <<<"$rc" || fail "$(basename "$file") has no LegalCopyright"
  grep -q "VALUE \"FileVersion\", \"$version\"" <<<"$rc" || fail "$(basename "$file") is not version $version"
}
version=$(sed -n 's/^project(KestrinSEO VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
check_branding "$installer"

drive_c="$WINEPREFIX/drive_c"
folder="$drive_c/Program Files/KestrinSEO"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KestrinSEO'

# --- silent install ---------------------------------------------------------------------------
timeout 180 "${kestrin_locale_env[@]}" "$kestrin_wine" "$installer" /S </dev/null >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "the silent install failed ($?)"; }
for file in kestrinseo.exe kestrinseo-cli.exe README.md uninstall.exe; do
  [ -f "$folder/$file" ] || fail "the install lacks Program Files/KestrinSEO/$file"
done
cmp -s "$folder/README.md" "$source_dir/README.md" || fail "the installed README.md differs from the source's"
shortcut=$(find "$drive_c" -path '*Start Menu/Programs/KestrinSEO/KestrinSEO.lnk' -print -quit)
[ -n "$shortcut" ] || fail "no Start-menu shortcut KestrinSEO/KestrinSEO.lnk"
desktop_shortcut=$(find "$drive_c" -path '*Desktop/KestrinSEO.lnk' -print -quit)
[ -n "$desktop_shortcut" ] || fail "no desktop shortcut KestrinSEO.lnk (chosen by default)"
for file in kestrinseo.exe kestrinseo-cli.exe uninstall.exe; do check_branding "$folder/$file"; done
strings -a -el "$shortcut" | grep -qi 'kestrinseo\.exe' || strings -a "$shortcut" | grep -qi 'kestrinseo\.exe' ||
  fail "the shortcut does not point at kestrinseo.exe"
entry=$(timeout 60 "${kestrin_locale_env[@]}" "$kestrin_wine" reg query "$key" </dev/null 2>&1 | tr -d '\r') ||
  fail "no Add/Remove programs entry: $entry"
[[ "$entry" == *DisplayName*KestrinSEO* ]] || fail "the entry lacks its DisplayName: $entry"
[[ "$entry" == *UninstallString*uninstall.exe* ]] || fail "the entry lacks its UninstallString: $entry"

# --- the installed window program -----------------------------------------------------------------
windows_of_program() { xdotool search --onlyvisible --name 'KestrinSEO' 2>/dev/null || true; }
[ -z "$(windows_of_program)" ] || fail "a KestrinSEO window is open before the program starts"
(cd "$folder" && exec "${kestrin_locale_env[@]}" "$kestrin_wine" 'C:\Program Files\KestrinSEO\kestrinseo.exe' \
  </dev/null >"$scratch/window.log" 2>&1) &
window_pid=$!
shown=""
for _ in $(seq 600); do
  shown=$(windows_of_program)
  [ -n "$shown" ] && break
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$shown" ] || { cat "$scratch/window.log" >&2; fail "the installed kestrinseo.exe showed no window within 60 s"; }
echo "windows_installer_test: the window is up: $(xdotool getwindowname "$(echo "$shown" | head -n 1)")"

# --- the installer and the uninstaller while the program runs ---------------------------------------
# uninstall_in_place: the uninstaller run silently from the install folder itself (_?=), so that
# it neither copies itself away nor returns before it is done: its exit code is its own. _?= must
# stand last and unquoted: the folder's two words go as two arguments, which wine joins with a
# space and does not quote.
uninstall_in_place() {
  timeout 120 "${kestrin_locale_env[@]}" "$kestrin_wine" 'C:\Program Files\KestrinSEO\uninstall.exe' /S \
    '_?=C:\Program' 'Files\KestrinSEO' </dev/null
}
# state: what an install or uninstall would change (the files and their bytes, the shortcuts, the
# Add/Remove entry).
state() {
  (cd "$drive_c" && find . \( -path './Program Files/KestrinSEO/*' -o -name 'KestrinSEO*.lnk' -o -name '卸载 KestrinSEO.lnk' \) \
    -type f -print0 | sort -z | xargs -0 md5sum)
  timeout 60 "${kestrin_locale_env[@]}" "$kestrin_wine" reg query "$key" </dev/null 2>&1 | tr -d '\r'
}
before=$(state)
status=0
timeout 180 "${kestrin_locale_env[@]}" "$kestrin_wine" "$installer" /S </dev/null >"$scratch/over.log" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "a silent install over the running program ended with $status, not 2"
[ "$(state)" = "$before" ] || fail "a silent install over the running program changed the installation"
status=0
uninstall_in_place >"$scratch/uninstall-running.log" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "a silent uninstall while the program runs ended with $status, not 2"
[ "$(state)" = "$before" ] || fail "a silent uninstall while the program runs changed the installation"
kill -0 "$window_pid" 2>/dev/null || fail "the program ended while the installer ran"
# Closed as a person closes it: taskkill without /f sends the window WM_CLOSE.
timeout 60 "${kestrin_locale_env[@]}" "$kestrin_wine" taskkill /im kestrinseo.exe </dev/null >/dev/null 2>&1 || true
for _ in $(seq 300); do
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$window_pid" 2>/dev/null; then fail "kestrinseo.exe did not end within 30 s of being closed"; fi
wait "$window_pid" || fail "kestrinseo.exe ended with status $?"
window_pid=""

# --- the installed command-line tool --------------------------------------------------------------
help=$(timeout 60 "${kestrin_locale_env[@]}" "$kestrin_wine" 'C:\Program Files\KestrinSEO\kestrinseo-cli.exe' --help \
  </dev/null 2>&1 | tr -d '\r') || fail "kestrinseo-cli.exe --help failed: $help"
[[ "$help" == Usage:* ]] || fail "kestrinseo-cli.exe --help printed: $help"

# --- the uninstaller and a file it cannot remove -----------------------------------------------------
# A program (the probe) holds README.md open: the uninstaller stops with exit code 3 and keeps
# the Add/Remove entry and the shortcuts, so that it can be run again.
probe_exe=$build/tests/win/kestrin_win_probe.exe
if [ -f "$probe_exe" ]; then
  "${kestrin_locale_env[@]}" "$kestrin_wine" "$(printf 'Z:%s' "${probe_exe//\//\\}")" hold \
    'C:\Program Files\KestrinSEO\README.md' 60 </dev/null >"$scratch/hold.out" 2>/dev/null &
  holder_pid=$!
  for _ in $(seq 300); do
    grep -q held "$scratch/hold.out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q held "$scratch/hold.out" || fail "the probe could not hold README.md open"
  status=0
  uninstall_in_place >"$scratch/uninstall-held.log" 2>&1 || status=$?
  [ "$status" -eq 3 ] || fail "the uninstaller ended with $status, not 3, while README.md could not be removed"
  [ -f "$folder/README.md" ] || fail "README.md went although it was held open"
  timeout 60 "${kestrin_locale_env[@]}" "$kestrin_wine" reg query "$key" </dev/null >/dev/null 2>&1 ||
    fail "the uninstaller removed the Add/Remove entry while a file was left"
  [ -e "$shortcut" ] || fail "the uninstaller removed the Start-menu shortcut while a file was left"
  kill "$holder_pid" 2>/dev/null
  wait "$holder_pid" 2>/dev/null || true
  # Held no more: the uninstall below removes what is left.
else
  echo "windows_installer_test: no $probe_exe: the held-file case is left out" >&2
fi

# --- silent uninstall ------------------------------------------------------------------------------
timeout 120 "${kestrin_locale_env[@]}" "$kestrin_wine" 'C:\Program Files\KestrinSEO\uninstall.exe' /S \
  </dev/null >"$scratch/uninstall.log" 2>&1 || { cat "$scratch/uninstall.log" >&2; fail "the uninstaller failed ($?)"; }
# The uninstaller has copied itself to the temporary folder and works from there.
for _ in $(seq 600); do
  [ -e "$folder" ] || break
  sleep 0.1
done
[ ! -e "$folder" ] || fail "Program Files/KestrinSEO is still there 60 s after the uninstall: $(ls -A "$folder")"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is still there after the uninstall"
[ ! -e "$desktop_shortcut" ] || fail "the desktop shortcut is still there after the uninstall"
if timeout 60 "${kestrin_locale_env[@]}" "$kestrin_wine" reg query "$key" </dev/null >/dev/null 2>&1; then
  fail "the Add/Remove programs entry is still there after the uninstall"
fi
echo "windows_installer_test: passed"
