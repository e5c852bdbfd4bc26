#!/usr/bin/env bash
# Packaging checks, one per mode: install, manual, deb.
# Usage: packaging_test.sh MODE BUILD_DIR SOURCE_DIR
set -euo pipefail
mode=$1 build=$2 source=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case $mode in
  install)
    cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
    for program in flatdsk floppyinfo floppyconv; do
      test -x "$scratch/prefix/bin/$program"
      zcat "$scratch/prefix/share/man/man1/$program.1.gz" | cmp - "$source/man/$program.1"
    done
    "$scratch/prefix/bin/floppyinfo" --version | grep -q '^floppyinfo '
    # The installed program runs: its usage text starts after the banner block.
    "$scratch/prefix/bin/flatdsk" ? | sed -n 4p | grep -q '^You can use this program'
    ;;
  manual)
    for page in flatdsk floppyinfo floppyconv; do
      warnings=$(groff -man -Tutf8 -ww -z "$source/man/$page.1" 2>&1)
      if command -v man >/dev/null; then
        warnings+=$(MANWIDTH=80 man -l "$source/man/$page.1" 2>&1 >/dev/null)
      fi
      if command -v mandoc >/dev/null; then
        warnings+=$(mandoc -Tlint "$source/man/$page.1" 2>&1)
      fi
      if [ -n "$warnings" ]; then echo "$page: $warnings"; exit 1; fi
    done
    check_sections() {
      local rendered
      rendered=$(groff -man -Tutf8 "$source/man/$1.1" 2>/dev/null | col -b)
      shift
      for section in "$@"; do
        grep -q "^$section" <<<"$rendered" || { echo "no section $section"; exit 1; }
      done
    }
    check_sections flatdsk SYNOPSIS DESCRIPTION "THE SIZE ARGUMENT" "THE OUTPUT NAME" MESSAGES "FAILURE REPORT" \
      "REAL FILES" CAVEATS "EXIT STATUS" EXAMPLES
    for page in floppyinfo floppyconv; do
      check_sections $page NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"
    done
    ;;
  deb)
    (cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
    deb=$(ls "$scratch"/package/*.deb)
    contents=$(dpkg-deb -c "$deb")
    for program in flatdsk floppyinfo floppyconv; do
      grep -q " ./usr/bin/$program\$" <<<"$contents"
      grep -q " ./usr/share/man/man1/$program.1.gz\$" <<<"$contents"
    done
    for file in changelog.gz copyright; do grep -q " ./usr/share/doc/flatdsk/$file\$" <<<"$contents"; done
    for field in Package Version Architecture Maintainer Description Section; do
      test -n "$(dpkg-deb -f "$deb" "$field")" || { echo "no $field"; exit 1; }
    done
    test "$(dpkg-deb -f "$deb" Package)" = flatdsk
    dpkg-deb -x "$deb" "$scratch/root"
    "$scratch/root/usr/bin/flatdsk" ? >/dev/null
    # One version everywhere: package, banner, manual pages, --version.
    version=$(dpkg-deb -f "$deb" Version)
    test "$version" = 1.00
    "$scratch/root/usr/bin/flatdsk" ? | grep -q "^FLATDSK v$version - "
    for program in floppyinfo floppyconv; do
      test "$("$scratch/root/usr/bin/$program" --version)" = "$program $version"
    done
    for page in flatdsk floppyinfo floppyconv; do
      zcat "$scratch/root/usr/share/man/man1/$page.1.gz" | head -1 | grep -q "\"flatdsk $version\""
    done
    ;;
  lintian)
    if ! command -v lintian >/dev/null; then echo "lintian is missing: apt-get install lintian"; exit 77; fi
    (cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
    # Errors and warnings fail; notes (I:) and overridden tags do not.
    report=$(lintian --allow-root "$scratch"/package/*.deb 2>&1 || true)
    if grep -E '^(E|W):' <<<"$report"; then exit 1; fi
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
