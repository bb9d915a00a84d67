#!/usr/bin/env bash
# window_test.sh <build folder> [screenshot folder]
#
# The Win32 window driven as a person drives it: kestrinseo.exe runs under wine on a virtual X
# server of its own (Xvfb) inside a wine desktop (explorer /desktop=...), which frames its
# windows as a window manager does. xdotool clicks and types, texts go in through the
# clipboard (xclip; typing Chinese into wine is unreliable), and kestrin_win_probe.exe reads
# the controls back. The services are a stand-in from kestrin-stand-in-launcher
# (KESTRIN_STAND_IN_LAUNCHER), as for the other tests under wine. Expects the build's
# wineserver to be running (scripts/windows/wine-session start). Every wait has a limit.
# Screenshots of the pages go to the screenshot folder (default <build>/tests/win/screenshots).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: window_test.sh <build folder> [screenshot folder]}" && pwd)
shots=${2:-$build/tests/win/screenshots}
mkdir -p "$shots"
# shellcheck source=../../scripts/windows/wine-env
. "$root/scripts/windows/wine-env" "$build"
# shellcheck source=driving.sh
. "$here/driving.sh"

for tool in Xvfb xdotool xclip curl python3 x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || { echo "window_test: $tool is missing" >&2; exit 1; }
done
[ -n "${KESTRIN_STAND_IN_LAUNCHER:-}" ] || { echo "window_test: KESTRIN_STAND_IN_LAUNCHER is not set" >&2; exit 1; }

app=$(win_path "$build/src/app/kestrinseo.exe")
probe_exe=$(win_path "$build/tests/win/kestrin_win_probe.exe")
work=$(mktemp -d /tmp/kestrin-win-test.XXXXXX)
desktop="kestrin-test-$$"

failures=0
xvfb_pid="" app_pid="" clip_pid="" stand_in_port="" x11_chosen=""
cleanup() {
  [ -n "$clip_pid" ] && kill "$clip_pid" 2>/dev/null
  [ -n "$app_pid" ] && end_process "$app_pid"
  [ -n "$stand_in_port" ] && curl -s -m 5 -d "$stand_in_port" "http://$KESTRIN_STAND_IN_LAUNCHER/_stop" >/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  # Back to the null display driver that the tests under ctest use in this prefix.
  [ -n "$x11_chosen" ] && "$root/scripts/windows/wine-session" start "$build" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

text_of() { probe text "$@"; }
text_is() { [ "$(probe text "$1" "$2")" = "$3" ]; }
text_starts() { case "$(probe text "$1" "$2")" in "$3"*) return 0 ;; *) return 1 ;; esac; }
no_dialog() { ! probe dialog >/dev/null; }
has_dialog() { probe dialog >/dev/null; }
window_gone() { ! probe window "${1:-main}" >/dev/null; }
# The comparison view exists from the moment it is made, and is shown once its texts, marks and
# estimate are all set: only then is it read.
compare_shown() { [ "$(probe visible compare 2105)" = 1 ]; }
dialog_edit_is() { [ "$(probe dialog-edit)" = "$1" ]; }

click_at() { xdotool mousemove "$1" "$2" click 1; }
# click WINDOW ID: the middle of a control.
click() {
  local x y w h
  read -r x y w h < <(probe rect "$1" "$2") || { fail "no control $2 in $1"; return 1; }
  click_at $((x + w / 2)) $((y + h / 2))
}
click_tab() {
  local x y w h
  read -r x y w h < <(probe tab "$1") || { fail "no tab $1"; return 1; }
  click_at $((x + w / 2)) $((y + h / 2))
}

# clip TEXT: puts TEXT on the clipboard (served until the next clip), waiting until it is there.
clip() {
  [ -n "$clip_pid" ] && kill "$clip_pid" 2>/dev/null
  printf '%s' "$1" | xclip -selection clipboard -quiet >/dev/null 2>&1 &
  clip_pid=$!
  poll 5 clip_holds "$1" || fail "the clipboard does not hold the text"
}
# (An owner of the clipboard that does not answer would keep xclip waiting: 5 s at most.)
clip_holds() { [ "$(bounded 5 xclip -selection clipboard -o 2>/dev/null)" = "$1" ]; }

screen_file() { ls "$work"/fb/Xvfb_screen0; }
# shot NAME: the main window (frame included) as NAME.png; shot NAME batch|compare: the batch
# window or the comparison view.
shot() {
  local x y w h rest
  read -r x y w h rest < <(probe window "${2:-main}") || return 0
  python3 "$here/xwd_to_png.py" "$(screen_file)" "$shots/$1.png" "$x" "$y" "$w" "$h"
}
pixel() { python3 "$here/xwd_to_png.py" "$(screen_file)" --pixel "$1" "$2"; }
control_point() {  # control_point WINDOW ID DX DY: a point inside a control
  local x y w h
  read -r x y w h < <(probe rect "$1" "$2")
  echo $((x + $3)) $((y + $4))
}
knobs() { curl -s -m 5 -d "$1" "http://127.0.0.1:$stand_in_port/_control" >/dev/null || fail "stand-in knobs $1"; }
reset_stand_in() { curl -s -m 5 -X POST "http://127.0.0.1:$stand_in_port/_reset" >/dev/null || fail "stand-in reset"; }

# --- the program file: a GUI program that needs only Windows' own DLLs ------------------------

headers=$(x86_64-w64-mingw32-objdump -p "$build/src/app/kestrinseo.exe")
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || fail "kestrinseo.exe is not a GUI-subsystem program"
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comctl32|comdlg32|ws2_32|crypt32|bcrypt|winhttp|msvcrt)\.dll$'
while read -r dll; do
  [[ $dll =~ $system_dlls ]] || fail "kestrinseo.exe imports $dll"
done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z')

# --- the X server, the stand-in, the program ------------------------------------------------

# Xvfb picks a display number that is free and says which once it accepts connections.
mkdir -p "$work/fb"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -fbdir "$work/fb" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
poll 15 test -s "$work/display" || { echo "window_test: no X server could start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
display=$(head -1 "$work/display")
export DISPLAY=":$display"
# The prefix's windows go to this X server: wine's X11 display driver instead of the null one
# the tests under ctest use.
x11_chosen=yes
"$root/scripts/windows/wine-session" display "$build" ||
  { echo "window_test: wine could not be started on the X server" >&2; exit 1; }

answer=$(curl -s -m 10 -X POST "http://$KESTRIN_STAND_IN_LAUNCHER/_start") || answer=""
stand_in_port=${answer%% *}
[[ "$stand_in_port" =~ ^[0-9]+$ ]] || { stand_in_port=""; echo "window_test: no stand-in ($answer)" >&2; exit 1; }
host="127.0.0.1:$stand_in_port"

# The choices an earlier start remembered go: the window starts with its defaults.
wine_do reg delete 'HKCU\Software\KestrinSEO' /f || true
# And so does the history of the runs of an earlier start (in %APPDATA%\KestrinSEO).
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/KestrinSEO
KESTRIN_PRIMARY_HOST=$host KESTRIN_BATCH_HOST=$host KESTRIN_SITE_HOST=$host \
  "${kestrin_locale_env[@]}" "$kestrin_wine" explorer "/desktop=$desktop,1280x1024" "$app" >"$work/app.log" 2>&1 &
app_pid=$!
poll 60 probe window main >/dev/null || { echo "window_test: the window did not appear" >&2; exit 1; }

# --- start-up: centred, fixed frame, first page, texts ----------------------------------------

read -r fx fy fw fh cx cy cw ch maximize sizing title < <(probe window main)
expect "frame left and top: centred by the outer size 867 x 643" "$fx $fy" "$(((1280 - 867) / 2)) $(((1024 - 643) / 2))"
expect "client area" "$cw $ch" "864 616"
expect "no maximise box, no sizing border" "$maximize $sizing" "0 0"
expect "title" "$title" "KestrinSEO—原创内容生成软件 -全网独家原创算法（非近义词伪原创）适合任何行业使用 官方网址：$host"
expect "first page selected" "$(probe selected-tab)" "0"
expect "home pane shown" "$(probe visible main 1401)" "1"
expect "article box hidden on the home page" "$(probe visible main 1002)" "0"
expect "passes box" "$(text_of main 1005)" "1"
expect "contact line" "$(text_of main 1206)" "交换友情交换联系客服QQ 12345678"
usage=$(text_of main 1001)
expect "usage text: seven lines, CR LF" "$(printf '%s' "$usage" | tr -cd '\n' | wc -c) $(printf '%s' "$usage" | tr -cd '\r' | wc -c)" "6 6"
case "$usage" in
  *$'\r\n'"调用接口说明地址 http://$host/api/api.docx    官方网址 $host"$'\r\n'"客服QQ 12345678") ;;
  *) fail "usage text ends with the interface address, the host and the contact" ;;
esac
shot home

click_tab 2
poll 5 test "$(probe selected-tab)" = 2 || fail "page 使用说明 not selected"
expect "usage box shown" "$(probe visible main 1001)" "1"
expect "picture box shown" "$(probe visible main 1501)" "1"
expect "home pane hidden" "$(probe visible main 1401)" "0"
shot usage

click_tab 3
poll 5 test "$(probe selected-tab)" = 3 || fail "page 友情链接 not selected"
expect "links pane shown" "$(probe visible main 1402)" "1"
expect "contact line shown" "$(probe visible main 1206)" "1"
expect "usage box hidden" "$(probe visible main 1001)" "0"
shot links

# --- 原创生成: the pass box, an article through two passes ------------------------------------

click_tab 1
poll 5 test "$(probe visible main 1002)" = 1 || fail "page 原创生成 not shown"
click main 1005
xdotool key End BackSpace
xdotool type --delay 60 'a.-'
poll 5 text_is main 1005 "-" || fail "passes box: letters and points refused, '-' taken (got $(text_of main 1005))"
xdotool key BackSpace
xdotool type --delay 60 '2'
poll 5 text_is main 1005 "2" || fail "passes box takes 2"

click main 1002
xdotool type --delay 60 'x'
xdotool key Return
xdotool type --delay 60 'y'
poll 5 text_is main 1002 $'x\r\ny' || fail "Enter starts a new line in 编辑框2 (got $(text_of main 1002 | od -c | head -2))"
xdotool key BackSpace BackSpace BackSpace
poll 5 text_is main 1002 "" || fail "编辑框2 emptied with Backspace"

article=$'春眠不觉晓，处处闻啼鸟。\n夜来风雨声，花落知多少。\nSEO 2024'
article_crlf=${article//$'\n'/$'\r\n'}
click main 1002
clip "$article"
xdotool key ctrl+v
poll 10 text_is main 1002 "$article_crlf" || fail "article pasted into 编辑框2 (got $(text_of main 1002 | od -c | head -3))"

click main 1101
poll 30 text_starts main 1004 "原创度" || fail "the run did not end"
expect "output after two passes" "$(text_of main 1003)" "【改】【改】$article_crlf"
expect "check data after two passes" "$(text_of main 1004)" "原创度 97% 第2次"
expect "button after the run" "$(text_of main 1101)" "开始生成"
expect "the article stays" "$(text_of main 1002)" "$article_crlf"
read -r px py < <(control_point main 1004 800 24)
expect "check data: navy background" "$(pixel "$px" "$py")" "0 0 128"
read -r px py < <(control_point main 1003 200 300)
expect "output box: white background" "$(pixel "$px" "$py")" "255 255 255"
shot rewrite

# --- 对比: the run in the comparison view, its new characters marked ------------------------------

click_tab 5
poll 5 test "$(probe visible main 1708)" = 1 || fail "按钮12 not shown on page 历史记录"
poll 5 test "$(probe rows main 1703 | wc -l)" = 1 || fail "the run is not listed (got $(probe rows main 1703))"
IFS=$'\t' read -r _ listed_input listed_passes listed_outcome listed_estimate < <(probe rows main 1703 | head -1)
expect "the run in the first row" "$listed_input $listed_passes $listed_outcome" "春眠不觉晓，处处闻啼鸟。  夜来风雨声，花落知多少。  SEO 2024 2/2 完成"
[[ "$listed_estimate" =~ ^[0-9]+%$ ]] || fail "the run's local estimate in the fifth column (got $listed_estimate)"
read -r rx ry rw rh < <(probe row-rect main 1703 0) || fail "no row 0 in the history list"
click_at $((rx + 60)) $((ry + rh / 2))
click main 1708
if poll 10 compare_shown; then
  read -r _ _ _ _ _ _ cw ch _ _ title < <(probe window compare)
  expect "comparison view title" "$title" "查看改动"
  expect "input on the left" "$(text_of compare 2103)" "$article_crlf"
  expect "output on the right" "$(text_of compare 2104)" "【改】【改】$article_crlf"
  # The two marks are new; the article after them is the input's own. (Line breaks are one
  # unit each: a mark after them would sit one unit further on for every CR LF.)
  expect "marked: the two marks only, on the mark colour" "$(probe marks compare 2104)" "0 6 ffdc82"
  expect "nothing marked on the left" "$(probe marks compare 2103)" ""
  expect "the estimate under the boxes" "$(text_of compare 2105)" "本地估算原创度：$listed_estimate"
  # Side by side, sharing the width; so again once the view is told its DPI is 120 (its client
  # area scaled with it), and once back at 96.
  # boxes_share SLACK: the left box before the right one, both as wide (to a pixel), the right
  # one ending inside the client area and at most SLACK pixels before its edge.
  boxes_share() {
    local cx cw ix iw ox ow
    read -r _ _ _ _ cx _ cw _ _ < <(probe window compare)
    read -r ix _ iw _ < <(probe rect compare 2103)
    read -r ox _ ow _ < <(probe rect compare 2104)
    shared_places="client ${cx:-?}+${cw:-?}, left box ${ix:-?}+${iw:-?}, right box ${ox:-?}+${ow:-?}"
    [[ "$cx$cw$ix$iw$ox$ow" =~ ^[-0-9]+$ ]] && [ "$ix" -lt "$ox" ] && [ $((iw - ow)) -ge -1 ] &&
      [ $((iw - ow)) -le 1 ] && [ $((ox + ow)) -le $((cx + cw)) ] && [ $((ox + ow)) -ge $((cx + cw - $1)) ]
  }
  boxes_shared() {  # boxes_shared SLACK DPI: boxes_share, waited for a while, or a failure
    poll 5 boxes_share "$1" || fail "the boxes side by side, sharing the width at $2 DPI ($shared_places)"
  }
  boxes_shared 12 96
  read -r _ _ _ _ _ _ cw96 ch96 _ < <(probe window compare)
  probe dpi-changed compare 120
  read -r _ _ _ _ _ _ cw ch _ < <(probe window compare)
  expect "comparison view's client area at 120 DPI" "$cw $ch" "$(((cw96 * 120 + 48) / 96)) $(((ch96 * 120 + 48) / 96))"
  boxes_shared 15 120
  probe dpi-changed compare 96
  read -r _ _ _ _ _ _ cw ch _ < <(probe window compare)
  expect "comparison view's client area back at 96 DPI" "$cw $ch" "$cw96 $ch96"
  xdotool key Escape
  poll 5 window_gone compare || fail "Esc did not close the comparison view"
else
  fail "对比 showed no comparison view"
fi
click main 1708
if poll 10 compare_shown; then
  click compare 2106
  poll 5 window_gone compare || fail "关闭 did not close the comparison view"
else
  fail "对比 showed no comparison view a second time"
fi
click_tab 1
poll 5 test "$(probe visible main 1002)" = 1 || fail "page 原创生成 not shown again"

# --- the failure line: the service drops the second pass ----------------------------------------

reset_stand_in
knobs "fault=drop&fault_at=2"
click main 1101
poll 30 text_starts main 1004 "第2次" || fail "the failed run did not end"
expect "failure line" "$(text_of main 1004)" $'第2次处理失败：服务未回复就断开了连接。上方为第1次的结果\r\n原创度 97% 第1次'
expect "output of the last good pass" "$(text_of main 1003)" "【改】$article_crlf"
shot failed-run

# --- 停止 and Esc in a stalled run; input refused meanwhile ----------------------------------------

reset_stand_in
knobs "delay_ms=60000"
click main 1101
poll 10 text_is main 1101 "停止" || fail "按钮1 reads 停止 during a run"
click_tab 2
sleep 0.5
expect "tabs refuse clicks during a run" "$(probe selected-tab)" "1"
click main 1005
xdotool type --delay 60 '7'
sleep 0.5
expect "boxes refuse keys during a run" "$(text_of main 1005)" "2"
shot running
started=$SECONDS
xdotool key Escape
poll 5 text_starts main 1004 "已在" || fail "Esc did not stop the run"
expect "stop line after Esc" "$(text_of main 1004)" "已在第1次处理时停止。没有可显示的结果"
expect "output box empty after a stop in the first pass" "$(text_of main 1003)" ""
[ $((SECONDS - started)) -le 4 ] || fail "the stop took $((SECONDS - started)) s"
expect "button after the stop" "$(text_of main 1101)" "开始生成"

click main 1101
poll 10 text_is main 1101 "停止" || fail "按钮1 reads 停止 during the second stalled run"
click main 1101
poll 5 text_is main 1101 "开始生成" || fail "停止 did not stop the run"
expect "stop line after 停止" "$(text_of main 1004)" "已在第1次处理时停止。没有可显示的结果"

# A character GBK cannot carry is asked about before anything is sent; 否 (the default) sends
# nothing. (Pasted long after the article's paste: wine may hand out a clipboard it read
# before, when two texts are put there in quick succession.)
reset_stand_in
click main 1002
xdotool key ctrl+End
clip "😀"
xdotool key ctrl+v
poll 10 text_is main 1002 "$article_crlf😀" || fail "an emoji pasted after the article (got $(text_of main 1002))"
click main 1101
if poll 10 has_dialog; then
  case "$(probe dialog)" in
    *'有1个字符无法用GBK表示，将以“?”代替。继续吗？'*) ;;
    *) fail "the GBK question (got $(probe dialog))" ;;
  esac
  xdotool key Return
  poll 5 no_dialog || fail "the GBK question did not close"
  expect "否 starts no run" "$(text_of main 1101)" "开始生成"
  expect "否 sends nothing" "$(curl -s -m 5 "http://$host/_stats" | sed -n 's/.*"primary_requests":\([0-9]*\).*/\1/p')" "0"
else
  fail "no question before losing a character to GBK"
fi
click main 1002
xdotool key ctrl+End BackSpace BackSpace
poll 5 text_is main 1002 "$article_crlf" || fail "the emoji taken away again (got $(text_of main 1002))"

# --- the batch: the message, the open dialog, the folder chooser, the progress window -------------

reset_stand_in
mkdir -p "$work/in" "$work/out"
names=("甲.txt" "乙.txt" "第 三 篇.txt")
for name in "${names[@]}"; do
  printf '这是%s的内容。\r\n第二行。' "$name" | iconv -f UTF-8 -t GBK >"$work/in/$name"
done

click main 1103
if poll 10 has_dialog; then
  expect "message without a save folder" "$(probe dialog)" $'信息：\n保存目录不能为空'
  xdotool key Return
  poll 5 no_dialog || fail "the message did not close"
else
  fail "no message for a batch without a save folder"
fi

click main 1102
if poll 10 has_dialog; then
  expect "open dialog title" "$(probe dialog | head -1)" "请输入欲打开的文件："
  # The folder's path goes in the name box first: the dialog moves into the folder and
  # empties the box. Then the three names, quoted.
  clip "$(win_path "$work/in")"
  xdotool key ctrl+v
  poll 5 dialog_edit_is "$(win_path "$work/in")" || fail "the folder's path in the name box"
  xdotool key Return
  poll 5 dialog_edit_is "" || fail "the dialog did not move into the folder"
  names_typed='"甲.txt" "乙.txt" "第 三 篇.txt"'
  clip "$names_typed"
  xdotool key ctrl+v
  poll 5 dialog_edit_is "$names_typed" || fail "the names in the name box"
  xdotool key Return
  poll 10 no_dialog || fail "the open dialog did not close"
else
  fail "no open dialog"
fi

# The folder tree: from the file-system root down to the output folder, by typing each
# folder's first letters (the tree's own search) and opening it with the right arrow.
tree_is() { [ "$(probe tree | cut -d' ' -f5-)" = "$1" ]; }
select_in_tree() {
  local attempt
  for attempt in 1 2 3 4; do
    sleep 1.2  # the tree's search starts afresh after a pause
    xdotool type --delay 60 "$1"
    poll 3 tree_is "$1" && return 0
  done
  return 1
}
click main 1104
if poll 10 has_dialog; then
  expect "folder chooser instruction" "$(probe dialog | sed -n 2p)" "请选择路径"
  read -r tx ty tw th rest < <(probe tree)
  click_at $((tx + tw / 2)) $((ty + th - 6))
  xdotool key Home Down
  poll 5 tree_is "/" || fail "the tree does not start at the file-system root"
  IFS=/ read -r -a parts <<<"${work#/}/out"
  for part in "${parts[@]}"; do
    xdotool key Right
    select_in_tree "$part" || { fail "folder $part not found in the tree"; break; }
  done
  xdotool key Return
  poll 10 no_dialog || fail "the folder chooser did not close"
else
  fail "no folder chooser"
fi

click main 1103
poll 10 probe window batch >/dev/null || fail "no 批量处理进度 window"
poll 30 text_is batch 2003 "完成 3 个，失败 0 个" || fail "batch summary (got $(text_of batch 2003))"
expect "batch rows" "$(probe rows)" $'甲.txt\t完成\t\n乙.txt\t完成\t\n第 三 篇.txt\t完成\t'
expect "progress bar" "$(probe progress)" "3 3"
mark=$(printf '【批】' | iconv -f UTF-8 -t GBK)
for name in "${names[@]}"; do
  if [ -f "$work/out/$name" ]; then
    cmp -s "$work/out/$name" <(printf '%s' "$mark"; cat "$work/in/$name") || fail "output $name is not the batch result"
  else
    fail "no output $name"
  fi
done
shot batch batch

# A job the service answers with its own words instead of a result is tried three times (the
# second upload's file gets the fault at its retries too), then fails with the reason and the
# service's words; 重试失败 runs it again. A new batch replaces the rows.
reset_stand_in
knobs "fault=quota&fault_at=2,4,5"
click main 1103
poll 30 text_is batch 2003 "完成 2 个，失败 1 个" || fail "a second batch with one failure (got $(text_of batch 2003))"
expect "the failed row and the service's words" "$(probe rows | grep -c $'\t失败\t服务没有返回结果：余额不足$')" "1"
expect "uploads with the retries" "$(curl -s -m 5 "http://$host/_stats" | sed -n 's/.*"batch_requests":\([0-9]*\).*/\1/p')" "5"
expect "重试失败 usable after a failure" "$(probe enabled batch 2005)" "1"
expect "停止 not usable with nothing running" "$(probe enabled batch 2004)" "0"
shot batch-failed batch
reset_stand_in
click batch 2005
poll 30 text_is batch 2003 "完成 3 个，失败 0 个" || fail "重试失败 (got $(text_of batch 2003))"
expect "progress bar after the retry" "$(probe progress)" "3 3"

# 停止 in the progress window ends the jobs in flight, each as 已停止.
knobs "delay_ms=60000"
click main 1103
poll 15 test "$(probe rows | grep -c $'\t处理中\t')" = 3 || fail "three jobs in flight"
expect "停止 usable while jobs run" "$(probe enabled batch 2004)" "1"
started=$SECONDS
click batch 2004
poll 5 text_is batch 2003 "完成 0 个，失败 3 个" || fail "停止 in the progress window (got $(text_of batch 2003))"
[ $((SECONDS - started)) -le 4 ] || fail "stopping the batch took $((SECONDS - started)) s"
expect "stopped rows" "$(probe rows | grep -c $'\t失败\t已停止$')" "3"
reset_stand_in

# A cancelled import empties the list: 一键批量处理 then queues nothing and says nothing.
click main 1102
if poll 10 has_dialog; then
  xdotool key Escape
  poll 5 no_dialog || fail "the open dialog did not close on Esc"
  click main 1103
  sleep 1
  expect "no rows after a cancelled import" "$(probe rows | wc -l)" "3"
  no_dialog || fail "a message after a batch of no files"
else
  fail "no open dialog for the second import"
fi

# --- 设置 and 历史记录 ---------------------------------------------------------------------------

click_tab 4
poll 5 test "$(probe selected-tab)" = 4 || fail "page 设置 not selected"
expect "system proxy chosen" "$(probe visible main 1601)" "1"
expect "history cap" "$(text_of main 1607)" "1000"
expect "address box unusable without 手动" "$(probe enabled main 1604)" "0"
# The protected keywords: Return makes a new line; leaving the box keeps them.
click main 1615
xdotool type --delay 60 'alpha'
xdotool key Return
xdotool type --delay 60 'beta'
poll 5 text_is main 1615 $'alpha\r\nbeta' || fail "two keywords on two lines in 编辑框9 (got $(text_of main 1615))"
click main 1607
kept_keywords() {
  bounded 20 "${kestrin_locale_env[@]}" "$kestrin_wine" reg query 'HKCU\Software\KestrinSEO' /v keywords \
    </dev/null >"$work/keywords.reg" 2>/dev/null
  grep -q 'alpha' "$work/keywords.reg"
}
poll 5 kept_keywords || fail "the keywords are not kept when 编辑框9 loses the focus"
xdotool mousemove 0 0
shot settings
click main 1615
xdotool key ctrl+Home shift+ctrl+End BackSpace
click main 1607
click_tab 5
poll 5 test "$(probe selected-tab)" = 5 || fail "page 历史记录 not selected"
poll 5 eval '[[ "$(text_of main 1707)" == 共*条 ]]' || fail "the history's status line (got $(text_of main 1707))"
shot history
click_tab 1

# --- 查看改动 from 编辑框3's context menu, the two boxes scrolled together --------------------------

article_file=$(<"$here/compare_article.txt")
rewrite_file=$(<"$here/compare_rewrite.txt")
# paste_into ID TEXT: TEXT in place of the box's whole text.
paste_into() {
  local attempt
  for attempt in 1 2 3; do
    click main "$1"
    clip "$2"
    xdotool key ctrl+Home shift+ctrl+End ctrl+v
    poll 5 text_is main "$1" "${2//$'\n'/$'\r\n'}" && return 0
    sleep 2  # wine may still hand out the clipboard it read before
  done
  fail "text pasted into $1 (got $(text_of main "$1" | head -c 80))"
}
# The 批量处理进度 window (owned by the main window, so above it) out of the way first.
click batch 2007
sleep 0.5
paste_into 1002 "$article_file"
paste_into 1003 "$rewrite_file"
read -r mx my < <(control_point main 1003 120 80)
xdotool mousemove "$mx" "$my" click 3
if poll 5 probe menu >/dev/null; then
  read -r menu_x menu_y _ < <(probe menu)
  [ $((menu_x - mx)) -ge -2 ] && [ $((menu_x - mx)) -le 2 ] && [ $((menu_y - my)) -ge -2 ] && [ $((menu_y - my)) -le 2 ] ||
    fail "the context menu opens at the pointer ($mx $my; got $menu_x $menu_y)"
  xdotool key Escape
  poll 5 eval '! probe menu >/dev/null' || fail "Esc did not close the context menu"
else
  fail "no context menu on 编辑框3"
fi
# From the keyboard (Shift+F10): the menu at the caret; its last entry is 查看改动.
click main 1003
xdotool key ctrl+Home shift+F10
if poll 5 probe menu >/dev/null; then
  read -r menu_x menu_y _ < <(probe menu)
  read -r bx by bw bh < <(probe rect main 1003)
  [ "$menu_x" -ge "$bx" ] && [ "$menu_x" -le $((bx + 40)) ] && [ "$menu_y" -ge "$by" ] && [ "$menu_y" -le $((by + 40)) ] ||
    fail "the keyboard's context menu opens at the caret, in 编辑框3's first line ($bx $by; got $menu_x $menu_y)"
  xdotool key Up Return
else
  fail "no context menu on 编辑框3 from the keyboard"
fi
if poll 10 compare_shown; then
  expect "查看改动: 编辑框2 on the left" "$(text_of compare 2103)" "${article_file//$'\n'/$'\r\n'}"
  expect "查看改动: 编辑框3 on the right" "$(text_of compare 2104)" "${rewrite_file//$'\n'/$'\r\n'}"
  # Marks far into the text sit where the text's own characters are: one unit a line break.
  # "成效" (where the input has "效果") is the last changed word, before "。" and the end.
  marks=$(probe marks compare 2104)
  [ "$(wc -l <<<"$marks")" -ge 10 ] || fail "several marked runs (got $marks)"
  expect "the last marked run starts at 成效" "$(tail -1 <<<"$marks" | cut -d' ' -f1)" \
    "$(python3 -c 'import sys; print(sys.argv[1].rfind("成效。"))' "$rewrite_file")"
  xdotool mousemove 0 0  # no pointer over the boxes in the picture
  sleep 1
  shot compare compare
  # Scrolled by the keys in one box, the other follows to the same place in its range.
  click compare 2104
  xdotool key ctrl+End
  poll 5 eval '[ "$(probe scroll-top compare 2103)" -gt 0 ]' || fail "the left box did not follow the right one down"
  xdotool key ctrl+Home
  poll 5 test "$(probe scroll-top compare 2103)" = 0 || fail "the left box did not follow the right one back up"
  click compare 2103
  xdotool click 5 click 5 click 5
  poll 5 eval '[ "$(probe scroll-top compare 2104)" -gt 0 ]' || fail "the right box did not follow the wheel in the left one"
  xdotool key Escape
  poll 5 window_gone compare || fail "Esc did not close the comparison view"
else
  fail "查看改动 showed no comparison view"
fi

# --- a close during a run stops the run and closes --------------------------------------------

knobs "delay_ms=60000"
read -r fx fy fw fh rest < <(probe window main)
click_at $((fx + 40)) $((fy + 8))  # the title bar: the main window comes to the front
click main 1101
poll 10 text_is main 1101 "停止" || fail "按钮1 reads 停止 before the close"
xdotool key alt+F4
poll 10 window_gone || fail "the window did not close during a run"
for _ in $(seq 40); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.25; done

# --- a malformed host setting: the program says so and does not start ----------------------------

KESTRIN_PRIMARY_HOST='127.0.0.1:1/x' "${kestrin_locale_env[@]}" "$kestrin_wine" explorer "/desktop=$desktop,1280x1024" "$app" \
  >"$work/bad.log" 2>&1 &
app_pid=$!
if poll 30 has_dialog; then
  refusal=$(probe dialog)
  case "$refusal" in
    $'信息：\n设置有误，程序无法启动：\n'*KESTRIN_PRIMARY_HOST*) ;;
    *) fail "the refusal of a bad host setting (got $refusal)" ;;
  esac
  window_gone || fail "a window with a bad host setting"
  xdotool key Return
  poll 10 no_dialog || fail "the refusal did not close"
else
  fail "no refusal of a bad host setting"
fi

if [ "$failures" -ne 0 ]; then
  echo "window_test: $failures failure(s); screenshots in $shots" >&2
  exit 1
fi
echo "window_test: passed; screenshots in $shots"
