#!/usr/bin/env bash
# Installs the Debian packages the project needs, by group:
#   run   what building the program and running it need (scripts/run.sh);
#   test  that, and what the test stages need on top (scripts/test.sh). The default.
# Idempotent: when everything is present it changes nothing, after one package query. ngtcp2 1.x
# comes from Debian's bookworm-backports suite, enabled from the machine's own main Debian archive
# entry (same URI, suite renamed).
set -euo pipefail

group=${1:-test}
case "$group" in
  run|test) ;;
  *) echo "usage: install-deps.sh [run|test]" >&2; exit 2 ;;
esac

PACKAGES=(
  # run: the tool chain
  build-essential g++ cmake ninja-build pkg-config
  # run: the libraries the program links or binds on first use, with their headers
  libfmt-dev libasio-dev nlohmann-json3-dev libzstd-dev libopenh264-dev libgnutls28-dev libsodium-dev
  libcurl4-openssl-dev libpng-dev libstb-dev libimgui-dev libglfw3-dev libgl-dev
  libx11-dev libxext-dev libxtst-dev libxrandr-dev libxfixes-dev libatspi2.0-dev
  # run: the window's fonts (built into the program), the certificates its HTTPS requests check, and
  # the accessibility bus the host's UI tree reader talks to
  fonts-inter fonts-jetbrains-mono ca-certificates at-spi2-core
)
BACKPORT_PACKAGES=(libngtcp2-dev libngtcp2-crypto-gnutls-dev)  # run: QUIC
if [ "$group" = test ]; then
  PACKAGES+=(
    # test: the unit tests and benchmarks, and the fake short-code service's TLS
    libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
    # test: the fuzz targets (clang's libFuzzer)
    clang-14 libclang-rt-14-dev
    # test: the window and X11 tests: private X servers, X tools, screenshots, text recognition
    xvfb xauth x11-utils xdotool xclip imagemagick tesseract-ocr
    # test: the accessibility reader against a live GTK application (Python)
    python3 python3-gi gir1.2-gtk-3.0 libatk-adaptor
    # test: the Windows backends' tests, cross-built and run under wine
    g++-mingw-w64-x86-64-posix wine wine64
    # test: the end-to-end tests in network namespaces
    iproute2 iptables
  )
  # test: Node.js for the MCP client tests comes with the base image; Debian's only where it is missing.
  if ! command -v node >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
APT=(env DEBIAN_FRONTEND=noninteractive $SUDO apt-get -y -o DPkg::Lock::Timeout=600)

# The packages among the arguments that are not installed, in their order: one query for them all.
missing() {
  local -A installed=()
  local p
  # Unknown names make dpkg-query fail; the ones it knows are still listed. A package counts when its
  # state (the status's last word) is "installed": not when removed with its configuration left.
  while read -r p; do installed[$p]=1; done < <(
    dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null | awk '$NF == "installed" { print $1 }' || true)
  for p in "$@"; do
    [ -n "${installed[$p]:-}" ] || echo "$p"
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

need=() need_bp=()
for p in $(missing "${PACKAGES[@]}" "${BACKPORT_PACKAGES[@]}"); do
  if [[ " ${BACKPORT_PACKAGES[*]} " == *" $p "* ]]; then need_bp+=("$p"); else need+=("$p"); fi
done
if [ ${#need[@]} -eq 0 ] && [ ${#need_bp[@]} -eq 0 ]; then
  exit 0
fi

if [ ${#need_bp[@]} -gt 0 ]; then
  rc=0; enable_backports || rc=$?
  if [ "$rc" -eq 1 ]; then exit 1; fi
fi
"${APT[@]}" update
if [ ${#need[@]} -gt 0 ]; then
  "${APT[@]}" install --no-install-recommends "${need[@]}"
fi
if [ ${#need_bp[@]} -gt 0 ]; then
  "${APT[@]}" install --no-install-recommends -t bookworm-backports "${need_bp[@]}"
fi
