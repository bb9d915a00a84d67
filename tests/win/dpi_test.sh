#!/usr/bin/env bash
# dpi_test.sh <build folder> [screenshot folder]
#
# The Win32 window at 96 and at 144 DPI, under wine on a screen large enough for the scaled
# window (Xvfb, 1920 x 1440, inside a wine desktop): at 96 DPI the window's places are the
# layout's; the WM_DPICHANGED handler (called by kestrin_win_probe.exe, since wine sends no such
# message) moves every control to MulDiv(place, 144, 96) and back; and started at 144 DPI (wine
# hands HKCU\Control Panel\Desktop\LogPixels to GetDpiForWindow) the window opens with every
# control at MulDiv(place, 144, 96), its client area scaled and its frame centred by the scaled
# outer size. Screenshots of page 原创生成 at both go to the screenshot folder (default
# <build>/tests/win/screenshots: dpi-96.png, dpi-144.png). Expects the build's wineserver to be
# running and KESTRIN_STAND_IN_LAUNCHER, as tests/win/window_test.sh does.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: dpi_test.sh <build folder> [screenshot folder]}" && pwd)
shots=${2:-$build/tests/win/screenshots}
mkdir -p "$shots"
# shellcheck source=../../scripts/windows/wine-env
. "$root/scripts/windows/wine-env" "$build"
# shellcheck source=driving.sh
. "$here/driving.sh"
[ -n "${KESTRIN_STAND_IN_LAUNCHER:-}" ] || { echo "dpi_test: KESTRIN_STAND_IN_LAUNCHER is not set" >&2; exit 1; }

app=$(win_path "$build/src/app/kestrinseo.exe")
probe_exe=$(win_path "$build/tests/win/kestrin_win_probe.exe")
work=$(mktemp -d /tmp/kestrin-dpi-test.XXXXXX)
desktop="kestrin-dpi-$$"
screen_w=1920
screen_h=1440

failures=0
xvfb_pid="" app_pid="" stand_in_port=""
set_dpi() { wine_do reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f; }
cleanup() {
  [ -n "$app_pid" ] && end_process "$app_pid"
  [ -n "$stand_in_port" ] && curl -s -m 5 -d "$stand_in_port" "http://$KESTRIN_STAND_IN_LAUNCHER/_stop" >/dev/null
  # The prefix back at 96 DPI and on the null display driver the tests under ctest use.
  set_dpi 96
  "$root/scripts/windows/wine-session" start "$build" >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# mul_div VALUE: MulDiv(VALUE, 144, 96), rounded half away from zero as MulDiv rounds.
mul_div() { local v=$1; if [ "$v" -ge 0 ]; then echo $(((v * 144 + 48) / 96)); else echo $((-((-v * 144 + 48) / 96))); fi; }
# scaled_places: the places on stdin ("id left top width height"), each number scaled.
scaled_places() {
  local id l t w h
  while read -r id l t w h; do echo "$id $(mul_div "$l") $(mul_div "$t") $(mul_div "$w") $(mul_div "$h")"; done
}
# The main window's controls (its own children: the tab control, the pages' controls and the
# browser panes), sorted by id.
places() { probe places main | tr -d '\r' | sort -n; }
screen_file() { ls "$work"/fb/Xvfb_screen0; }
shot() {
  local x y w h rest
  read -r x y w h rest < <(probe window main) || return 0
  python3 "$here/xwd_to_png.py" "$(screen_file)" "$shots/$1.png" "$x" "$y" "$w" "$h"
}
click_tab() {
  local x y w h
  read -r x y w h < <(probe tab "$1") || { fail "no tab $1"; return 1; }
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}

mkdir -p "$work/fb"
Xvfb -displayfd 3 -screen 0 "${screen_w}x${screen_h}x24" -fbdir "$work/fb" -nolisten tcp 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
poll 15 test -s "$work/display" || { echo "dpi_test: no X server could start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -1 "$work/display")"

answer=$(curl -s -m 10 -X POST "http://$KESTRIN_STAND_IN_LAUNCHER/_start") || answer=""
stand_in_port=${answer%% *}
[[ "$stand_in_port" =~ ^[0-9]+$ ]] || { stand_in_port=""; echo "dpi_test: no stand-in ($answer)" >&2; exit 1; }
host="127.0.0.1:$stand_in_port"

# start_at DPI: the prefix's screen at DPI (a fresh wineserver reads it), then the program.
start_at() {
  set_dpi "$1"
  "$root/scripts/windows/wine-session" display "$build" ||
    { echo "dpi_test: wine could not be started on the X server" >&2; exit 1; }
  KESTRIN_PRIMARY_HOST=$host KESTRIN_BATCH_HOST=$host KESTRIN_SITE_HOST=$host \
    "${kestrin_locale_env[@]}" "$kestrin_wine" explorer "/desktop=$desktop,${screen_w}x${screen_h}" "$app" \
    >"$work/app-$1.log" 2>&1 &
  app_pid=$!
  poll 60 probe window main >/dev/null || { echo "dpi_test: the window did not appear at $1 DPI" >&2; exit 1; }
  click_tab 1
  poll 5 test "$(probe selected-tab)" = 1 || fail "page 原创生成 not selected at $1 DPI"
  sleep 1
}
stop_app() {
  end_process "$app_pid"
  app_pid=""
  "$root/scripts/windows/wine-session" stop "$build"
}

# --- 96 DPI: the layout's own places; the handler scales them and brings them back ----------------
start_at 96
read -r fx fy fw fh cx cy cw ch _ < <(probe window main)
expect "client area at 96 DPI" "$cw $ch" "864 616"
expect "frame centred by 867 x 643 at 96 DPI" "$fx $fy" "$(((screen_w - 867) / 2)) $(((screen_h - 643) / 2))"
at96=$(places)
[ "$(wc -l <<<"$at96")" -ge 45 ] || fail "the window has fewer than 45 controls: $at96"
grep -q '^1005 70 493 72 24$' <<<"$at96" || fail "编辑框5 is not at the layout's place at 96 DPI: $at96"
grep -q '^1708 120 532 96 30$' <<<"$at96" || fail "按钮12 is not at the layout's place at 96 DPI: $at96"
grep -q '^1615 96 200 424 200$' <<<"$at96" || fail "编辑框9 is not at the layout's place at 96 DPI: $at96"
shot dpi-96
scaled96=$(scaled_places <<<"$at96")

probe dpi-changed main 144
read -r _ _ _ _ _ _ cw ch _ < <(probe window main)
expect "client area after WM_DPICHANGED to 144" "$cw $ch" "1296 924"
expect "every control at MulDiv(place, 144, 96) after WM_DPICHANGED" "$(places)" "$scaled96"
probe dpi-changed main 96
read -r _ _ _ _ _ _ cw ch _ < <(probe window main)
expect "client area back at 96 DPI" "$cw $ch" "864 616"
expect "every control back at its place at 96 DPI" "$(places)" "$at96"
stop_app

# --- 144 DPI from the start -------------------------------------------------------------------------
start_at 144
read -r fx fy fw fh cx cy cw ch _ < <(probe window main)
expect "client area at 144 DPI" "$cw $ch" "1296 924"
expect "frame centred by the scaled outer size at 144 DPI" "$fx $fy" \
  "$(((screen_w - $(mul_div 867)) / 2)) $(((screen_h - $(mul_div 643)) / 2))"
expect "every control at MulDiv(place, 144, 96) at 144 DPI" "$(places)" "$scaled96"
shot dpi-144
stop_app

if [ "$failures" -ne 0 ]; then
  echo "dpi_test: $failures failure(s); screenshots in $shots" >&2
  exit 1
fi
echo "dpi_test: passed; screenshots in $shots"
