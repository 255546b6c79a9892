#!/bin/sh
# make package with BUILD and WINDOWS_BUILD given as absolute paths, and as
# relative ones: the zip step must get each build folder once, made absolute
# from the source folder only when relative. Printed by make -n, nothing runs.
#   check_package_paths.sh SOURCE_DIR
set -u
src=$1
failures=0
check() {
    line=$(make -n -C "$src" package "$@" 2>/dev/null | grep 'make_zip.sh')
    case "$line" in
        *"make_zip.sh $src $expected_native $expected_windows "*) ;;
        *) echo "FAIL: make package $*: $line"; failures=$((failures + 1)) ;;
    esac
}
expected_native=/tmp/dnc-abs/native expected_windows=/tmp/dnc-abs/windows
check BUILD=/tmp/dnc-abs/native WINDOWS_BUILD=/tmp/dnc-abs/windows
expected_native=$src/build-rel expected_windows=$src/build-windows
check BUILD=build-rel
[ $failures -eq 0 ] && echo "package paths: ok"
exit $failures
