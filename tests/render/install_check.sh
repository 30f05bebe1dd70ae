#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that everything is
# there and that the installed kelvast-render renders a game with the
# installed scene and the installed kelvast.
#
#   install_check.sh BUILD-DIR WORK-DIR GAME.pgn
set -euo pipefail
build=$1 work=$2 game=$3
rm -rf "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
kit=$(cd "$(dirname "$0")/../../scenes" && ls)
for file in bin/kelvast bin/kelvast-render share/man/man1/kelvast.1 share/kelvast/kelvast_frames.py $(printf 'share/kelvast/%s ' $kit); do
  [ -f "$prefix/$file" ] || { echo "FAILED: $file is not installed"; status=1; }
done
[ -x "$prefix/bin/kelvast-render" ] || { echo "FAILED: kelvast-render is not executable"; status=1; }
if command -v man >/dev/null 2>&1; then
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/kelvast.1" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || { echo "FAILED: the man page has warnings: $warnings"; status=1; }
fi
[ "$status" = 0 ] || exit 1
echo "ok: kelvast, kelvast-render, the scene kit and the man page are installed"

if ! command -v povray >/dev/null 2>&1; then
  echo "SKIPPED: POV-Ray is not installed; the installed kit is not tried"
  exit 77
fi
# Away from the source tree, with only the system's programs on PATH: the
# installed script must find the installed scene and the installed kelvast.
cd "$work"
if ! env -u KELVAST PATH=/usr/local/bin:/usr/bin:/bin "$prefix/bin/kelvast-render" "$game" --out "$work/out" \
  --size 32x24 >"$work/render.log" 2>&1; then
  echo "FAILED: the installed kelvast-render failed:"
  cat "$work/render.log"
  exit 1
fi
name=$(basename "${game%.*}")
[ -f "$work/out/$name.png" ] || { echo "FAILED: no still in $work/out"; cat "$work/render.log"; exit 1; }
echo "ok: the installed kelvast-render renders $name.png"
