#!/usr/bin/env python3
"""Builds a long Monkey's Audio file for the decoding benchmark out of the whole frames of
a short one. No Debian tool writes the format, but its frames stand alone: each starts the
decoder afresh and carries its own checksum. The new file gets a descriptor and header for
the new frame count, a seek table, and the source's full frames repeated in turn, each
placed at the same position modulo 4 as in the source (the decoder reads 32-bit words
counted from the first frame).

    make_long_ape.py SOURCE.ape OUT.ape SECONDS
"""
import struct
import sys


def main():
    source, out, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    data = open(source, 'rb').read()
    start = data.find(b'MAC ')
    version, _, desc_len, header_len, table_len, wav_len = struct.unpack_from('<HHIIII', data, start + 4)
    if version < 3980:
        sys.exit('make_long_ape.py: the source must be of version 3.98 or later')
    h = start + desc_len
    level, flags, per_frame, final_blocks, frames, bits, channels, rate = struct.unpack_from('<HHIIIHHI', data, h)
    table = [struct.unpack_from('<I', data, h + header_len + 4 * i)[0] for i in range(frames)]
    first = table[0]
    # The full frames: every frame but the last, which is shorter and ends the new file too
    # (the decoder reads a little past a frame's end, which the file's own tail covers).
    pieces = [(table[i] - first, data[start + table[i]:start + table[i + 1]]) for i in range(frames - 1)]
    if not pieces:
        sys.exit('make_long_ape.py: the source needs at least two frames')
    audio_end = start + desc_len + header_len + table_len + wav_len + struct.unpack_from('<I', data, start + 24)[0]
    last = (table[-1] - first, data[start + table[-1]:audio_end])
    wanted = max(2, int(seconds * rate / per_frame + 0.5))
    # The last frame follows the frame it followed in the source: placed after another one,
    # it failed its checksum.
    while (wanted - 1) % len(pieces) != 0:
        wanted += 1

    new_table_len = 4 * wanted
    audio_start = desc_len + header_len + new_table_len + wav_len
    body = bytearray()
    offsets = []
    for i in range(wanted):
        original, frame = pieces[i % len(pieces)] if i + 1 < wanted else last
        # Keep the frame's alignment to the first frame.
        while (len(body) - original) % 4 != 0:
            body.append(0)
        offsets.append(audio_start + len(body))
        body += frame

    descriptor = bytearray(data[start:start + desc_len])
    struct.pack_into('<I', descriptor, 16, new_table_len)
    struct.pack_into('<I', descriptor, 24, len(body) & 0xFFFFFFFF)
    struct.pack_into('<I', descriptor, 28, len(body) >> 32)
    struct.pack_into('<I', descriptor, 32, 0)
    header = bytearray(data[h:h + header_len])
    struct.pack_into('<IIIHHI', header, 4, per_frame, final_blocks, wanted, bits, channels, rate)
    wav_header = data[start + desc_len + header_len + table_len:start + desc_len + header_len + table_len + wav_len]
    with open(out, 'wb') as f:
        f.write(descriptor)
        f.write(header)
        f.write(b''.join(struct.pack('<I', o) for o in offsets))
        f.write(wav_header)
        f.write(body)


if __name__ == '__main__':
    main()
