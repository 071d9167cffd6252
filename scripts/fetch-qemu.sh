#!/usr/bin/env bash
# Puts a qemu-i386 that can run Wine into the dependency cache, for machines
# whose kernel does not run 32-bit code itself (scripts/i386-run.sh uses it).
#
# Debian 12's own qemu-i386 (7.2) runs Linux i386 programs but not Wine: it
# ignores MAP_FIXED_NOREPLACE, on which Wine relies. Debian 13's qemu-user
# (10.x) runs both, and its binaries are static, so one file taken from that
# package works on this machine as it is. The package comes from the same
# archive as the machine's own packages, through a private apt configuration
# under the cache: the machine's sources, index and installed packages stay
# as they are.
#
#   <cache>/qemu-<key>/qemu-i386   <key> hashes this script and the version
#   <cache>/qemu-i386              link to the current one
#
# <cache> is $QV_DEPS_CACHE, default /var/cache/qvplugins. A cached binary is
# used as it is, without asking the archive again.
set -euo pipefail

CACHE_ROOT=${QV_DEPS_CACHE:-/var/cache/qvplugins}
SUITE=trixie
PACKAGE=qemu-user
LINK=$CACHE_ROOT/qemu-i386

say() { printf 'fetch-qemu: %s\n' "$*" >&2; }

if [ -x "$LINK" ] && "$LINK" --version >/dev/null 2>&1; then
  exit 0
fi

mkdir -p "$CACHE_ROOT"
exec 9>"$CACHE_ROOT/.qemu.lock"
flock 9

APT=$CACHE_ROOT/.apt-$SUITE
mkdir -p "$APT/lists/partial" "$APT/archives/partial" "$APT/empty"

# The archive the machine's own release comes from, asked for the newer suite.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
uri=$(apt-get indextargets --format '$(RELEASE) $(IDENTIFIER) $(REPO_URI)' 2>/dev/null |
  awk -v c="$codename" '$1 == c && $2 == "Packages" { print $3; exit }')
[ -n "$uri" ] || { say "no apt source for '$codename' on this machine to take $SUITE from"; exit 1; }
printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' \
  "$uri" "$SUITE" >"$APT/sources.list"

apt_private() { # apt-get|apt-cache ARGS...
  local tool=$1
  shift
  "$tool" -q -o Dir::Etc::SourceList="$APT/sources.list" -o Dir::Etc::SourceParts="$APT/empty" \
    -o Dir::Etc::Preferences=/dev/null -o Dir::Etc::PreferencesParts="$APT/empty" \
    -o Dir::State::Lists="$APT/lists" -o Dir::State::status=/dev/null \
    -o Dir::Cache="$APT" -o Dir::Cache::archives="$APT/archives" \
    -o APT::Architectures::=amd64 -o APT::Sandbox::User=root "$@"
}

apt_private apt-get update >"$APT/update.log" 2>&1 || { tail -n 5 "$APT/update.log" >&2; exit 1; }
version=$(apt_private apt-cache policy "$PACKAGE" 2>/dev/null | awk '$1 == "Candidate:" { print $2 }')
[ -n "$version" ] && [ "$version" != "(none)" ] || { say "$PACKAGE not found in $SUITE"; exit 1; }

key=$( { sha256sum <"${BASH_SOURCE[0]}"; echo "$PACKAGE $version"; } | sha256sum | cut -c1-12)
final=$CACHE_ROOT/qemu-$key
if [ ! -x "$final/qemu-i386" ]; then
  say "fetching $PACKAGE $version from $SUITE"
  work=$(mktemp -d "$CACHE_ROOT/.qemu-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt_private apt-get download "$PACKAGE=$version" >download.log 2>&1) ||
    { tail -n 5 "$work/download.log" >&2; exit 1; }
  dpkg-deb --fsys-tarfile "$work"/*.deb | tar -x -C "$work" ./usr/bin/qemu-i386
  "$work/usr/bin/qemu-i386" --version >/dev/null
  mkdir -p "$work/out"
  mv "$work/usr/bin/qemu-i386" "$work/out/"
  printf '%s %s\n' "$PACKAGE" "$version" >"$work/out/version"
  rm -rf "$final"
  mv -T "$work/out" "$final"
fi
ln -sfn "qemu-$key/qemu-i386" "$LINK.new"
mv -T "$LINK.new" "$LINK"
# earlier keys' binaries
for d in "$CACHE_ROOT"/qemu-*/; do
  [ "${d%/}" = "$final" ] || rm -rf "$d"
done
rm -rf "$APT/archives"
say "$("$LINK" --version | head -n 1)"
