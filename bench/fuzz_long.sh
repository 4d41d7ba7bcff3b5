#!/usr/bin/env bash
# The property tests of tests/test_fuzz.py with many more examples than the suite runs: every call
# of the six functions either raises a documented exception with a message or writes a workbook that
# real readers open and whose values read back equal.
#   bash bench/fuzz_long.sh             # 2000 examples per function
#   VEMRA_FUZZ_EXAMPLES=20000 bash bench/fuzz_long.sh -x
set -euo pipefail
cd "$(dirname "$0")/.."
export VEMRA_FUZZ_EXAMPLES=${VEMRA_FUZZ_EXAMPLES:-2000}
exec "${PYTHON:-python3}" -m pytest -q -p no:cacheprovider tests/test_fuzz.py --hypothesis-show-statistics "$@"
