#!/usr/bin/env bash
# Takes the Windows screenshots of this folder: the program under Wine on a virtual X display,
# with one COM port on a pseudo-terminal, captured with ImageMagick's import.
#   docs/windows/screenshots.sh <Windows build directory>    (scripts/windows/build makes one)
# Needs xvfb-run, imagemagick, fonts-wqy-microhei and python3 (for the pseudo-terminal).
set -euo pipefail
build=$(realpath "${1:?usage: $0 <Windows build directory>}")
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
wineserver -p >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1 # the mount manager hands out the ports now, not later
ln -sfn "$(cat "$work/pty")" "$WINEPREFIX/dosdevices/com1"

shoot() {  # name, remote command or "", seconds to settle
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c "
        wine '$build/src/app/win32/T6420L_Config.exe' &
        wine '$build/tests/win32/t6420_win32_remote.exe' wait
        [ -n '$2' ] && wine '$build/tests/win32/t6420_win32_remote.exe' '$2'
        sleep $3
        import -window root '$work/$1.png'
        kill %1"
    /usr/bin/convert "$work/$1.png" -trim +repage "$out/$1.png"
}
shoot main-window "" 2
shoot about-box about 2
shoot open-result open-com 3
