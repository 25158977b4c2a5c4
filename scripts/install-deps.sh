#!/usr/bin/env bash
# Installs the Debian packages Tavro builds and tests with. Idempotent: a package
# that is already present is skipped, and apt is only asked when one is missing.
#
# --build-only (or TAVRO_DEPS=build) installs only what configuring the tree
# and building the service program need: what `make run` uses. Without it
# the test set comes too: the desktop program's web view, the programs the
# tests check our files against, the npm validators and the installer page's
# npm packages (what `make test` uses).
#
# --windows adds what the Windows build (scripts/windows/build.sh) needs: the
# MinGW-w64 cross compiler, zlib for it, Wine to run the programs and their
# tests, and a deb-src entry for the same Debian archive, from which the other
# libraries are built.
set -euo pipefail

windows=0
build_only=0
[ "${TAVRO_DEPS:-}" = build ] && build_only=1
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    --build-only) build_only=1 ;;
    *) echo "install-deps.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done

# What configuring the tree and building tavro-server need.
packages=(
  build-essential cmake ninja-build pkg-config
  # The linker of the native build: much faster than GNU ld on the test programs.
  mold
  libdeflate-dev zlib1g-dev libssl-dev libsodium-dev libzstd-dev libicu-dev libboost-dev
  libspng-dev fonts-dejavu-core
  # The PDF export asks fontconfig for an installed font that draws what its
  # embedded font lacks.
  libfontconfig-dev
  # The native file dialogs: GTK 3's headers at build time (the library is
  # loaded when a dialog is first shown).
  libgtk-3-dev
  # The assistant's client; the installer's page is stored Brotli-compressed
  # (the configure step asks for both).
  libcurl4-openssl-dev libbrotli-dev
  # The configure step declares the test programs, so it asks for GoogleTest.
  libgtest-dev libgmock-dev
)

if [ "$build_only" = 0 ]; then
  packages+=(
    # Case mapping and character classes of the Windows build are tables made
    # from it; the native tests hold them against ICU.
    unicode-data
    libbenchmark-dev
    # The desktop program's and the installer's window: GTK 3 with WebKitGTK.
    libwebkit2gtk-4.1-dev
    wrk curl
    # The installer's update tests make a certificate with openssl and serve
    # it from python3.
    openssl python3
    # The layout of the sources: scripts/format.sh and the suite's format_check
    # (clang-format 14 in Debian 12).
    clang-format
  )
fi

# Other programs the tests check our files against: LibreOffice converts what
# we write, poppler and qpdf read the PDFs, node runs the npm validators, a
# virtual X display with xdotool drives the GTK dialogs and the web-view
# window (x11-utils and imagemagick look at the mapped window), GNU tar and zstd read
# the payload archive, python3-cryptography checks vault signatures, Chromium
# shows the installer's page to Playwright. The PDF tests draw CJK text from
# WenQuanYi Micro Hei (a font collection, 5 MB installed) and an emoji from
# Symbola (3 MB), as installed fonts that the embedded font lacks.
validators=0
if [ "$build_only" = 0 ] && [ "${TAVRO_VALIDATORS:-1}" = 1 ]; then
  validators=1
  packages+=(libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
             poppler-utils qpdf python3-uno xvfb xauth xdotool x11-utils imagemagick
             zstd python3-cryptography chromium fonts-wqy-microhei fonts-symbola)
  command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
fi

# Peers that the benchmarks measure against; never linked into the programs.
if [ "$build_only" = 0 ] && [ "${TAVRO_BENCH_PEERS:-1}" = 1 ]; then
  packages+=(libpugixml-dev nlohmann-json3-dev)
fi

if [ "$windows" = 1 ]; then
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev autoconf automake libtool xvfb xauth
             unicode-data python3)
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

[ "$build_only" = 1 ] && exit 0

# npm ci of one folder, pinned by its lock file and done again only when the
# lock file changes. An unreachable registry must not hang the run: npm gives
# up on a request after a short wait, the whole install after
# TAVRO_NPM_TIMEOUT seconds, and either failure stops here saying what it was
# installing and from where.
npm_install() {
  local dir=$1 what=$2
  local stamp="$dir/node_modules/.installed-lock"
  if [ -f "$stamp" ] && cmp -s "$dir/package-lock.json" "$stamp"; then return 0; fi
  local limit="${TAVRO_NPM_TIMEOUT:-900}"
  echo "Installing $what in ${dir#"$root"/} (npm ci, at most ${limit} s)"
  local rc=0
  (cd "$dir" && timeout --kill-after=10 "$limit" npm ci --no-audit --no-fund --loglevel=error \
     --fetch-retries=2 --fetch-retry-maxtimeout=20000 --fetch-timeout=60000) || rc=$?
  if [ "$rc" -ne 0 ]; then
    local registry
    registry="$(cd "$dir" && timeout 10 npm config get registry 2>/dev/null || echo "the npm registry")"
    if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
      echo "install-deps.sh: installing $what in ${dir#"$root"/} failed: npm ci did not finish within ${limit} s (is $registry reachable? TAVRO_NPM_TIMEOUT sets the limit)" >&2
    else
      echo "install-deps.sh: installing $what in ${dir#"$root"/} failed: npm ci exited with $rc (is $registry reachable?)" >&2
    fi
    echo "install-deps.sh: \`make run\` needs none of it (scripts/install-deps.sh --build-only); TAVRO_VALIDATORS=0 leaves the validators out" >&2
    exit 1
  fi
  cp "$dir/package-lock.json" "$stamp"
}

root="$(cd "$(dirname "$0")/.." && pwd)"

# The npm validators the interop tests run.
if [ "$validators" = 1 ] && command -v npm >/dev/null 2>&1 && [ -f "$root/tests/interop/package-lock.json" ]; then
  npm_install "$root/tests/interop" "the npm validators"
fi

# The installer's page: its build tools and Playwright.
if command -v npm >/dev/null 2>&1 && [ -f "$root/installer/ui/package-lock.json" ]; then
  npm_install "$root/installer/ui" "the installer page's npm packages"
fi
