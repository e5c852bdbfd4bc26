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
    test -x "$scratch/prefix/bin/flatdsk"
    cmp "$scratch/prefix/share/man/man1/flatdsk.1" "$source/man/flatdsk.1"
    # The installed program runs: its usage text starts after the banner block.
    "$scratch/prefix/bin/flatdsk" ? | sed -n 4p | grep -q '^You can use this program'
    ;;
  manual)
    warnings=$(groff -man -Tutf8 -ww -z "$source/man/flatdsk.1" 2>&1)
    if command -v man >/dev/null; then
      warnings+=$(MANWIDTH=80 man -l "$source/man/flatdsk.1" 2>&1 >/dev/null)
    fi
    if [ -n "$warnings" ]; then echo "$warnings"; exit 1; fi
    rendered=$(groff -man -Tutf8 "$source/man/flatdsk.1" 2>/dev/null | col -b)
    for section in SYNOPSIS DESCRIPTION "THE SIZE ARGUMENT" "THE OUTPUT NAME" MESSAGES "FAILURE REPORT" \
                   "EXIT STATUS" EXAMPLES; do
      grep -q "^$section" <<<"$rendered" || { echo "no section $section"; exit 1; }
    done
    ;;
  deb)
    (cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
    deb=$(ls "$scratch"/package/*.deb)
    contents=$(dpkg-deb -c "$deb")
    grep -q ' ./usr/bin/flatdsk$' <<<"$contents"
    grep -q ' ./usr/share/man/man1/flatdsk.1$' <<<"$contents"
    for field in Package Version Architecture Maintainer Description Section; do
      test -n "$(dpkg-deb -f "$deb" "$field")" || { echo "no $field"; exit 1; }
    done
    test "$(dpkg-deb -f "$deb" Package)" = flatdsk
    dpkg-deb -x "$deb" "$scratch/root"
    "$scratch/root/usr/bin/flatdsk" ? >/dev/null
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
