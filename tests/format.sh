#!/bin/sh
# The sources as .clang-format lays them out, checked with clang-format 14,
# the version the tree is laid out with (another version may lay the same
# rules out otherwise): sh tests/format.sh SOURCE_DIR.  Skipped (77) where
# there is no clang-format 14.
cd "${1:-.}" || exit 2
cf=$(command -v clang-format-14)
if [ -z "$cf" ]; then
    cf=$(command -v clang-format) && "$cf" --version | grep -q ' version 14\.' || {
        echo "skipped: no clang-format 14"
        exit 77
    }
fi
find driver bmp imagelib tests fuzz bench \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) \
    -exec "$cf" --dry-run --Werror {} + || {
    echo "format: the files above differ from .clang-format's layout: $cf -i FILE"
    exit 1
}
echo "format: every source as .clang-format lays it out"
