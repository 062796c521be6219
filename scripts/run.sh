#!/usr/bin/env bash
# Installs what is missing, builds, and starts the printer with its defaults
# (listening on 127.0.0.1:8631, saving into ./output). Extra arguments are
# passed to the printer, e.g. -listen :8631 to serve the whole network.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release
exec build/release/bin/printer "$@"
