#!/usr/bin/env bash
# Installs the Debian packages Quorvel needs, only when some are missing.
#   scripts/install-deps.sh build|test|bench|package
set -euo pipefail

build_packages=(build-essential cmake ninja-build pkg-config ca-certificates
  libcurl4-openssl-dev libre2-dev libsqlite3-dev nlohmann-json3-dev python3
  qt6-base-dev qt6-translations-l10n libmd4c-dev libmd4c-html0-dev fonts-noto-cjk fonts-noto-color-emoji python3-dev libpython3-dev
  pybind11-dev bubblewrap qtkeychain-qt6-dev zlib1g-dev poppler-utils qt6-image-formats-plugins)
# The .deb and its checks (scripts/package.sh); the test command packs too.
package_packages=(dpkg-dev file lintian desktop-file-utils appstream)
test_packages=(libgtest-dev libgmock-dev libcpp-httplib-dev python3-psutil xvfb xauth xdotool xclip
  python3-httpbin gunicorn chromium chromium-driver clang libclang-rt-14-dev llvm
  dbus-daemon gnome-keyring libsecret-tools libjpeg-dev
  clang-format-14 clang-tidy-14 lld "${package_packages[@]}")
bench_packages=(libcpp-httplib-dev python3-psutil xvfb xauth chromium chromium-driver)

packages=("${build_packages[@]}")
case "${1:-build}" in
  build) ;;
  test) packages+=("${test_packages[@]}") ;;
  bench) packages+=("${bench_packages[@]}") ;;
  package) packages+=("${package_packages[@]}") ;;
  *) echo "usage: $0 build|test|bench|package" >&2; exit 2 ;;
esac

# Node.js with npm serves the end-to-end peer and a benchmark peer. A machine may already have a
# Node.js whose package bundles npm (and conflicts with Debian's npm), so the commands decide.
if [[ "${1:-build}" =~ ^(test|bench)$ ]] && ! { command -v node && command -v npm; } >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
