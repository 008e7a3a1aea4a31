#!/usr/bin/env bash
# The Windows target of scripts/build-libjpeg.sh, under its former name.
set -euo pipefail
exec "$(dirname -- "${BASH_SOURCE[0]}")/build-libjpeg.sh" mingw64
