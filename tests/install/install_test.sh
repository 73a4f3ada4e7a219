#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and checks the tree a desktop sees: both
# programs, the desktop entry, the AppStream file, the icons and the start-up picture, with the freedesktop.org
# validators.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
id=org.brackenholt.Quillmere
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/usr" >/dev/null

for f in bin/quillmere bin/quillmere-cli; do
  [ -x "$tmp/usr/$f" ] || fail "$f is not installed as a program"
done
desktop=$tmp/usr/share/applications/$id.desktop
metainfo=$tmp/usr/share/metainfo/$id.metainfo.xml
[ -f "$desktop" ] || fail "no desktop entry"
[ -f "$metainfo" ] || fail "no AppStream file"

desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"

# The entry starts the installed program with no file: it opens nothing named on its
# command line, so it must not offer itself for files.
grep -qx 'Exec=quillmere' "$desktop" || fail "Exec is not plain quillmere"
grep -q '^MimeType=' "$desktop" && fail "the entry claims file types"
grep -qx "Icon=$id" "$desktop" || fail "Icon is not the application id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "AppStream launchable"

for side in 16 24 32 48 64 128 256 512; do
  icon=$tmp/usr/share/icons/hicolor/${side}x${side}/apps/$id.png
  [ -f "$icon" ] || fail "no ${side}px icon"
  got=$(identify-im6.q16 -format '%m %wx%h %[channels]' "$icon")
  [ "$got" = "PNG ${side}x${side} srgba" ] || fail "${side}px icon is '$got'"
done
svg=$tmp/usr/share/icons/hicolor/scalable/apps/$id.svg
[ -f "$svg" ] || fail "no scalable icon"
python3 -c 'import sys, xml.etree.ElementTree as ET; assert ET.parse(sys.argv[1]).getroot().tag.endswith("svg")' "$svg" \
  || fail "the scalable icon is not SVG"

# The start-up picture, where the installed program looks for it (../share/quillmere from bin/).
got=$(identify-im6.q16 -format '%m %wx%h' "$tmp/usr/share/quillmere/splash.png" 2>/dev/null) || fail "no start-up picture"
[ "$got" = "PNG 800x600" ] || fail "the start-up picture is '$got'"

# The licence in the place Debian gives a package's copyright file.
grep -q '^License: MIT' "$tmp/usr/share/doc/quillmere/copyright" || fail "no copyright file"

# No test or benchmark programs, headers or static libraries land in the prefix.
extra=$(cd "$tmp/usr" && find . -type f \( -name '*_test' -o -name 'app_*' -o -name 'bench_*' -o -name '*.a' \
  -o -name '*.h' \) || true)
[ -z "$extra" ] || fail "unexpected files installed: $extra"

# Manual pages and the changelog, compressed as Debian wants them.
for f in share/man/man1/quillmere.1.gz share/man/man1/quillmere-cli.1.gz share/doc/quillmere/changelog.gz; do
  gzip -t "$tmp/usr/$f" 2>/dev/null || fail "$f is missing or not gzip"
done
for page in quillmere quillmere-cli; do
  warnings=$(man --warnings -l "$tmp/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null) || fail "man $page"
  [ -z "$warnings" ] || fail "man $page: $warnings"
done

# Shell completion, where bash-completion looks for it, completes the formats after --to and
# --format from the installed program, and options after convert.
completion=$tmp/usr/share/bash-completion/completions/quillmere-cli
[ -f "$completion" ] || fail "no bash completion"
complete_words() {  # the words bash offers for the command line "$@" with the cursor at its end
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _quillmere_cli
           printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$completion" "$@"
}
cli=$tmp/usr/bin/quillmere-cli
got=$(complete_words "$cli" convert --to "")
[ "$got" = "avif bmp gif heic heif hif icns ico jpeg jpg jxl png tif tiff webp " ] || fail "completion after --to: '$got'"
got=$(complete_words "$cli" convert in.png --format "W")
[ "$got" = "WEBP " ] || fail "completion after --format: '$got'"
got=$(complete_words "$cli" convert in.png --str)
[ "$got" = "--strip --strip-icc " ] || fail "completion of options: '$got'"
got=$(complete_words "$cli" "")
[ "$got" = "--help convert formats info " ] || fail "completion of commands: '$got'"

# The installed programs run from their new place.
"$tmp/usr/bin/quillmere-cli" --help 2>/dev/null || fail "installed quillmere-cli does not run"

# The codec modules, where the installed programs find them, are loaded only for their own
# formats: the programs do not link those libraries, and read and write the formats from there.
if grep -q '^QUILLMERE_CODEC_MODULES:BOOL=ON' "$build/CMakeCache.txt"; then
  for m in plume-heif plume-jxl plume-tiff plume-webp plume-gif plume-jpeg2000 plume-colour plume-zstd; do
    [ -n "$(find "$tmp/usr/lib" -path "*/quillmere/$m.so")" ] || fail "no $m module"
  done
  for program in quillmere quillmere-cli; do
    linked=$(ldd "$tmp/usr/bin/$program" | grep -E 'libheif|libjxl|libde265|libx265|libaom|libdav1d|libhwy|libtiff|libwebp|libgif|libopenjp2|liblcms2' || true)
    [ -z "$linked" ] || fail "$program links codec libraries at start: $linked"
  done
  for ext in heic avif jxl tif webp gif; do
    "$cli" convert "$tmp/usr/share/icons/hicolor/16x16/apps/$id.png" "$tmp/icon.$ext" 2>/dev/null \
      || fail "the installed quillmere-cli cannot write .$ext"
    "$cli" info "$tmp/icon.$ext" | grep -q '"width": 16' || fail "the installed quillmere-cli cannot read .$ext"
  done
fi
echo "install tree OK"
