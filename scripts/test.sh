#!/usr/bin/env bash
# Set-up with the test tools, build, and run the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
exec "${PYTHON:-python3}" -m pytest -q -p no:cacheprovider tests "$@"
