#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with. Idempotent: when everything is
# present it changes nothing. ngtcp2 1.x comes from Debian's bookworm-backports suite, enabled from the
# machine's own main Debian archive entry (same URI, suite renamed).
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config clang-14 libclang-rt-14-dev
  libfmt-dev libasio-dev nlohmann-json3-dev libzstd-dev libopenh264-dev
  libgnutls28-dev libsodium-dev libcurl4-openssl-dev libssl-dev ca-certificates libpng-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libxext-dev libxtst-dev libxrandr-dev libxfixes-dev
  libatspi2.0-dev at-spi2-core python3-gi gir1.2-gtk-3.0 libatk-adaptor
  xvfb xauth x11-utils xdotool xclip imagemagick tesseract-ocr
  libimgui-dev libglfw3-dev libgl-dev fonts-inter fonts-jetbrains-mono
  g++-mingw-w64-x86-64-posix wine wine64
  iproute2 iptables python3
)
# Node.js (for the MCP client tests) comes with the base image; Debian's only where it is missing.
if ! command -v node >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi
BACKPORT_PACKAGES=(libngtcp2-dev libngtcp2-crypto-gnutls-dev)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
APT=(env DEBIAN_FRONTEND=noninteractive $SUDO apt-get -y -o DPkg::Lock::Timeout=600)

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# The backports entry, derived from the configured main archive (the entry whose suites include
# bookworm and that is not the security archive).
enable_backports() {
  if grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null; then
    return 0
  fi
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk 'BEGIN{RS="";FS="\n"}
      /Suites:[^\n]*bookworm([ \t]|$)/ && !/debian-security/ {
        for (i = 1; i <= NF; i++) if ($i ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", $i); split($i, u, " "); print u[1]; exit }
      }' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { if ($(i+1) == "bookworm") { print $i; exit } } }' /etc/apt/sources.list)
  fi
  if [ -z "$uri" ]; then
    echo "install-deps: no main Debian bookworm archive entry found to derive backports from" >&2
    return 1
  fi
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$uri" \
    | $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
  return 2
}

need=$(missing "${PACKAGES[@]}")
need_bp=$(missing "${BACKPORT_PACKAGES[@]}")
if [ -z "$need" ] && [ -z "$need_bp" ]; then
  exit 0
fi

rc=0; enable_backports || rc=$?
if [ "$rc" -eq 1 ]; then exit 1; fi
"${APT[@]}" update
if [ -n "$need" ]; then
  # shellcheck disable=SC2086
  "${APT[@]}" install --no-install-recommends $need
fi
if [ -n "$need_bp" ]; then
  # shellcheck disable=SC2086
  "${APT[@]}" install --no-install-recommends -t bookworm-backports $need_bp
fi
