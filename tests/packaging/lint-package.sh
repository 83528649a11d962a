#!/usr/bin/env bash
# lintian on the package $1: errors and warnings fail (exit status 1);
# informational tags are shown. Its note on running as root is left out.
set -uo pipefail
status=0
said=$(lintian --fail-on error,warning "$1" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$said" || true
exit "$status"
