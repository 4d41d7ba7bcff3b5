#!/usr/bin/env bash
# Builds the module with AddressSanitizer and UndefinedBehaviorSanitizer (mimalloc calls routed to
# malloc so that every allocation is seen) into build/sanitize, and runs the test suite against that
# build with the sanitizer runtime preloaded into the interpreter. Arguments go to pytest, e.g.
#   bash scripts/sanitize.sh tests/test_arrow_import.py -k offsets
# Without arguments the whole suite runs except the tests marked slow.
set -euo pipefail
cd "$(dirname "$0")/.."

PY=${PYTHON:-python3}
BUILD=build/sanitize
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$("$PY" -c 'import sys; print(sys.executable)')" \
  -DVEMRA_SANITIZE=ON -DVEMRA_SYSTEM_MALLOC=ON -DVEMRA_TEST_HOOKS=ON -Wno-dev >/dev/null
cmake --build "$BUILD" -j "${JOBS:-2}"

# The package as a wheel lays it out, with the sanitized compiled modules: vemra/ (its Python files
# and vemra._vemra) and the test hooks beside it.
STAGE="$BUILD/stage"
rm -rf "$STAGE"
mkdir -p "$STAGE/vemra"
cp python/vemra/*.py python/vemra/*.pyi python/vemra/py.typed "$STAGE/vemra/"
version=$(sed -n 's/^version = "\(.*\)"/\1/p' pyproject.toml | head -n 1)
printf '__version__ = "%s"\n' "$version" >"$STAGE/vemra/_version.py"
ln -s "$PWD/$BUILD"/_vemra.*.so "$STAGE/vemra/"
ln -s "$PWD/$BUILD"/_vemra_testing.*.so "$STAGE/"

ASAN_LIB=$(g++ -print-file-name=libasan.so)
[ -e "$ASAN_LIB" ] || { echo "libasan.so not found" >&2; exit 1; }
# The interpreter does not link the C++ runtime: preloaded after the sanitizer, it lets the
# sanitizer's exception interceptor find the real __cxa_throw (a C++ library the module uses throws
# and catches internally).
STDCXX_LIB=$(g++ -print-file-name=libstdc++.so)
ASAN_LIB="$ASAN_LIB:$STDCXX_LIB"

# The interpreter and the libraries it loads are not instrumented: their leaks at exit and
# mismatched allocator pairs inside them are not the module's. Everything else stops the run.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:alloc_dealloc_mismatch=0:detect_odr_violation=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The sanitized modules come first on the path.
export PYTHONPATH="$PWD/$STAGE${PYTHONPATH:+:$PYTHONPATH}"
# Python subprocesses of the tests keep the preloaded runtime (they import the sanitized module);
# LibreOffice, which the tests run to convert workbooks, is started without it.
real_soffice=$(command -v soffice || command -v libreoffice || true)
if [ -n "$real_soffice" ]; then
  mkdir -p "$BUILD/bin"
  printf '#!/bin/sh\nunset LD_PRELOAD\nexec %s "$@"\n' "$real_soffice" >"$BUILD/bin/soffice"
  chmod +x "$BUILD/bin/soffice"
  export PATH="$PWD/$BUILD/bin:$PATH"
fi
export PYTHONMALLOC=malloc

if [ "$#" -eq 0 ]; then
  set -- tests -m "not slow"
fi
LD_PRELOAD="$ASAN_LIB" "$PY" -c 'import sys, vemra, _vemra_testing; print("sanitized build:", vemra._vemra.__file__, _vemra_testing.__file__, file=sys.stderr)'
# --capture=sys: a sanitizer report goes to the real standard error, not to a capture file lost when
# the run stops.
exec env LD_PRELOAD="$ASAN_LIB" "$PY" -m pytest -q -p no:cacheprovider --capture=sys "$@"
