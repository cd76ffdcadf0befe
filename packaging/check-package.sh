#!/usr/bin/env bash
# Builds the Debian package with Debian's hardening flags, checks what it
# holds (the copyright and changelog files included) and what lintian says
# of it, installs it with dpkg, runs the installed tallyman on a copy of the
# installed sample board in LOCAL and /ADJUST mode, checks the installed
# man page, and removes the package again.
#
#   TALLY_PACKAGE_CONTACT="Name <address>" bash packaging/check-package.sh [--ci]
#       [--preset NAME] [--build DIR] [--arch ARCH]
#
# Needs root (dpkg -i). Builds in the default preset's folder, build/
# (--build or TALLY_BUILD_DIR names another one; --preset the preset that
# configures it when it is not configured yet), configuring it when needed, with
# TALLY_HARDENING on and TALLY_PACKAGE_CONTACT from the environment when it
# is set there; the package is left in <build>/package/. A maintainer must
# be named, in the environment or in the build's cache: with the stand-in
# address of CMakeLists.txt the check stops before it builds anything (and
# CPack makes no package with it). Installs dpkg-dev, man-db, groff-base
# and lintian with apt-get when they are missing. Any lintian error or
# warning fails the check, and so does any hardening tag. --ci is accepted
# so that CI calls every script alike; the check is the same either way.
#
# A cross-built package (--arch arm64 or armhf, this machine's by default:
# `dpkg --print-architecture`) is checked as it is built: its file name,
# its fields, that the program in it is the target's (its ELF header), its
# files and lintian. It is not installed or run here: that wants the
# target's own C library installed (dpkg's multiarch), which the build
# machine does not have; the cross builds' own tests run the program under
# emulation.
set -euo pipefail

usage() { echo "usage: $0 [--ci] [--preset NAME] [--build DIR] [--arch ARCH]" >&2; exit 2; }
preset=default
build_dir=${TALLY_BUILD_DIR:-}
arch=$(dpkg --print-architecture)
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) ;;
    --preset) [ $# -ge 2 ] || usage; preset=$2; shift ;;
    --build) [ $# -ge 2 ] || usage; build_dir=$2; shift ;;
    --arch) [ $# -ge 2 ] || usage; arch=$2; shift ;;
    *) usage ;;
  esac
  shift
done

cd "$(dirname "$0")/.."
source_dir=$(pwd)
if [ -z "$build_dir" ]; then
  # The preset's own folder: build/ for default, build-<name>/ for the others.
  if [ "$preset" = default ]; then build_dir=$source_dir/build; else build_dir=$source_dir/build-$preset; fi
fi
[[ "$build_dir" = /* ]] || build_dir=$source_dir/$build_dir
native=no
[ "$arch" != "$(dpkg --print-architecture)" ] || native=yes
export LANG=C.UTF-8

step() { echo "-- $*"; }
fail() { echo "check-package: $*" >&2; exit 1; }

[ "$native" = no ] || [ "$(id -u)" -eq 0 ] || fail "needs root to install the package (run it with sudo)"

# The tools the package and its check need, on a fresh machine too.
missing=()
command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
command -v man >/dev/null || missing+=(man-db)
command -v groff >/dev/null || missing+=(groff-base)
command -v lintian >/dev/null || missing+=(lintian)
if [ ${#missing[@]} -gt 0 ]; then
  step "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi

# The package is removed again at the end; one that was here before would
# be lost, and a stray /usr/bin/tallyman silently overwritten.
if [ "$native" = yes ]; then
  if dpkg-query -W -f='${Status}' tallyman 2>/dev/null | grep -q 'ok installed'; then
    fail "the tallyman package is installed already; remove it first (dpkg -r tallyman)"
  fi
  [ ! -e /usr/bin/tallyman ] || fail "/usr/bin/tallyman exists and belongs to no package; move it away first"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tally-package.XXXXXX")
installed=no
cleanup() {
  if [ "$installed" = yes ]; then
    dpkg -r tallyman >/dev/null || echo "check-package: dpkg -r tallyman failed" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The maintainer: from the environment, else as the build was configured.
placeholder=$(sed -n 's/^set(TALLY_PACKAGE_CONTACT_PLACEHOLDER "\(.*\)")$/\1/p' CMakeLists.txt)
[ -n "$placeholder" ] || fail "CMakeLists.txt names no TALLY_PACKAGE_CONTACT_PLACEHOLDER"
contact=${TALLY_PACKAGE_CONTACT:-}
if [ -z "$contact" ] && [ -f "$build_dir/CMakeCache.txt" ]; then
  contact=$(sed -n 's/^TALLY_PACKAGE_CONTACT:STRING=//p' "$build_dir/CMakeCache.txt")
fi
if [ -z "$contact" ] || [ "$contact" = "$placeholder" ]; then
  fail "no maintainer named: the package would carry the stand-in '$placeholder'; run it as TALLY_PACKAGE_CONTACT=\"Your Name <you@your.domain>\" bash $0"
fi

step "building in $build_dir"
configure=(-DTALLY_HARDENING=ON "-DTALLY_PACKAGE_CONTACT=$contact")
if [ -f "$build_dir/CMakeCache.txt" ]; then
  cmake "${configure[@]}" "$build_dir" >/dev/null
else
  cmake --preset "$preset" -B "$build_dir" "${configure[@]}"
fi
# The option gives way to the sanitizers; a package is never built so.
grep -qx 'TALLY_HARDENING:BOOL=ON' "$build_dir/CMakeCache.txt" ||
  fail "TALLY_HARDENING is not on in $build_dir (TALLY_SANITIZE turns it off): no package from that build"
cmake --build "$build_dir"

step "making the package"
rm -rf "$build_dir/package"
(cd "$build_dir" && cpack -G DEB -B "$build_dir/package" >/dev/null)
debs=("$build_dir"/package/tallyman_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "expected one tallyman_*.deb in $build_dir/package"
fi
deb=${debs[0]}
echo "   $deb"

# --- the package as built ------------------------------------------------
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build_dir/CMakeCache.txt"
[ "$(basename "$deb")" = "tallyman_${version}_${arch}.deb" ] ||
  fail "package file $(basename "$deb"), expected tallyman_${version}_${arch}.deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tallyman ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Maintainer)" = "$contact" ] || fail "Maintainer: $(field Maintainer), expected $contact"
[ -n "$(field Description)" ] || fail "no Description"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), expected $arch"
# dpkg-shlibdeps names the C library with its version; the C++ run-time
# is linked into the program, so the package needs no libstdc++6.
depends=$(field Depends)
[[ ", $depends" == *", libc6 (>= "* ]] || fail "Depends lacks libc6: '$depends'"
[[ ", $depends" != *"libstdc++"* ]] || fail "Depends names libstdc++, which is linked in: '$depends'"

# Exactly these files: no mkusers, no tests, nothing from the build's own
# sample runs (TALLY.RPT).
doc=usr/share/doc/tallyman
{
  echo usr/bin/tallyman
  [ ! -f docs/tallyman.1 ] || echo usr/share/man/man1/tallyman.1.gz
  echo usr/share/lintian/overrides/tallyman
  echo $doc/copyright
  echo $doc/changelog.gz
  echo $doc/README.md.gz
  [ ! -f docs/guide.md ] || echo $doc/guide.md.gz
  echo $doc/examples/users.txt
  echo $doc/examples/PCB/TALLY.CFG
  echo $doc/examples/PCB/PCBOARD.DAT
  echo $doc/examples/PCB/MAIN/USERS
} | sort >"$work/files.expected"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort >"$work/files.actual"
diff -u "$work/files.expected" "$work/files.actual" >&2 || fail "the package holds other files than expected"

# The program is the target's: its ELF header names the machine (and for
# armhf the hard-float ABI) that the Architecture field does.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/tallyman >"$work/tallyman"
readelf -h "$work/tallyman" >"$work/elf-header"
case $arch in
  amd64) class=ELF64 machine='Advanced Micro Devices X86-64' ;;
  arm64) class=ELF64 machine=AArch64 ;;
  armhf) class=ELF32 machine=ARM ;;
  *) fail "no ELF machine known for the architecture $arch" ;;
esac
grep -Eq "^ *Class: +$class\$" "$work/elf-header" && grep -Eq "^ *Machine: +$machine\$" "$work/elf-header" ||
  fail "usr/bin/tallyman is not an $class $machine program, as $arch wants: $(grep -E '^ *(Class|Machine):' "$work/elf-header" | tr -s ' ' | tr '\n' ';')"
if [ "$arch" = armhf ]; then
  grep -Eq "^ *Flags: .*hard-float ABI" "$work/elf-header" || fail "usr/bin/tallyman is not built for the hard-float ABI"
fi

# Documents over 4 kB are compressed, as Debian's policy wants; the sample
# board is left as it is, since it runs from a plain copy.
dpkg-deb -c "$deb" | awk -v doc="./$doc/" '
  substr($0, 1, 1) == "-" && index($6, doc) == 1 && $3 > 4096 &&
  $6 !~ /\.gz$/ && index($6, doc "examples/") != 1 { print $6 }' >"$work/uncompressed"
[ ! -s "$work/uncompressed" ] || fail "documents over 4 kB not compressed: $(tr '\n' ' ' <"$work/uncompressed")"

# The copyright file: Debian's machine-readable format, the licence text
# of LICENSE word for word.
dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$doc/copyright" >"$work/copyright"
[ "$(head -n 1 "$work/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "$doc/copyright is not in the machine-readable format: $(head -n 1 "$work/copyright")"
grep -qx 'Files: \*' "$work/copyright" || fail "$doc/copyright has no 'Files: *'"
holder=$(sed -n 's/^Copyright (c) //p' LICENSE)
[ -n "$holder" ] || fail "LICENSE has no 'Copyright (c) ...' line"
grep -qxF "Copyright: $holder" "$work/copyright" || fail "$doc/copyright does not name '$holder'"
sed -n '/^Permission/,$p' LICENSE >"$work/license.expected"
sed -n '/^License: Expat$/,$p' "$work/copyright" | tail -n +2 | sed -e 's/^ //' -e 's/^\.$//' >"$work/license.actual"
diff -u "$work/license.expected" "$work/license.actual" >&2 || fail "$doc/copyright: the Expat text is not the one in LICENSE"

# The changelog of a native package, for this very version.
dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$doc/changelog.gz" | gzip -dc >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's last entry is for $(dpkg-parsechangelog -l "$work/changelog" -S Version), not $version"

# --- lintian -------------------------------------------------------------
step "lintian $(basename "$deb")"
# Every tag down to pedantic ones, and the overridden ones with their
# reasons, are shown.
status=0
lintian --display-info --pedantic --show-overrides --fail-on none "$deb" \
  >"$work/lintian.out" 2>"$work/lintian.err" || status=$?
grep -v '^running with root privileges is not recommended!$' "$work/lintian.err" >&2 || true
if [ -s "$work/lintian.out" ]; then sed 's/^/   /' "$work/lintian.out"; else echo "   (no tags)"; fi
[ "$status" -eq 0 ] || fail "lintian failed (exit status $status)"
{
  grep -E '^[EW]: ' "$work/lintian.out" || true
  # Built with TALLY_HARDENING: any hardening tag, even an info one, is a fault.
  grep -E '^[A-Z]: [^ ]+ hardening-' "$work/lintian.out" || true
} >"$work/lintian.faults"
[ ! -s "$work/lintian.faults" ] || fail "lintian: $(sort -u "$work/lintian.faults" | tr '\n' ';')"

# --- installed ---------------------------------------------------------
if [ "$native" = no ]; then
  step "$arch is not this machine's architecture ($(dpkg --print-architecture)): not installed or run here"
  echo "check-package: OK ($(basename "$deb"))"
  exit 0
fi
step "installing with dpkg -i"
# Minimal container images exclude /usr/share/doc and /usr/share/man from
# every install; the check needs both, so they are let in for this package.
installed=yes
dpkg --path-include="/$doc*" --path-include='/usr/share/man/man1/tallyman.1.gz' -i "$deb" >/dev/null

[ "$(command -v tallyman)" = /usr/bin/tallyman ] || fail "tallyman on the PATH is '$(command -v tallyman)'"
/usr/bin/tallyman --version >"$work/version.out"
[ "$(head -n 1 "$work/version.out")" = "tallyman $version" ] ||
  fail "tallyman --version says '$(head -n 1 "$work/version.out")'"
grep -qxF "Copyright (c) $holder" "$work/version.out" ||
  fail "tallyman --version does not say 'Copyright (c) $holder' as LICENSE does"
grep -q '^License: MIT ' "$work/version.out" || fail "tallyman --version does not name the licence"

# The installed board is read-only for users; it runs from a copy, as the
# README tells. Run from / so that nothing depends on the working folder.
cp -r "/$doc/examples/PCB" "$work/PCB"
board=$work/PCB
pristine=/$doc/examples/PCB/MAIN/USERS

# What the sample board's callers get (examples/users.txt says why).
decisions() {
  cat <<'EOF'
DAVID MORGAN
SUSAN KELLY              Previous Good Ratio (Nothing Done)
ROBERT HAYES             Bad Ratio (Security Adjusted)
ROBERT HAYES             Previous Good Ratio (Nothing Done)
GARY PETERSON            Bad Ratio (Security Adjusted)
GARY PETERSON            Bad Ratio (Security Adjusted)
LINDA CHAPMAN            Good Ratio (Security Adjusted)
MARTHA JENKINS           Good Ratio (Security Adjusted)
KEVIN BRADSHAW           Previous Bad Ratio (Nothing Done)
TOM WALLACE              Previous Good Ratio (Nothing Done)
JAMES O'CONNOR
STEVEN ROURKE            Bad Ratio (Security Adjusted)
ANGELA FORD              Good Ratio (Security Adjusted)
WAYNE DOUGLAS            Previous Bad Ratio (Nothing Done)
Done: 12 callers, 4 moves down, 3 moves up, 0 left alone
EOF
}
# One report line per change of level, in the order of the walk; the
# cascade moves GARY PETERSON twice.
report_names() {
  cat <<'EOF'
ROBERT HAYES
GARY PETERSON
GARY PETERSON
LINDA CHAPMAN
MARTHA JENKINS
STEVEN ROURKE
ANGELA FORD
EOF
}

# run_board NAME ARGS...: runs the installed tallyman with plain output and
# checks status 0, nothing on stderr, and the title, notice, files in use,
# decisions and summary.
run_board() {
  local name=$1 notice=$2
  shift 2
  rm -f "$board/TALLY.RPT"
  local status=0
  (cd / && TERM=dumb /usr/bin/tallyman "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err") || status=$?
  [ "$status" -eq 0 ] || { cat "$work/$name.err" >&2; fail "$name run: exit status $status"; }
  [ ! -s "$work/$name.err" ] || { cat "$work/$name.err" >&2; fail "$name run wrote to stderr"; }
  {
    echo "Tally Upload/Download Ratio Manager"
    echo "$notice"
    echo "Users file: $(realpath "$board")/MAIN/USERS"
    echo "Report: $(realpath "$board")/TALLY.RPT"
    decisions
  } >"$work/$name.expected"
  diff -u "$work/$name.expected" "$work/$name.out" >&2 || fail "$name run: unexpected output"
  check_report "$name"
}

# The report: CP437 with CR LF line ends, a header and then the changes.
check_report() {
  local report=$board/TALLY.RPT
  [ -f "$report" ] || fail "$1 run: no report $report"
  [ "$(grep -c $'\r$' "$report")" -eq "$(wc -l <"$report")" ] || fail "$1 run: report lines not ended by CR LF"
  # A change line starts with the names colour (line 7 of TALLY.CFG).
  grep -a '^@X0B[A-Z]' "$report" | grep -av 'Callers Name' |
    sed -e 's/^@X0B//' -e 's/  .*//' >"$work/$1.report-names"
  report_names | diff -u - "$work/$1.report-names" >&2 || fail "$1 run: unexpected report lines"
}

step "LOCAL run of the installed sample board"
run_board local "LOCAL mode: the users file is not changed" "$board/TALLY.CFG"
cmp -s "$pristine" "$board/MAIN/USERS" || fail "the LOCAL run changed the users file"

step "ADJUST run of the installed sample board"
run_board adjust "ADJUST mode: changed levels are written back" "$board/TALLY.CFG" /ADJUST
# Only the level byte (offset 107 of each 400-byte record) of the six
# moved callers may change: cmp -l prints 1-based offsets, octal bytes.
[ "$(stat -c %s "$board/MAIN/USERS")" -eq "$(stat -c %s "$pristine")" ] || fail "the users file changed length"
status=0
cmp -l "$pristine" "$board/MAIN/USERS" >"$work/adjust.bytes" || status=$?
[ "$status" -le 1 ] || fail "cannot compare the users files"
cat >"$work/adjust.bytes.expected" <<EOF
$((400 * 2 + 108)) $(printf %o 20) $(printf %o 10)
$((400 * 3 + 108)) $(printf %o 20) $(printf %o 5)
$((400 * 4 + 108)) $(printf %o 10) $(printf %o 20)
$((400 * 5 + 108)) $(printf %o 5) $(printf %o 10)
$((400 * 9 + 108)) $(printf %o 30) $(printf %o 25)
$((400 * 10 + 108)) $(printf %o 25) $(printf %o 30)
EOF
awk '{ print $1, $2, $3 }' "$work/adjust.bytes" | diff -u "$work/adjust.bytes.expected" - >&2 ||
  fail "the ADJUST run changed other bytes than the moved callers' levels"

# --- the man page ------------------------------------------------------
man_gz=/usr/share/man/man1/tallyman.1.gz
if [ -f docs/tallyman.1 ]; then
  step "the installed man page"
  gzip -t "$man_gz" || fail "$man_gz is not gzip data"
  zcat "$man_gz" | cmp -s - docs/tallyman.1 || fail "$man_gz is not docs/tallyman.1"
  [ "$(man -w tallyman)" = "$man_gz" ] || fail "man -w tallyman finds '$(man -w tallyman)'"
  # Warnings from man and groff (the form lintian checks with).
  status=0
  LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$man_gz" >/dev/null 2>"$work/man.err" || status=$?
  if [ "$status" -ne 0 ] || [ -s "$work/man.err" ]; then
    cat "$work/man.err" >&2
    fail "the man page renders with warnings (man exit status $status)"
  fi
  MANWIDTH=80 man -l "$man_gz" 2>/dev/null | grep -q tallyman || fail "man -l $man_gz shows nothing"
else
  step "docs/tallyman.1 does not exist yet: no man page to check"
fi

# --- removed -----------------------------------------------------------
step "removing with dpkg -r"
dpkg -r tallyman >/dev/null
installed=no
if dpkg-query -W -f='${Status}' tallyman 2>/dev/null | grep -q 'ok installed'; then
  fail "tallyman is still installed"
fi
for path in /usr/bin/tallyman "/$doc" "$man_gz"; do
  [ ! -e "$path" ] || fail "$path is still there after dpkg -r"
done

echo "check-package: OK ($(basename "$deb"))"
