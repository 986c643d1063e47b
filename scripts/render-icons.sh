#!/usr/bin/env bash
# Renders the desktop icon's PNG sizes from share/linux/icons/tarvex.svg (needs rsvg-convert).
set -euo pipefail
cd "$(dirname "$0")/../share/linux/icons"
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" tarvex.svg -o "tarvex-$size.png"
done
