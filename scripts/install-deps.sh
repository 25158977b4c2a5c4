#!/usr/bin/env bash
# Installs the Debian packages Tavro builds and tests with. Idempotent: a package
# that is already present is skipped, and apt is only asked when one is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libdeflate-dev zlib1g-dev libssl-dev libsodium-dev libzstd-dev libicu-dev libboost-dev
  libspng-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  # The native file dialogs: GTK 3's headers at build time (the library is
  # loaded when a dialog is first shown).
  libgtk-3-dev
  # The desktop program's and the installer's window: GTK 3 with WebKitGTK.
  libwebkit2gtk-4.1-dev
  wrk
  curl libcurl4-openssl-dev
  # The installer's embedded page is stored Brotli-compressed; its update
  # tests make a certificate with openssl and serve it from python3.
  libbrotli-dev openssl python3
)

# Other programs the tests check our files against: LibreOffice converts what
# we write, poppler and qpdf read the PDFs, node runs the npm validators, a
# virtual X display with xdotool drives the GTK dialogs and the web-view
# window (x11-utils and imagemagick look at the mapped window), GNU tar and zstd read
# the payload archive, python3-cryptography checks vault signatures, Chromium
# shows the installer's page to Playwright.
if [ "${TAVRO_VALIDATORS:-1}" = 1 ]; then
  packages+=(libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
             poppler-utils qpdf python3-uno xvfb xauth xdotool x11-utils imagemagick
             zstd python3-cryptography chromium)
  command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
fi

# Peers that the benchmarks measure against; never linked into the programs.
if [ "${TAVRO_BENCH_PEERS:-1}" = 1 ]; then
  packages+=(libpugixml-dev nlohmann-json3-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm validators, pinned by the lock file; installed again only when it changes.
interop="$(cd "$(dirname "$0")/.." && pwd)/tests/interop"
if [ "${TAVRO_VALIDATORS:-1}" = 1 ] && command -v npm >/dev/null 2>&1 && [ -f "$interop/package-lock.json" ]; then
  stamp="$interop/node_modules/.installed-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$interop/package-lock.json" "$stamp"; then
    echo "Installing npm validators in tests/interop"
    (cd "$interop" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$interop/package-lock.json" "$stamp"
  fi
fi

# The installer's page: its build tools and Playwright, pinned by its lock file.
ui="$(cd "$(dirname "$0")/.." && pwd)/installer/ui"
if command -v npm >/dev/null 2>&1 && [ -f "$ui/package-lock.json" ]; then
  stamp="$ui/node_modules/.installed-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$ui/package-lock.json" "$stamp"; then
    echo "Installing the installer page's npm packages in installer/ui"
    (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$ui/package-lock.json" "$stamp"
  fi
fi
