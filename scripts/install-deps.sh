#!/usr/bin/env bash
# Brings a Debian 12 machine everything the build and the tests need.
# Idempotent: quick when all is present, and it refreshes the package
# lists only when something is missing.
set -euo pipefail

packages=(
  make g++ cmake ninja-build ccache pkg-config
  libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev
  rapidjson-dev libsimdjson-dev  # baselines of the JSON benchmark only
  libssl-dev
  libre2-dev
  locales-all
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
