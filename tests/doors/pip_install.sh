# The Python module installed from the tree as a user installs it
# (pip install ./python, into a virtual environment; without the network,
# with the system's setuptools and wheel: --no-build-isolation), then
# imported from there, over the built library: the sample's BMP is the
# command line's.  Skipped (77) without venv, pip, setuptools or wheel.
#   sh tests/doors/pip_install.sh SOURCE_DIR BUILD_DIR
set -eu
src=$1 build=$2
py=/usr/bin/python3
[ -x "$py" ] || py=$(command -v python3) || { echo "no python3: skipped"; exit 77; }
"$py" -c 'import venv, ensurepip' 2>/dev/null || [ -n "$("$py" -m pip --version 2>/dev/null)" ] ||
    { echo "no venv or pip: skipped"; exit 77; }
"$py" -c 'import setuptools, wheel' 2>/dev/null || { echo "no setuptools or wheel: skipped"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/bmpwright-pip-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$py" -m venv --system-site-packages "$work/env" >/dev/null 2>&1 || { echo "venv failed: skipped"; exit 77; }
[ -x "$work/env/bin/pip" ] || { echo "no pip in the environment: skipped"; exit 77; }
# the tree copied, so that the build leaves nothing in it
cp -r "$src/python" "$work/python"
"$work/env/bin/pip" install -q --no-build-isolation --no-index "$work/python" >"$work/pip.log" 2>&1 ||
    { cat "$work/pip.log"; echo "pip install ./python failed"; exit 1; }
cd "$work"
BMPWRIGHT_LIBRARY=$build/libbmpwright.so.0 "$work/env/bin/python" -c '
import sys, bmpwright
assert bmpwright.__file__.startswith(sys.prefix), bmpwright.__file__
sys.stdout.buffer.write(bmpwright.encode(open(sys.argv[1], "rb").read(), quiet=True))' \
    "$src/samples/sample.ppm" >"$work/lib.bmp"
"$build/bmpwright" --quiet "$src/samples/sample.ppm" | cmp - "$work/lib.bmp"
echo "pip: the module installs from the tree and converts the sample as the program does"
