#!/usr/bin/env bash
# The version is written once, in CMakeLists.txt's project(); the program's version line is built
# from it. Fails when what keeps its own copy disagrees: the man page's title line and the Debian
# changelog's latest entry (the Makefile reads project() itself, and is checked for doing so).
#   check-version.sh SOURCE_DIR
set -euo pipefail
source_dir=${1:?source directory}
version=$(sed -n 's/^project(quillmot VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || { echo "CMakeLists.txt: no version in project()"; exit 1; }
failures=0
disagree() {
  echo "$1 says $2, CMakeLists.txt says $version"
  failures=$((failures + 1))
}
man=$(sed -n '1s/^\.TH QUILLMOT 1 [^ ]* "Quillmot \([^"]*\)".*/\1/p' "$source_dir/doc/quillmot.1")
[ "$man" = "$version" ] || disagree doc/quillmot.1 "${man:-nothing}"
changelog=$(sed -n '1s/^quillmot (\([^)-]*\)\(-[^)]*\)\?).*/\1/p' "$source_dir/debian/changelog")
[ "$changelog" = "$version" ] || disagree debian/changelog "${changelog:-nothing}"
made=$(make -s -C "$source_dir" -f Makefile --eval 'print-version: ; @echo $(VERSION)' print-version)
[ "$made" = "$version" ] || disagree Makefile "${made:-nothing}"
[ "$failures" -eq 0 ] && echo "version $version everywhere"
exit "$failures"
