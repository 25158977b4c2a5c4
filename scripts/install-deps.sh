#!/usr/bin/env bash
# Installs the Debian packages Tavro builds and tests with. Idempotent: a package
# that is already present is skipped, and apt is only asked when one is missing.
#
# --windows adds what the Windows build (scripts/windows/build.sh) needs: the
# MinGW-w64 cross compiler, zlib for it, Wine to run the programs and their
# tests, and a deb-src entry for the same Debian archive, from which the other
# libraries are built.
set -euo pipefail

windows=0
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    *) echo "install-deps.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config
  # The linker of the native build: much faster than GNU ld on the test programs.
  mold
  libdeflate-dev zlib1g-dev libssl-dev libsodium-dev libzstd-dev libicu-dev libboost-dev
  libspng-dev fonts-dejavu-core
  # The PDF export asks fontconfig for an installed font that draws what its
  # embedded font lacks.
  libfontconfig-dev
  # Case mapping and character classes of the Windows build are tables made
  # from it; the native tests hold them against ICU.
  unicode-data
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
  # The layout of the sources: scripts/format.sh and the suite's format_check
  # (clang-format 14 in Debian 12).
  clang-format
)

# Other programs the tests check our files against: LibreOffice converts what
# we write, poppler and qpdf read the PDFs, node runs the npm validators, a
# virtual X display with xdotool drives the GTK dialogs and the web-view
# window (x11-utils and imagemagick look at the mapped window), GNU tar and zstd read
# the payload archive, python3-cryptography checks vault signatures, Chromium
# shows the installer's page to Playwright. The PDF tests draw CJK text from
# WenQuanYi Micro Hei (a font collection, 5 MB installed) and an emoji from
# Symbola (3 MB), as installed fonts that the embedded font lacks.
if [ "${TAVRO_VALIDATORS:-1}" = 1 ]; then
  packages+=(libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
             poppler-utils qpdf python3-uno xvfb xauth xdotool x11-utils imagemagick
             zstd python3-cryptography chromium fonts-wqy-microhei fonts-symbola)
  command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
fi

# Peers that the benchmarks measure against; never linked into the programs.
if [ "${TAVRO_BENCH_PEERS:-1}" = 1 ]; then
  packages+=(libpugixml-dev nlohmann-json3-dev)
fi

if [ "$windows" = 1 ]; then
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev autoconf automake libtool xvfb xauth)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# The sources of the libraries the Windows build compiles come from the
# archive the machine already uses (its main suites; the security pool is
# not read for sources).
need_update=0
src_list=/etc/apt/sources.list.d/tavro-deb-src.sources
if [ "$windows" = 1 ] && [ ! -f "$src_list" ]; then
  uri="$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)"
  [ -n "$uri" ] || uri="$(awk '$1 == "deb" && $3 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null)"
  [ -n "$uri" ] || uri="http://deb.debian.org/debian"
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
  echo "Adding deb-src for $uri $codename"
  printf 'Types: deb-src\nURIs: %s\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" "$codename" "$codename" | $SUDO tee "$src_list" >/dev/null
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ] || [ "$need_update" = 1 ]; then
  $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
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
