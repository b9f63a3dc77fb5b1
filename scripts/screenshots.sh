#!/bin/sh
# Takes the README's pictures of the window in each of its languages, at normal and at twice the scale, under Xvfb
# with the openbox window manager: the main window connected to a simulated unit, the settings dialog of a
# form 3 unit, the province map and the box of a failed update. Builds what it runs first.
#
#     scripts/screenshots.sh [OUTPUT_FOLDER [DISPLAY_NUMBER]]
#
# OUTPUT_FOLDER defaults to docs/screenshots, DISPLAY_NUMBER to 94. Files: <language>-<picture>[-2x].png with
# language zh_CN or en and picture main, settings, province or failure. Needs Xvfb, openbox, xdotool and
# ImageMagick's import.
set -e
cd "$(dirname "$0")/.."
out="${1:-docs/screenshots}"
display=":${2:-94}"
mkdir -p "$out"
cmake --preset default >/dev/null
cmake --build --preset default --target torvane torvane-cli dkvpack >/dev/null
bin="$PWD/build/default/bin"

work=$(mktemp -d)
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

Xvfb "$display" -screen 0 2560x1600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm=$!
sleep 1

"$bin/dkvpack" --demo "$work/demo.dkv" --demo-board K27A >/dev/null
printf 'not a database file' >"$work/damaged.dkv"

# The window that has the focus once it is no longer the window given (a dialog the window opened).
next_window() {
    for _ in $(seq 100); do
        active=$(xdotool getactivewindow 2>/dev/null || true)
        if [ -n "$active" ] && [ "$active" != "$1" ]; then
            sleep 0.5  # drawn
            echo "$active"
            return 0
        fi
        sleep 0.1
    done
    echo "screenshots: no window came up" >&2
    return 1
}

# Chooses a package with Open: types its path into the file dialog.
choose_package() {
    xdotool windowactivate --sync "$1" key alt+o
    dialog=$(next_window "$1")
    xdotool type --delay 5 "$2"
    xdotool key Return
    sleep 0.5
}

shoot() {
    import -frame -window "$1" "$out/$2.png"
    echo "screenshots: $out/$2.png"
}

for language in zh_CN en; do
    case $language in
    zh_CN) locale=zh_CN.UTF-8 ;;
    *) locale=en_US.UTF-8 ;;
    esac
    for scale in 1 2; do
        suffix=""
        [ "$scale" = 2 ] && suffix="-2x"
        rm -f "$work/unit.img"
        "$bin/torvane-cli" make-unit "$work/unit.img" --settings-form 3 --network >/dev/null
        LC_ALL=$locale LANGUAGE= QT_SCALE_FACTOR=$scale TORVANE_VIRTUAL_UNIT="$work/unit.img" \
            XDG_STATE_HOME="$work/state" "$bin/torvane" >/dev/null 2>&1 &
        app=$!
        main=$(xdotool search --sync --onlyvisible --class org.torvane.Torvane | head -n 1)
        sleep 1.5
        shoot "$main" "$language-main$suffix"

        xdotool windowactivate --sync "$main" key alt+s
        settings=$(next_window "$main")
        shoot "$settings" "$language-settings$suffix"
        xdotool key Escape
        sleep 0.5

        choose_package "$main" "$work/demo.dkv"
        xdotool windowactivate --sync "$main" key alt+u
        question=$(next_window "$main")
        xdotool key Return  # Yes: the province map
        province=$(next_window "$question")
        shoot "$province" "$language-province$suffix"
        xdotool key Escape  # closed without OK: the job stops
        sleep 1

        choose_package "$main" "$work/damaged.dkv"
        xdotool windowactivate --sync "$main" key alt+u
        failure=$(next_window "$main")
        shoot "$failure" "$language-failure$suffix"
        xdotool key Return
        sleep 0.5

        kill "$app"
        wait "$app" 2>/dev/null || true
        app=""
    done
done
