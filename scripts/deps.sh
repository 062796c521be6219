#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when missing.
set -euo pipefail
packages=(
  g++ cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libicu-dev libboost-dev zlib1g-dev libpng-dev libdeflate-dev libbrotli-dev
  libfmt-dev nlohmann-json3-dev libexpat1-dev libpugixml-dev libxml2-dev
  clang libclang-rt-14-dev
  cups-ipp-utils cups cups-client python3 unzip zip libxml2-utils
  libgif-dev libjpeg62-turbo-dev libturbojpeg0-dev
  imagemagick python3-pil libjpeg-turbo-progs pngcheck libtiff-tools libtiff-dev netpbm
  liblcms2-dev liblcms2-utils icc-profiles-free colord-data libgs-common
  libgmp-dev libmpfr-dev python3-shapely python3-cairo mupdf-tools libgxps-utils ghostscript
  libfreetype-dev python3-fonttools libharfbuzz-bin opentype-sanitizer
  fonts-dejavu-core fonts-liberation2 fonts-noto-cjk fonts-inter fonts-cantarell fonts-noto-color-emoji
  fonts-urw-base35 fonts-dejavu-web python3-brotli fonts-wqy-zenhei
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
