#!/usr/bin/env bash
# Installs a build below staging directories, renders the installed manual
# page, compares its version and date with the program's help banner, builds
# the Debian package, checks its fields and contents, runs lintian on it,
# installs and removes it below a scratch root (never on this system itself),
# and removes the staged installs with the uninstall target.
#
# Usage: [ZORAFIND_HARDENED=OFF] install_test.sh BUILD_DIR [CMAKE [CPACK]]
# (OFF for a build without hardening flags, such as a sanitizer build)
set -euo pipefail

build=$(cd "$1" && pwd)
cmake=${2:-cmake}
cpack=${3:-cpack}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zorafind-install.XXXXXX")
# The build's record of installs belongs to whoever installed from it: kept
# aside and put back, so that the uninstalls here see only this test's.
record=$build/uninstall_manifest.txt
[ -e "$record" ] && mv "$record" "$work/kept-record"
put_record_back() {
    rm -f "$record"
    [ -e "$work/kept-record" ] && mv "$work/kept-record" "$record"
    rm -rf "$work"
}
trap put_record_back EXIT

"$source_dir/scripts/install-deps" lintian fakeroot

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_equal() {  # what, expected, actual
    [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"
}
# Runs a command with its output in a log that is shown only if it fails.
run_logged() {  # log, command...
    local log=$1; shift
    "$@" >"$log" 2>&1 || { cat "$log" >&2; return 1; }
}

# The help, and its banner, that the program prints when it has no terminal: it
# runs in a session of its own, so that it cannot find the caller's terminal.
banner_of() {  # binary; sets help and banner
    local text status=0
    text=$(setsid -w "$1" </dev/null) || status=$?
    expect_equal "exit status of $1 without arguments" 1 "$status"
    help=$text
    banner=$(head -n 1 <<<"$text")
}

regular_files_below() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }
# Everything below a directory with its type and mode, and each file's size,
# time and checksum: two snapshots differ if anything was added, removed or
# changed.
snapshot() {
    (cd "$1" && { find . -mindepth 1 \( -type f -printf '%y %m %s %T@ %p\n' \) -o -printf '%y %m %p\n'
        find . -type f -exec md5sum {} +; } | sort)
}

# The installed files, named from the prefix: the pages of docs/ go beside the
# README, in a folder of the same name.
doc_pages=$(cd "$source_dir" && printf '%s\n' docs/*.md)
expected_files=$(printf '%s\n' bin/zorafind share/doc/zorafind/README.md share/doc/zorafind/changelog.gz \
    share/doc/zorafind/copyright share/man/man1/zorafind.1.gz $(sed 's|^|share/doc/zorafind/|' <<<"$doc_pages") |
    sort)

# --- cmake --install below a staging directory -------------------------------
# The staging directory already holds files of other programs, two of them in
# directories that the install writes to; they must stay as they are.
stage=$work/stage
prefix=/usr/local
installed=$stage$prefix
unrelated=(bin/other share/doc/other/README share/lintian/overrides/other)
for file in "${unrelated[@]}"; do
    mkdir -p "$(dirname "$installed/$file")"
    echo "not Zorafind's" >"$installed/$file"
done
touch -d '2001-02-03 04:05:06' "$installed/bin/other"
stage_before=$(snapshot "$stage")
if ! DESTDIR=$stage run_logged "$work/install.log" "$cmake" --install "$build" --prefix "$prefix"; then
    echo "FAIL: cmake --install" >&2
    exit 1
fi
expect_equal "files installed below $prefix" "$(printf '%s\n' $expected_files "${unrelated[@]}" | sort)" \
    "$(regular_files_below "$installed")"
[ -x "$installed/bin/zorafind" ] || fail "bin/zorafind is not executable"
for doc in README.md $doc_pages; do
    cmp -s "$source_dir/$doc" "$installed/share/doc/zorafind/$doc" || fail "installed $doc differs"
done
compressed_page=$installed/share/man/man1/zorafind.1.gz
[ -f "$compressed_page" ] || { echo "FAIL: no manual page" >&2; exit 1; }
page=$work/zorafind.1
gzip -dc "$compressed_page" >"$page"

# --- the copyright file is the licence in Debian's machine-readable form ------
copyright=$installed/share/doc/zorafind/copyright
expect_equal "copyright format line" \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$(head -n 1 "$copyright")"
grep -qx 'Files: \*' "$copyright" || fail "copyright has no paragraph for all files"
expect_equal "copyright holder" "$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" \
    "$(sed -n 's/^Copyright: //p' "$copyright")"
grep -qx 'License: Expat' "$copyright" || fail "copyright does not name the licence Expat"
# The licence's text, each line indented by one space and blank ones as " .".
expect_equal "licence text in copyright" "$(sed '1,/^Copyright (c) /d' "$source_dir/LICENSE" | sed '/./,$!d')" \
    "$(sed '1,/^License: Expat$/d; s/^ \.$//; s/^ //' "$copyright")"

# --- the changelog's latest entry is this version -----------------------------
changelog=$installed/share/doc/zorafind/changelog.gz
gzip -t "$changelog" || fail "changelog.gz is not gzip data"
gzip -dc "$changelog" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)

# --- the page's version and date are the help banner's -----------------------
grep -q '@[A-Z_]*@' "$page" && fail "the page holds unconfigured @NAME@ values"
title=$(grep -m 1 '^\.TH ' "$page")
th_pattern='^\.TH ZORAFIND 1 "([^"]+)" "Zorafind ([^"]+)"'
if [[ $title =~ $th_pattern ]]; then
    date=${BASH_REMATCH[1]}
    version=${BASH_REMATCH[2]}
else
    echo "FAIL: unexpected title line: $title" >&2
    exit 1
fi
banner_of "$installed/bin/zorafind"
expect_equal "help banner against the page's title" " Zorafind $version ($date)" "$banner"
expect_equal "version of the changelog's latest entry" "$version" "$changelog_version"

# --- the page renders without warnings and documents every option ------------
rendered=$work/zorafind.txt
LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat PAGER=cat \
    man --warnings=w -E UTF-8 -l "$compressed_page" >"$rendered" 2>"$work/man.err" || fail "man -l failed"
[ -s "$work/man.err" ] && fail "man -l warns: $(cat "$work/man.err")"
expect_equal "rendered title line" "ZORAFIND(1)" "$(head -n 1 "$rendered" | awk '{print $1}')"
footer=$(tail -n 1 "$rendered")
[[ $footer == *"Zorafind $version"*"$date"* ]] || fail "rendered footer lacks version and date: $footer"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "FILE SPECIFICATIONS" OUTPUT "EXIT STATUS" \
    EXAMPLES DETAILS FILES "SEE ALSO"; do
    grep -qx "$section" "$rendered" || fail "the page has no section $section"
done
grep -q 'grep(1)' "$rendered" || fail "SEE ALSO does not name grep(1)"
grep -q '/usr/share/doc/zorafind/README.md' "$rendered" || fail "FILES does not name the installed README"
# Every "(see NAME" of the page names one of its own sections or subsections.
headings=$(grep -E '^([A-Z]|   [A-Z])' "$rendered" | sed 's/^ *//')
while read -r reference; do
    grep -qxF "$reference" <<<"$headings" || fail "the page refers to \"$reference\", which it lacks"
done < <(sed -z 's/‐\n *//g' "$rendered" | tr -s ' \n' ' ' | grep -oE '\(see [^,;)]+' | sed 's/^(see //; s/ *$//')
# DETAILS holds each item of docs/behaviour.md, under its headings.
markdown_items() { awk '/^## / { inside = 1 } inside && /^- / { n++ } END { print n + 0 }' "$1"; }
page_items() {  # the rendered page, its section
    awk -v heading="$2" '
        $0 == heading { inside = 1; next }
        /^[A-Z]/ { inside = 0 }
        inside && /^ +• / { n++ }
        END { print n + 0 }' "$1"
}
behaviour_items=$(markdown_items "$source_dir/docs/behaviour.md")
[ "$behaviour_items" -gt 0 ] || fail "docs/behaviour.md lists nothing"
expect_equal "items of docs/behaviour.md in DETAILS" "$behaviour_items" "$(page_items "$rendered" DETAILS)"
while read -r heading; do
    grep -qx "   $heading" "$rendered" || fail "DETAILS has no subsection $heading"
done < <(sed -n 's/^## //p' "$source_dir/docs/behaviour.md")
# Every option of the help's option list is a tagged paragraph of the page.
options=$(grep -oE '^  /.' <<<"$help" | sed 's/^  //')
[ -n "$options" ] || fail "no options found in the help"
for option in $options; do
    grep -qE "^ +$(sed 's/[?]/[?]/' <<<"$option") +[A-Z]" "$rendered" || fail "the page does not describe $option"
done
# Where mandoc is at hand it lints more strictly; it cannot read the help's
# date style and says so, which is expected.
if command -v mandoc >/dev/null; then
    lint=$(mandoc -T lint -W warning "$page" 2>&1 | grep -v 'cannot parse date' || true)
    [ -z "$lint" ] || fail "mandoc: $lint"
fi

# --- two more installs, for the uninstall target below -----------------------
# One to a prefix that does not exist yet, and one with DESTDIR and the prefix
# both relative to the directory the install runs in.
fresh_prefix=$work/fresh/prefix
run_logged "$work/install-fresh.log" "$cmake" --install "$build" --prefix "$fresh_prefix" ||
    fail "cmake --install --prefix $fresh_prefix"
expect_equal "files installed below $fresh_prefix" "$expected_files" "$(regular_files_below "$fresh_prefix")"
relative=$work/relative
mkdir -p "$relative"
relative_before=$(snapshot "$relative")
(cd "$relative" && DESTDIR=staged run_logged "$work/install-relative.log" "$cmake" --install "$build" --prefix opt/zf) ||
    fail "cmake --install with a relative DESTDIR and prefix"
expect_equal "files installed with a relative DESTDIR and prefix" "$expected_files" \
    "$(regular_files_below "$relative/staged$relative/opt/zf")"
record_before_cpack=$(cat "$record")

# --- the Debian package ------------------------------------------------------
arch=$(dpkg --print-architecture)
if ! (cd "$work" && run_logged "$work/cpack.log" "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg"); then
    echo "FAIL: cpack -G DEB" >&2
    exit 1
fi
deb=$work/pkg/zorafind_${version}_${arch}.deb
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb"); made: $(ls "$work/pkg")" >&2; exit 1; }
for field in Package Version Architecture Maintainer Depends Description Section; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "package field $field is empty"
done
expect_equal "Package" zorafind "$(dpkg-deb -f "$deb" Package)"
expect_equal "Version" "$version" "$(dpkg-deb -f "$deb" Version)"
expect_equal "Architecture" "$arch" "$(dpkg-deb -f "$deb" Architecture)"
expect_equal "Section" utils "$(dpkg-deb -f "$deb" Section)"
maintainer_pattern='^[^<]+ <[^@ ]+@[^> ]+>$'
[[ $(dpkg-deb -f "$deb" Maintainer) =~ $maintainer_pattern ]] || fail "Maintainer is not 'Name <address>'"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || fail "Depends was not computed from the binary: $depends"
packaged_files=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ {sub(/^\.\/usr\//, "", $6); print $6}' | sort)
# The package adds lintian's overrides to what cmake --install puts there.
package_files=$(printf '%s\n' $expected_files share/lintian/overrides/zorafind | sort)
expect_equal "files in the package" "$package_files" "$packaged_files"

# --- lintian ------------------------------------------------------------------
lintian_log=$work/lintian.log
lintian --fail-on error,warning --display-info "$deb" >"$lintian_log" 2>"$work/lintian.err" ||
    fail "lintian: $(cat "$lintian_log" "$work/lintian.err")"

# --- the packaged binary: stripped, and hardened if the build is ---------------
packaged_binary=$work/packaged-zorafind
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/zorafind >"$packaged_binary"
# (Each output is read whole: grep -q would stop readelf mid-way.)
sections=$(readelf -SW "$packaged_binary")
grep -qE '\.(symtab|debug_)' <<<"$sections" && fail "the packaged binary is not stripped"
if [ "${ZORAFIND_HARDENED:-ON}" == ON ]; then
    grep ' hardening-' "$lintian_log" && fail "lintian finds hardening missing"
    # What lintian cannot see for sure: the stack protector, and relocations
    # read-only and bound at start-up.
    dynamic=$(readelf -d "$packaged_binary")
    segments=$(readelf -lW "$packaged_binary")
    symbols=$(readelf --dyn-syms -W "$packaged_binary")
    grep -q 'BIND_NOW' <<<"$dynamic" || fail "the packaged binary is not linked with -z now"
    grep -q 'GNU_RELRO' <<<"$segments" || fail "the packaged binary has no RELRO segment"
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "the packaged binary has no stack protector"
fi

# --- install and remove the package below a scratch root ---------------------
# dpkg checks nothing against the scratch root's empty database, so the
# dependencies are checked against this system's, which built the binary.
satisfied() {  # one dependency: name [(op version)]
    local name=${1%% *} relation version
    relation=$(sed -n 's/.*(\([<>=]*\) *\([^)]*\)).*/\1 \2/p' <<<"$1")
    while read -r state have; do
        [ "$state" == ii ] || continue
        [ -z "$relation" ] && return 0
        version=${relation#* }
        dpkg --compare-versions "$have" "${relation%% *}" "$version" && return 0
    done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Version}\n' "$name" 2>/dev/null)
    return 1
}
IFS=',' read -ra dependencies <<<"$depends"
for dependency in "${dependencies[@]}"; do
    dependency=$(sed 's/^ *//; s/ *$//' <<<"$dependency")
    any=1
    IFS='|' read -ra alternatives <<<"$dependency"
    for alternative in "${alternatives[@]}"; do
        satisfied "$(sed 's/^ *//' <<<"$alternative")" && any=0
    done
    [ $any -eq 0 ] || fail "dependency not met on this system: $dependency"
done

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(fakeroot)
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# Path filters of this system's dpkg configuration must not thin the page or
# the documents out of the check.
dpkg_root=("${as_root[@]}" dpkg --root="$root" --log=/dev/null --force-not-root
    --path-include='/usr/share/man/*' --path-include='/usr/share/doc/*')
if run_logged "$work/dpkg-i.log" "${dpkg_root[@]}" --force-depends -i "$deb"; then
    expect_equal "files installed by dpkg" "$package_files" "$(regular_files_below "$root/usr")"
    cmp -s "$compressed_page" "$root/usr/share/man/man1/zorafind.1.gz" ||
        fail "packaged page differs from the installed one"
    banner_of "$root/usr/bin/zorafind"
    expect_equal "packaged program's banner" " Zorafind $version ($date)" "$banner"
    run_logged "$work/dpkg-r.log" "${dpkg_root[@]}" -r zorafind || fail "dpkg -r"
    expect_equal "left after dpkg -r" "" "$(find "$root" -mindepth 1 -path "$root/var" -prune -o -print)"
else
    fail "dpkg -i"
fi

# --- the uninstall target ----------------------------------------------------
# The package's build in between changed nothing of the installs' record;
# uninstall removes all three installs and leaves the rest as it was.
expect_equal "the install record after cpack" "$record_before_cpack" "$(cat "$record")"
uninstall() { run_logged "$1" "$cmake" --build "$build" --target uninstall; }
uninstall "$work/uninstall.log" || fail "the uninstall target"
expect_equal "the staging directory after uninstall" "$stage_before" "$(snapshot "$stage")"
[ -e "$work/fresh" ] && fail "uninstall left $(find "$work/fresh")"
expect_equal "the relative install's directory after uninstall" "$relative_before" "$(snapshot "$relative")"
[ -e "$record" ] && fail "uninstall left its record: $(cat "$record")"
uninstall "$work/uninstall-again.log" || fail "the uninstall target with nothing installed"
grep -q 'Nothing to uninstall' "$work/uninstall-again.log" || fail "a second uninstall: $(cat "$work/uninstall-again.log")"

# A file of the user's in a directory that the install created keeps that
# directory, and the record keeps it, until it is empty.
run_logged "$work/install-notes.log" "$cmake" --install "$build" --prefix "$fresh_prefix" ||
    fail "cmake --install --prefix $fresh_prefix"
notes=$fresh_prefix/share/doc/zorafind/notes
echo "the user's" >"$notes"
uninstall "$work/uninstall-notes.log" || fail "the uninstall target with a file of the user's"
expect_equal "left beside the user's file" "$notes" "$(find "$work/fresh" -type f)"
expect_equal "directories left beside the user's file" \
    "$(printf '%s\n' "$work/fresh" "$work/fresh/prefix" "$fresh_prefix/share" "$fresh_prefix/share/doc" \
        "$fresh_prefix/share/doc/zorafind")" "$(find "$work/fresh" -type d | sort)"
rm "$notes"
uninstall "$work/uninstall-emptied.log" || fail "the uninstall target once the user's file is gone"
[ -e "$work/fresh" ] && fail "uninstall left $(find "$work/fresh")"
[ -e "$record" ] && fail "uninstall left its record: $(cat "$record")"

# A file that cannot be removed fails the uninstall and stays in the record,
# with its directory. Root can remove anything, so root tries as nobody.
locked=$work/locked
mkdir -p "$locked/dir"
echo "locked in" >"$locked/dir/file"
locked_record=$work/locked-record
printf '%s\n' "$locked/dir/" "$locked/dir/file" >"$locked_record"
as_other=()
if [ "$(id -u)" -eq 0 ]; then
    as_other=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    chmod a+x "$work"
    chmod a+w "$locked_record"
else
    chmod a-w "$locked/dir"
fi
"${as_other[@]}" "$cmake" -D ZORAFIND_UNINSTALL_MANIFEST="$locked_record" -P "$source_dir/cmake/uninstall.cmake" \
    >"$work/uninstall-locked.log" 2>&1 && fail "uninstall succeeded though a file could not be removed"
[ -f "$locked/dir/file" ] || fail "the locked file is gone"
expect_equal "the record after a failed removal" "$(printf '%s\n' "$locked/dir/" "$locked/dir/file")" \
    "$(cat "$locked_record")"
chmod u+w "$locked/dir"

if [ $failures -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "install and package: all checks passed"
