#!/usr/bin/env bash
# Builds the Debian package from the committed sources, checks it with lintian
# and prints its path last: dist/qzumusickyrexplug_<version>_<arch>.deb.
#
# The version is the project version in CMakeLists.txt, and the package is
# made from what is committed (git archive of HEAD) in build/package/: a tree
# with uncommitted changes, or no version, is refused, so that a package
# always matches a commit.
set -euo pipefail
cd "$(dirname "$0")/.."
name=qzumusickyrexplug

fail() { echo "package.sh: $*" >&2; exit 1; }

git rev-parse --git-dir >/dev/null 2>&1 || fail "not a git checkout: the package is made from a commit"
if [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
    git status --short >&2
    fail "the working tree has uncommitted changes (above): commit or stash them first"
fi
version=$(sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt | head -n1)
[ -n "$version" ] || fail "no version in CMakeLists.txt (project(QZuMusicKyrexPlug VERSION x.y.z ...))"

scripts/install-deps.sh --package
# The build tools the package's Build-Depends name.
scripts/install-deps.sh

work=build/package
rm -rf "$work"
mkdir -p "$work/src" dist
git archive --format=tar --prefix="$name-$version/" HEAD | tar -x -C "$work/src"
src="$work/src/$name-$version"

# The changelog carries the version and the commit; its date (that of the
# commit) makes the build's timestamps reproducible.
commit=$(git rev-parse --short=12 HEAD)
date=$(git log -1 --format=%aD HEAD)
maintainer=$(sed -n 's/^Maintainer: //p' debian/control)
cat >"$src/debian/changelog" <<CHANGELOG
$name ($version) unstable; urgency=medium

  * Release $version, built from commit $commit.

 -- $maintainer  $date
CHANGELOG

(cd "$src" && dpkg-buildpackage -b -us -uc --no-sign -j"$(nproc)") >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log" >&2
    fail "dpkg-buildpackage failed (whole log: $work/build.log)"
}
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb="$name"_"$version"_"$arch".deb
mv "$work/src/$deb" dist/
# The debug symbols, changes and buildinfo stay with the build.
desktop-file-validate "$src/packaging/$name.desktop"
appstreamcli validate --no-net "$src"/obj-*/*.metainfo.xml
echo "lintian:"
lintian --fail-on error,warning --display-info "dist/$deb"
echo "lintian: no errors, no warnings"
echo "$(pwd)/dist/$deb"
