# Sourced: png_size FILE prints a PNG's width and height from its header ("W H").
png_size() {
  python3 -c '
import struct, sys
with open(sys.argv[1], "rb") as f:
    head = f.read(24)
assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print(*struct.unpack(">II", head[16:24]))' "$1"
}
