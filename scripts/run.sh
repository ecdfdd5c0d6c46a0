#!/bin/sh
# Builds Kestrix and starts it. It probes 192.168.178.0/24 from UDP port 5000.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKESTRIX_TESTS=OFF
cmake --build build -j"$(nproc)"
exec build/kestrix "$@"
