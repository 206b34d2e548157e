#!/usr/bin/env bash
# Takes the Windows screenshots of this folder: the program under Wine on a virtual X display,
# with one COM port on a pseudo-terminal, captured with ImageMagick's import.
#   docs/windows/screenshots.sh <Windows build directory>    (scripts/windows/build makes one)
# Needs xvfb-run, imagemagick, fonts-wqy-microhei and python3 (for the pseudo-terminal).
set -euo pipefail
build=$(realpath "${1:?usage: $0 <Windows build directory>}")
# All of it on one virtual display: a Wine session draws its windows on the display it started
# on, and the session started below must last through every shot.
if [ -z "${T6420_SHOTS_DISPLAY:-}" ]; then
    exec env T6420_SHOTS_DISPLAY=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi
out=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; WINEPREFIX=$work/wine wineserver -k 2>/dev/null; rm -rf "$work"' EXIT

# A prefix of its own, so that the build's test prefix keeps its ports.
cp -a "$build/wine" "$work/wine"
export WINEPREFIX=$work/wine WINEDEBUG=-all
# Without a window manager Wine draws the frames itself.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
# The dialog font as a Chinese Windows has it (there SimSun), and Chinese in the title bars.
nt='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
for face in "MS Shell Dlg" "MS Shell Dlg 2"; do
    wine reg add "$nt\FontSubstitutes" /v "$face" /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
done
# The caption buttons' symbols.
cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
wine reg add "$nt\FontLink\SystemLink" /v Tahoma /t REG_MULTI_SZ \
    /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null 2>&1

# COM1 of the prefix is the machine's console: it is pointed at a pseudo-terminal instead.
python3 -c '
import os, sys, time
master, slave = os.openpty()
print(os.ttyname(slave), flush=True)
time.sleep(600)' >"$work/pty" &
for _ in $(seq 50); do [ -s "$work/pty" ] && break; sleep 0.1; done
wineserver -w # the server of the calls above has ended: a persistent one of our own
wineserver -p >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1 # the mount manager hands out the ports now, not later
ln -sfn "$(cat "$work/pty")" "$WINEPREFIX/dosdevices/com1"

remote=$build/tests/win32/t6420_win32_remote.exe
shoot() {  # name, seconds to settle, then the remote's command and argument, if any
    local name=$1 settle=$2
    shift 2
    wine "$build/src/app/win32/T6420L_Config.exe" &
    local app=$!
    wine "$remote" wait
    if [ $# -gt 0 ]; then wine "$remote" "$@"; fi
    sleep "$settle"
    import -window root "$work/$name.png"
    kill "$app"
    wait "$app" || true
    /usr/bin/convert "$work/$name.png" -trim +repage "$out/$name.png"
}
windows_path() { echo "Z:$(realpath "$1")" | tr / '\\'; }
samples=$(dirname "$out")/../samples
shoot main-window 2 logo "$(windows_path "$samples/t6420-logo.bmp")"
# A logo saved with 24 bits a pixel, as drawing programs write it: the preview says why not.
/usr/bin/convert "$samples/t6420-logo.bmp" -type TrueColor "BMP3:$work/logo-24bit.bmp"
shoot bad-file 2 logo "$(windows_path "$work/logo-24bit.bmp")"
shoot about-box 2 about
shoot open-result 3 open-com
# A drawing on transparency, chosen with "Select": the conversion dialog over the window.
/usr/bin/convert -size 600x240 xc:none -fill black -draw "roundrectangle 20,20 220,220 40,40" \
    -fill white -draw "circle 120,120 120,60" -fill black -font DejaVu-Sans-Bold -pointsize 120 \
    -annotate +250+170 T64 "PNG32:$work/logo.png"
shoot convert-dialog 3 picture "$(windows_path "$work/logo.png")"
