#!/usr/bin/env bash
# Builds a Release and packs it as a .deb in build/package, then checks it the way Debian would:
# the package's file list, lintian, desktop-file-validate and appstreamcli. Prints the .deb's path.
#   scripts/package.sh [--build-only]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/package"
"$root/scripts/install-deps.sh" package

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Debian's own hardening (stack protector, fortified functions, full RELRO, bind-now, PIE).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# The packed programs are stripped (CPACK_STRIP_FILES), so Debian's -g would only cost compile time.
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) -g0"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "${launcher[@]}" >/dev/null
cmake --build "$build" -j"${QUORVEL_JOBS:-$(nproc)}"
[ "${1:-}" != --build-only ] || exit 0
rm -f "$build"/quorvel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
mapfile -t debs < <(find "$build" -maxdepth 1 -name 'quorvel_*.deb')
[ ${#debs[@]} -eq 1 ] || { echo "package: expected one quorvel_*.deb in $build" >&2; exit 1; }
deb=${debs[0]}

fail() { echo "package: $*" >&2; exit 1; }

# What an installed program needs, where the desktop and the programs look for it.
listing=$(dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|')
for wanted in /usr/bin/quorvel /usr/bin/quorvel-cli \
  /usr/share/quorvel/plugins/plugin_base.py /usr/share/quorvel/plugins/file_plugin.py \
  /usr/share/quorvel/images/wx.jpg /usr/share/quorvel/docs/plugin-development.md \
  /usr/share/applications/org.quorvel.Quorvel.desktop \
  /usr/share/icons/hicolor/scalable/apps/quorvel.svg /usr/share/icons/hicolor/48x48/apps/quorvel.png \
  /usr/share/icons/hicolor/256x256/apps/quorvel.png /usr/share/metainfo/org.quorvel.Quorvel.metainfo.xml \
  /usr/share/doc/quorvel/copyright /usr/share/doc/quorvel/changelog.gz \
  /usr/share/man/man1/quorvel.1.gz /usr/share/man/man1/quorvel-cli.1.gz; do
  grep -qxF "$wanted" <<<"$listing" || fail "$wanted is missing from $deb"
done
# Nothing of the build or the tests rides along.
if grep -E '(_tests|\.a|\.h|/include/|config\.json|__pycache__)$' <<<"$listing"; then
  fail "the files above do not belong in $deb"
fi

version=$(dpkg-deb --field "$deb" Version)
[ "$version" = "$(sed -n 's/^project(Quorvel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")" ] ||
  fail "package version $version is not the project's"
depends=$(dpkg-deb --field "$deb" Depends)
grep -q 'libqt6widgets6' <<<"$depends" || fail "Depends lacks the Qt libraries: $depends"

# The shipped files themselves, unpacked.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/org.quorvel.Quorvel.desktop"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/org.quorvel.Quorvel.metainfo.xml"
"$unpacked/usr/bin/quorvel-cli" --version | grep -qxF "quorvel-cli $version" || fail "quorvel-cli --version"

# Errors fail the package; warnings are shown for whoever reads the log.
lintian --fail-on error "$deb"
echo "$deb"
