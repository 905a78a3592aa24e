#!/bin/sh
# Rebuilds the package fixtures from sources/ with GNU ar; NotAGamepad is the bare text.
set -e
cd "$(dirname "$0")"
here=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for source in sources/Simple.txt sources/Other.txt sources/BadText.txt; do
    name=$(basename "$source" .txt)
    cp "$source" "$work/gamepad.txt"
    rm -f "$name.gamepad"
    (cd "$work" && ar rcSD package.gamepad gamepad.txt && mv package.gamepad "$here/$name.gamepad")
done
cp sources/NotAGamepad.txt NotAGamepad.gamepad
