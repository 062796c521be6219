#!/usr/bin/env bash
# The printer under hostile load (a few minutes; not part of the test
# command): connection floods, held jobs, requests and answers that hold
# memory, a kill in the middle of a save, documents built to take memory.
# Each check prints what it measured; the exit status says whether all held.
# Usage: scripts/hostile-load.sh [connections|held|records|answers|kill|memory ...]
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 scripts/hostile_load.py "$@"
