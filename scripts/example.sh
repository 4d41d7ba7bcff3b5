#!/usr/bin/env bash
# Set-up, build, and write example.xlsx from the built-in example table.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
"${PYTHON:-python3}" scripts/example.py example.xlsx
