#!/usr/bin/env bash
# Installs the Debian packages Tavro builds and tests with. Idempotent: a package
# that is already present is skipped, and apt is only asked when one is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libdeflate-dev libssl-dev libsodium-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)

# Peers that the benchmarks measure against; never linked into the programs.
if [ "${TAVRO_BENCH_PEERS:-1}" = 1 ]; then
  packages+=(libpugixml-dev zlib1g-dev nlohmann-json3-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
