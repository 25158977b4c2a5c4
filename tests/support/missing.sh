#!/bin/sh
# Stands in for a check that this build could not set up, or that finds a
# program missing when it starts: says what is missing, then skips (exit 77)
# outside CI and fails in CI.
#   missing.sh WHAT...
echo "cannot run: $*"
case "${CI:-}" in
  "" | 0 | false) exit 77 ;;
esac
echo "Missing in CI (the check cannot run)"
exit 1
