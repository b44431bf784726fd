#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets under fuzz/corpus/<target>/: small WAV files
# from sox and ffmpeg (every sample format the readers take, RF64, broadcast wave, LIST
# INFO tags, WAVs written to a pipe), hand-made chunk layouts, and tiny tag blobs and
# CD table of contents texts. Every seed stays at a few KB at most (a few hundred frames
# of audio). Run it from anywhere; it replaces the seeds it makes and leaves the rest.
#
#   fuzz/make_corpus.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
corpus=$PWD/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Empties the corpora of the named targets for the seeds made next.
fresh_corpus() {
  local t
  for t in "$@"; do
    rm -rf "${corpus:?}/$t"
    mkdir -p "$corpus/$t"
  done
}

# Every seed stays within a few KB; fails on a larger one (file, name to report).
small_seed() {
  local size
  size=$(stat -c %s "$1")
  [ "$size" -le 6000 ] || { echo "seed $2 is $size bytes, too large" >&2; exit 1; }
}

# sox dithers with fresh noise unless told to repeat itself (-R): the seeds stay the same bytes from one run to the next.
for tool in sox ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "make_corpus.sh needs $tool" >&2; exit 1; }
done

# --- WAV files: fuzza's readers and editors -------------------------------------------
wavs=$work/wav
mkdir -p "$wavs"
# A short tone: 160 frames at 8 kHz (20 ms).
tone=(-n -r 8000 -c 1)
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.02" "$@"; }

sox -R "${tone[@]}" -b 8 -e unsigned-integer "$wavs/sox-u8.wav" synth 0.02 sine 440
sox -R "${tone[@]}" -b 16 -e signed-integer "$wavs/sox-s16.wav" synth 0.02 sine 440
sox -R -n -r 8000 -c 2 -b 24 -e signed-integer "$wavs/sox-s24-stereo.wav" synth 0.01 sine 440
sox -R "${tone[@]}" -b 32 -e signed-integer "$wavs/sox-s32.wav" synth 0.01 sine 440
sox -R "${tone[@]}" -b 32 -e floating-point "$wavs/sox-f32.wav" synth 0.01 sine 440
sox -R -n -r 8000 -c 3 -b 16 -e signed-integer "$wavs/sox-s16-3ch-extensible.wav" synth 0.01 sine 440
sox -R "${tone[@]}" -b 16 -e signed-integer -t wav - synth 0.02 sine 440 >"$wavs/sox-pipe.wav"

ff -c:a pcm_s16le "$wavs/ff-s16.wav"
ff -c:a pcm_u8 "$wavs/ff-u8.wav"
ff -c:a pcm_s24le "$wavs/ff-s24.wav"
ff -c:a pcm_f64le -t 0.005 "$wavs/ff-f64.wav"
ff -c:a pcm_alaw "$wavs/ff-alaw.wav"
ff -c:a pcm_mulaw "$wavs/ff-mulaw.wav"
ff -c:a adpcm_ms "$wavs/ff-adpcm-ms.wav"
ff -c:a adpcm_ima_wav "$wavs/ff-adpcm-ima.wav"
ff -c:a pcm_s16le -rf64 always "$wavs/ff-rf64.wav"
ff -c:a pcm_s16le -write_bext 1 -metadata description="A short tone" -metadata originator=Orbisync \
  -metadata originator_reference=ORB0001 -metadata origination_date=2026-12-13 \
  -metadata origination_time=12:00:00 -metadata time_reference=48000 -metadata coding_history="A=PCM,F=8000" \
  "$wavs/ff-bwf.wav"
ff -c:a pcm_s16le -metadata title="Tone" -metadata artist="Sine" -metadata album="Tests" -metadata track=3 \
  -metadata comment="LIST INFO" -metadata date=2026 -metadata genre=Test "$wavs/ff-list-info.wav"
ff -c:a pcm_s16le -f wav pipe:1 >"$wavs/ff-pipe.wav"
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.06" \
  -c:a libmp3lame -b:a 32k "$wavs/ff-mp3.wav" || true

# Hand-made layouts the tools do not write: JUNK and PAD slack, an odd chunk without its
# pad byte at the end, "fact", "id3 ", a LIST that is not INFO, a truncated "data", a
# "data" of unknown length, an INFO with an ITOC item, and no "fmt " at all.
python3 - "$wavs" <<'EOF'
import struct, sys, os
out = sys.argv[1]
def chunk(cid, payload, pad=True):
    b = cid + struct.pack('<I', len(payload)) + payload
    return b + (b'\0' if pad and len(payload) % 2 else b'')
def riff(body, size=None, outer=b'RIFF'):
    return outer + struct.pack('<I', len(body) + 4 if size is None else size) + b'WAVE' + body
fmt = chunk(b'fmt ', struct.pack('<HHIIHH', 1, 1, 8000, 16000, 2, 16))
audio = bytes((i * 37) & 0xFF for i in range(320))
data = chunk(b'data', audio)
def info(items):
    return b'INFO' + b''.join(chunk(k, v + b'\0') for k, v in items)
def id3tag(version=3, pad=0):
    # An ID3v2 tag with a title, two artists, a track and a small picture; version 4
    # also has a frame that needs unsynchronisation.
    def frame(fid, body, flags=b'\0\0'):
        n = len(body)
        size = struct.pack('>I', n) if version == 3 else bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])
        return fid + size + flags + body
    frames = frame(b'TIT2', b'\x03Title\0') + frame(b'TPE1', b'\x01\xff\xfeA\0\0\0\xff\xfeB\0\0\0')
    frames += frame(b'TRCK', b'\x003/12') + frame(b'APIC', b'\x00image/png\0\x03\0\x89PNG\r\n\x1a\n' + bytes(16))
    if version == 4:
        frames += frame(b'TXXX', b'\x00k\0\xff\x00\xff\xe0', b'\0\x02')
    body = frames + bytes(pad)
    n = len(body)
    return b'ID3' + bytes([version, 0, 0]) + bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f]) + body
files = {
    'hand-junk-pad.wav': riff(fmt + chunk(b'JUNK', bytes(64)) + chunk(b'PAD ', bytes(30)) + data),
    'hand-odd-tail.wav': riff(fmt + data + chunk(b'abcd', b'xyz', pad=False)),
    'hand-fact-id3.wav': riff(fmt + chunk(b'fact', struct.pack('<I', 160)) + data + chunk(b'id3 ', b'ID3\x03\0\0\0\0\0\0')),
    'hand-id3-frames.wav': riff(fmt + data + chunk(b'id3 ', id3tag(3))),
    'hand-id3-odd-before-data.wav': riff(fmt + chunk(b'ID3 ', id3tag(4, pad=1)) + data + chunk(b'abcd', b'xyz')),
    'hand-id3-cut.wav': riff(fmt + data + chunk(b'id3 ', id3tag(3)))[:-30],
    'hand-list-adtl.wav': riff(fmt + chunk(b'LIST', b'adtl' + chunk(b'labl', struct.pack('<I', 1) + b'cue\0')) + data),
    'hand-truncated-data.wav': riff(fmt + b'data' + struct.pack('<I', 100000) + audio[:200], size=100036),
    'hand-unknown-length.wav': riff(fmt + b'data' + struct.pack('<I', 0) + audio, size=0xFFFFFFFF),
    'hand-info-itoc.wav': riff(fmt + chunk(b'LIST', info([(b'INAM', b'Title'), (b'ITRK', b'2'),
                                                          (b'ITOC', b'3+96+4EB6+A0BE+EAF6'), (b'ISFT', b'sox')])) + data),
    'hand-two-lists.wav': riff(fmt + chunk(b'LIST', info([(b'IART', b'One')])) + data
                               + chunk(b'LIST', info([(b'IART', b'Two'), (b'ICMT', b'Last')]))),
    'hand-no-fmt.wav': riff(data),
    'hand-header-only.wav': riff(b''),
}
for name, body in files.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(body)
EOF

fresh_corpus wav_reader wav_stream wav_tag_edit
for f in "$wavs"/*.wav; do
  name=$(basename "$f" .wav)
  small_seed "$f" "$name"
  cp "$f" "$corpus/wav_reader/$name.wav"
  cp "$f" "$corpus/wav_stream/$name.wav"
done
# wav_tag_edit: the file, the value text, its length byte and four control bytes (edit,
# tag choice and settings; see wav_tag_edit.cpp).
python3 - "$wavs" "$corpus/wav_tag_edit" <<'EOF'
import struct, sys, os
src, dst = sys.argv[1], sys.argv[2]
value = b'Fuzzed text'
controls = {
    'write-all': 0xFFF80000,             # write every tag, JUNK padding, LIST at the end
    'write-list-front': 0x00382000 | 0x0100,  # a few tags, PAD padding, LIST before data
    'write-bext': 0x07C00000 | 0x4400,   # bext names only, padding none-size choice
    'delete-named': 0x00F80002,
    'remove-all': 0x00000003,
}
# Every edit on the files with tag chunks, slack or RF64; writing all tags on the odd
# layouts and a plain and a piped file.
every = ('hand-junk-pad.wav', 'hand-two-lists.wav', 'ff-bwf.wav', 'ff-list-info.wav', 'ff-rf64.wav')
for f in sorted(os.listdir(src)):
    if not (f.startswith('hand-') or f in every or f in ('sox-s16.wav', 'ff-pipe.wav')):
        continue
    body = open(os.path.join(src, f), 'rb').read()
    for label, control in controls.items():
        if label != 'write-all' and f not in every:
            continue
        seed = body + value + bytes([len(value)]) + struct.pack('<I', control)
        with open(os.path.join(dst, f[:-4] + '-' + label), 'wb') as out:
            out.write(seed)
EOF

# --- AIFF and AIFF-C files: the AIFF reader and chunk edits ----------------------------
aiffs=$work/aiff
mkdir -p "$aiffs"
sox -R "${tone[@]}" -b 16 "$aiffs/sox-s16.aiff" synth 0.02 sine 440
sox -R -n -r 8000 -c 2 -b 24 "$aiffs/sox-s24-stereo.aiff" synth 0.01 sine 440
sox -R "${tone[@]}" -b 8 "$aiffs/sox-s8.aiff" synth 0.02 sine 440
sox -R "${tone[@]}" -b 32 -e floating-point -t aifc "$aiffs/sox-fl32.aifc" synth 0.01 sine 440
ff -c:a pcm_s16le -f aiff "$aiffs/ff-sowt.aifc"
ff -c:a pcm_f64be -t 0.005 -f aiff "$aiffs/ff-fl64.aifc"
ff -c:a pcm_s32be -t 0.005 -f aiff "$aiffs/ff-s32.aiff"
ff -c:a pcm_mulaw -f aiff "$aiffs/ff-ulaw.aifc"
ff -c:a pcm_s16be -metadata title="Tone" -metadata artist="Sine" -write_id3v2 1 -f aiff "$aiffs/ff-id3.aiff"
# Hand-made layouts: an odd chunk and its pad byte, two "ID3 " chunks, lower-case ids,
# a cut-off SSND, an SSND of size 0, 12-bit samples, a rate of infinity and of 0.
python3 - "$aiffs" <<'EOF'
import struct, sys, os
out = sys.argv[1]
def chunk(cid, payload, pad=True):
    b = cid + struct.pack('>I', len(payload)) + payload
    return b + (b'\0' if pad and len(payload) % 2 else b'')
def form(body, size=None, kind=b'AIFF', outer=b'FORM'):
    return outer + struct.pack('>I', len(body) + 4 if size is None else size) + kind + body
def comm(channels, frames, bits, rate=b'\x40\x0b\xfa\x00\x00\x00\x00\x00\x00\x00'):
    return chunk(b'COMM', struct.pack('>hIh', channels, frames, bits) + rate)
audio = bytes((i * 37) & 0xFF for i in range(320))
ssnd = chunk(b'SSND', bytes(8) + audio)
id3 = chunk(b'ID3 ', b'ID3\x03\x00\x00\x00\x00\x00\x0b' + b'TIT2\x00\x00\x00\x01\x00\x00\x00')
def id3tag(version=3, pad=0):
    # An ID3v2 tag with a title, two artists, a track and a small picture; version 4
    # also has a frame that needs unsynchronisation.
    def frame(fid, body, flags=b'\0\0'):
        n = len(body)
        size = struct.pack('>I', n) if version == 3 else bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])
        return fid + size + flags + body
    frames = frame(b'TIT2', b'\x03Title\0') + frame(b'TPE1', b'\x01\xff\xfeA\0\0\0\xff\xfeB\0\0\0')
    frames += frame(b'TRCK', b'\x003/12') + frame(b'APIC', b'\x00image/png\0\x03\0\x89PNG\r\n\x1a\n' + bytes(16))
    if version == 4:
        frames += frame(b'TXXX', b'\x00k\0\xff\x00\xff\xe0', b'\0\x02')
    body = frames + bytes(pad)
    n = len(body)
    return b'ID3' + bytes([version, 0, 0]) + bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f]) + body
files = {
    'hand-odd-chunk.aiff': form(chunk(b'NAME', b'odd') + comm(1, 160, 16) + ssnd),
    'hand-two-id3.aiff': form(comm(1, 160, 16) + ssnd + id3 + chunk(b'ID3 ', b'ID3\x04' + bytes(7))),
    'hand-id3-frames.aiff': form(comm(1, 160, 16) + ssnd + chunk(b'ID3 ', id3tag(3))),
    'hand-id3-odd-first.aiff': form(chunk(b'ID3 ', id3tag(4, pad=1)) + comm(1, 160, 16) + ssnd + chunk(b'APPL', b'odd')),
    'hand-id3-past-form.aiff': form(comm(1, 160, 16) + ssnd + chunk(b'ID3 ', id3tag(3)), size=4 + len(comm(1, 160, 16)) + len(ssnd) + 40),
    'hand-lower-case.aiff': form(comm(1, 160, 16).replace(b'COMM', b'comm') + ssnd.replace(b'SSND', b'ssnd'), outer=b'form'),
    'hand-cut-ssnd.aiff': form(comm(1, 160, 16) + b'SSND' + struct.pack('>I', 100000) + bytes(8) + audio[:100], size=100100),
    'hand-ssnd-zero.aiff': form(comm(1, 0, 16) + b'SSND' + struct.pack('>I', 0) + bytes(8) + audio),
    'hand-12-bit.aiff': form(comm(2, 80, 12) + ssnd),
    'hand-rate-inf.aiff': form(comm(1, 160, 16, b'\x7f\xff' + bytes(8)) + ssnd),
    'hand-rate-zero.aiff': form(comm(1, 160, 16, bytes(10)) + ssnd),
    'hand-header-only.aiff': form(b''),
}
for name, body in files.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(body)
EOF
fresh_corpus aiff_reader aiff_chunk_edit
for f in "$aiffs"/*; do
  name=$(basename "$f")
  small_seed "$f" "$name"
  cp "$f" "$corpus/aiff_reader/$name"
  # aiff_chunk_edit: the file and one control byte (see aiff_chunk_edit.cpp): remove the
  # tag, add a chunk, remove the second chunk, grow the first.
  for control in 00 41 06 83; do
    { cat "$f"; printf "\\x$control"; } >"$corpus/aiff_chunk_edit/$name-$control"
  done
done

# --- Wave64 files: the Wave64 reader and tag edits --------------------------------------
w64s=$work/w64
mkdir -p "$w64s"
sox -R "${tone[@]}" -b 16 "$w64s/sox-s16.w64" synth 0.02 sine 440
sox -R -n -r 8000 -c 2 -b 24 "$w64s/sox-s24-stereo.w64" synth 0.01 sine 440
sox -R "${tone[@]}" -b 32 -e floating-point "$w64s/sox-f32.w64" synth 0.01 sine 440
sox -R "${tone[@]}" -b 8 "$w64s/sox-u8.w64" synth 0.02 sine 440
ff -c:a pcm_s16le -f w64 "$w64s/ff-s16.w64"
ff -c:a pcm_f64le -t 0.005 -f w64 "$w64s/ff-f64.w64"
ff -c:a pcm_alaw -f w64 "$w64s/ff-alaw.w64"
# Hand-made layouts: junk and pad slack, a SUMMARYLIST tag chunk (also two, an empty one
# and one whose item lies about its length), "fact" and "levl", an odd payload, a "data"
# cut short, a file size field past the file, a chunk whose size does not cover its
# header, and no "fmt ".
python3 - "$w64s" <<'EOF'
import struct, sys, os
out = sys.argv[1]
tail = bytes.fromhex('f3acd3118cd100c04f8edb8a')
def guid(name): return name + tail
riff = bytes.fromhex('726966662e91cf11a5d628db04c10000')
summary = bytes.fromhex('bc945f925a52d21186dc00c04f8edb8a')
def chunk(g, payload, size=None):
    body = g + struct.pack('<Q', 24 + len(payload) if size is None else size) + payload
    return body + bytes(-len(body) % 8)
def w64(body, size=None):
    return riff + struct.pack('<Q', 40 + len(body) if size is None else size) + guid(b'wave') + body
fmt = chunk(guid(b'fmt '), struct.pack('<HHIIHH', 1, 1, 8000, 16000, 2, 16))
audio = bytes((i * 37) & 0xff for i in range(320))
data = chunk(guid(b'data'), audio)
def item(iid, text):
    raw = (text + '\0').encode('utf-16-le')
    return iid + struct.pack('<I', len(raw)) + raw
tags = struct.pack('<I', 2) + item(b'INAM', 'Tone') + item(b'IART', 'Sine')
files = {
    'hand-junk-front.w64': w64(fmt + chunk(guid(b'junk'), bytes(200)) + data),
    'hand-pad-front.w64': w64(fmt + chunk(guid(b'pad '), bytes(64)) + data),
    'hand-tags-end.w64': w64(fmt + data + chunk(summary, tags)),
    'hand-tags-front.w64': w64(fmt + chunk(summary, tags) + chunk(guid(b'junk'), bytes(40)) + data),
    'hand-two-tag-chunks.w64': w64(fmt + chunk(summary, tags) + data + chunk(summary, struct.pack('<I', 1) + item(b'INAM', 'Other'))),
    'hand-empty-tags.w64': w64(fmt + data + chunk(summary, b'')),
    'hand-lying-item.w64': w64(fmt + data + chunk(summary, struct.pack('<I', 1) + b'INAM' + struct.pack('<I', 9999) + b'x\0')),
    'hand-fact-levl.w64': w64(fmt + chunk(guid(b'fact'), struct.pack('<I', 100)) + chunk(guid(b'levl'), b'odd') + data),
    'hand-cut-data.w64': w64(fmt + guid(b'data') + struct.pack('<Q', 24 + 100000) + audio),
    'hand-size-past-file.w64': w64(fmt + data, size=100000),
    'hand-size-below-header.w64': w64(fmt + chunk(guid(b'levl'), bytes(8), size=0) + data),
    'hand-no-fmt.w64': w64(data),
}
for name, body in files.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(body)
EOF
fresh_corpus w64_reader w64_tag_edit
for f in "$w64s"/*; do
  name=$(basename "$f")
  small_seed "$f" "$name"
  cp "$f" "$corpus/w64_reader/$name"
  # w64_tag_edit: the file and three control bytes (see w64_tag_edit.cpp): write tags
  # behind the audio, write in front of it with pad slack, delete named fields, remove
  # the tag chunk.
  for control in 000f00 000e21 010100 020000; do
    { cat "$f"; printf "\\x${control:0:2}\\x${control:2:2}\\x${control:4:2}"; } >"$corpus/w64_tag_edit/$name-$control"
  done
done

# --- RIFF tag chunk payloads ----------------------------------------------------------
fresh_corpus riff_tags
python3 - "$wavs" "$corpus/riff_tags" <<'EOF'
import struct, sys, os
src, dst = sys.argv[1], sys.argv[2]
def chunks(body):
    pos = 12
    while pos + 8 <= len(body):
        cid, size = body[pos:pos + 4], struct.unpack('<I', body[pos + 4:pos + 8])[0]
        yield cid, body[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
seen = set()
for f in sorted(os.listdir(src)):
    for cid, payload in chunks(open(os.path.join(src, f), 'rb').read()):
        if payload in seen:
            continue
        seen.add(payload)
        if cid == b'LIST' and payload[:4] == b'INFO':
            open(os.path.join(dst, 'list-%s' % f[:-4]), 'wb').write(b'\x00' + payload)
            open(os.path.join(dst, 'list-options-%s' % f[:-4]), 'wb').write(b'\x30' + payload)
        elif cid == b'bext':
            open(os.path.join(dst, 'bext-%s' % f[:-4]), 'wb').write(b'\x01' + payload)
# A tag blob to write as LIST INFO and bext.
def utf16z(s):
    return s.encode('utf-16-le') + b'\0\0'
items = [('title', 'Tone'), ('artist', 'Sine'), ('track', '3'), ('Description', 'A tone'),
         ('TimeReference', '48000'), ('CodingHistory', 'A=PCM'), ('WAVELIST-IXYZ', 'odd id')]
blob = struct.pack('<I', len(items))
for name, value in items:
    rec = utf16z(name) + utf16z(value)
    blob += struct.pack('<I', len(rec) + 4) + rec
open(os.path.join(dst, 'tags-blob'), 'wb').write(b'\x02' + blob)
EOF

# --- tag blobs --------------------------------------------------------------------------
fresh_corpus ntag_blob
python3 - "$corpus/ntag_blob" <<'EOF'
import struct, sys, os
dst = sys.argv[1]
def blob(items, utf8):
    out = struct.pack('<I', len(items))
    for name, value, data in items:
        if utf8:
            rec = name.encode('utf-8') + b'\0' + value.encode('utf-8') + b'\0' + data
        else:
            rec = name.encode('utf-16-le') + b'\0\0' + value.encode('utf-16-le') + b'\0\0' + data
        out += struct.pack('<I', len(rec) + 4) + rec
    return out
items = [('title', 'Tone', b''), ('artist', 'Sin\u00e9 \U0001F3B5', b''), ('_albumart_1_Front Album Cover', '', b'\x89PNG\r\n'),
         ('_riff_1', '', b'abcd1234'), ('comment', 'line one\rline two', b'')]
open(os.path.join(dst, 'utf16'), 'wb').write(b'\x00' + blob(items, False))
open(os.path.join(dst, 'utf8'), 'wb').write(b'\x01' + blob(items, True))
open(os.path.join(dst, 'utf16-one'), 'wb').write(b'\x00' + blob([('x', '', b'')], False))
open(os.path.join(dst, 'utf8-cut'), 'wb').write(b'\x01' + blob(items[:2], True)[:-3])
EOF

# --- tags at the end of a file: APE and ID3v1 -------------------------------------------
# The first byte picks the mode of ape_tags (see fuzz/ape_tags.cpp), the rest is the file.
fresh_corpus ape_tags
python3 - "$corpus/ape_tags" <<'EOF'
import struct, sys, os
dst = sys.argv[1]
audio = bytes((0x80 + i % 31) for i in range(200))
def item(key, value, flags=0):
    return struct.pack('<II', len(value), flags) + key + b'\0' + value
def ape(items, version=2000, header=True):
    body = b''.join(items)
    def frame(flags):
        return b'APETAGEX' + struct.pack('<IIII', version, len(body) + 32, len(items), flags) + bytes(8)
    return (frame(0xA0000000) if header else b'') + body + frame(0x80000000 if header else 0)
def id3v1(title, artist, track, genre):
    b = bytearray(128)
    b[0:3] = b'TAG'
    b[3:3 + len(title)] = title
    b[33:33 + len(artist)] = artist
    b[93:97] = b'2001'
    if track:
        b[126] = track
    b[127] = genre
    return bytes(b)
items = [item(b'Title', 'T\u00e9st'.encode('utf-8')), item(b'Artist', b'A\0B'), item(b'Tool Name', b'enc'),
         item(b'Cover Art (front)', b'cover.jpg\0\xff\xd8\xff\xe0', 2), item(b'Media JukeBox: Rating', b'3'),
         item(b'Blob', b'\0\1\2', 2), item(b'Link', b'http://x', 4)]
seeds = {
    'ape2-id3v1': audio + ape(items) + id3v1(b'v1', b'A', 3, 17),
    'ape2': audio + ape(items),
    'ape1': audio + ape([item(b'Title', b'caf\xe9\0'), item(b'Genre', b'Rock\0Pop\0')], 1000, False),
    'id3v1.1': audio + id3v1(b'Title', b'Artist; Other', 7, 126),
    'id3v1.0': audio + id3v1(b'T' * 30, b'', 0, 255),
    'plain': audio,
}
for mode in (0x00, 0x01, 0x02, 0x04, 0x08, 0x10):
    for name, body in seeds.items():
        open(os.path.join(dst, '%s-%02x' % (name, mode)), 'wb').write(bytes([mode]) + body)
EOF

# --- WavPack files: the wavpack target ---------------------------------------------------
# The first byte picks the mode of the wavpack target (see fuzz/wavpack.cpp), the rest is
# a small file from Debian's wavpack: the sample formats, a hybrid file, a stored WAV
# header with a LIST chunk, an APE tag.
for tool in wavpack wvtag; do
  command -v "$tool" >/dev/null || { echo "make_corpus.sh needs $tool (apt-get install wavpack)" >&2; exit 1; }
done
fresh_corpus wavpack
wv=$work/wv
mkdir -p "$wv"
sox -R -n -r 8000 -c 2 -b 16 "$wv/s16.wav" synth 0.02 sine 440 sine 660
sox -R -n -r 8000 -c 1 -b 24 "$wv/s24.wav" synth 0.02 sine 440
sox -R -n -r 8000 -c 1 -b 8 -e unsigned-integer "$wv/u8.wav" synth 0.02 sine 440
sox -R -n -r 8000 -c 2 -b 32 -e floating-point "$wv/f32.wav" synth 0.01 sine 440
sox -R -n -r 8000 -c 6 -b 16 "$wv/s16-6ch.wav" synth 0.005 sine 440
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.02" \
  -c:a pcm_s16le -metadata title="Tone" "$wv/list.wav"
for f in s16 s24 u8 f32 s16-6ch list; do wavpack -q -y "$wv/$f.wav" -o "$wv/$f.wv"; done
wavpack -q -y -hh "$wv/s16.wav" -o "$wv/s16-hh.wv"
wavpack -q -y -f "$wv/s16.wav" -o "$wv/s16-fast.wv"
wavpack -q -y -b24 "$wv/s16.wav" -o "$wv/s16-hybrid.wv"
cp "$wv/s16.wv" "$wv/s16-tagged.wv"
wvtag -q -y -w "Title=T" -w "Artist=A" "$wv/s16-tagged.wv"
for f in s16 s24 u8 f32 s16-6ch list s16-hh s16-fast s16-hybrid s16-tagged; do
  for mode in 00 01 0c 8d; do
    { printf "\\x$mode"; cat "$wv/$f.wv"; } >"$corpus/wavpack/$f-$mode"
  done
done

# --- Monkey's Audio files: the ape_module target -----------------------------------------
# The first byte picks the mode of the ape_module target (see fuzz/ape_module.cpp), the
# rest comes from the test files (no Debian tool writes them): the smallest whole, with
# bytes flipped in its audio and cut in half, and the others cut after their header or
# inside their seek table. A whole frame of this format is 14 KB at the least.
fresh_corpus ape_module
python3 - "$corpus/ape_module" "$(cd .. && pwd)/tests/fixtures/ape" <<'EOF'
import os, sys
dst, src = sys.argv[1], sys.argv[2]
def put(label, body):
    for mode in (0x00, 0x01, 0x0c, 0x8d):
        open(os.path.join(dst, '%s-%02x' % (label, mode)), 'wb').write(bytes([mode]) + body)
small = open(os.path.join(src, 'sine_16m_c2000.ape'), 'rb').read()
flipped = bytearray(small)
for i in range(9000, 9016):
    flipped[i] ^= 0x5A
put('mono-whole', small)
put('mono-flipped', bytes(flipped))
put('mono-half', small[:len(small) // 2])
for name in ('sine_16s_c4000', 'noise-c4000-s24', 'mac-399-id3v2'):
    whole = open(os.path.join(src, name + '.ape'), 'rb').read()
    start = whole.find(b'MAC ')
    put(name + '-header', whole[:start + 76])
    put(name + '-table', whole[:start + 200])
EOF

# --- Musepack files: the musepack target -------------------------------------------------
# The first byte picks the mode of the musepack target (see fuzz/musepack.cpp), the rest is
# a small SV8 file from Debian's mpcenc (stereo and mono, one with ReplayGain from mpcgain
# and an APE tag) or one of the SV7 test files.
for tool in mpcenc mpcgain; do
  command -v "$tool" >/dev/null || { echo "make_corpus.sh needs $tool (apt-get install musepack-tools)" >&2; exit 1; }
done
fresh_corpus musepack
mp=$work/mpc
mkdir -p "$mp"
sox -R -n -r 44100 -c 2 -b 16 "$mp/s.wav" synth 0.06 sine 440 sine 660 gain -6
sox -R -n -r 32000 -c 1 -b 16 "$mp/m.wav" synth 0.06 sine 440
mpcenc --silent --overwrite "$mp/s.wav" "$mp/s.mpc"
mpcenc --silent --overwrite --quality 2 "$mp/m.wav" "$mp/m.mpc"
cp "$mp/s.mpc" "$mp/s-rg.mpc"
mpcgain "$mp/s-rg.mpc" >/dev/null 2>&1
python3 - "$mp/s-rg.mpc" <<'PYEOF'
import struct, sys
def item(key, value):
    return struct.pack('<II', len(value), 0) + key + b'\0' + value
items = item(b'Title', b'Tone') + item(b'Artist', b'A')
def block(flags):
    return b'APETAGEX' + struct.pack('<IIII', 2000, len(items) + 32, 2, flags) + b'\0' * 8
with open(sys.argv[1], 'ab') as f:
    f.write(block(0xA0000000) + items + block(0x80000000))
PYEOF
cp "../tests/fixtures/musepack/click.mpc" "$mp/click7.mpc"
cp "../tests/fixtures/musepack/sv7/silence-then-tone-partial/input.mpc" "$mp/tone7.mpc"
for f in s m s-rg click7 tone7; do
  for mode in 00 01 0c 1d 8c; do
    { printf "\\x$mode"; cat "$mp/$f.mpc"; } >"$corpus/musepack/$f-$mode"
  done
done

# --- MPEG audio: the mp3 and mpeg_frames targets ----------------------------------------
# The first byte picks the mode (see fuzz/mp3.cpp and fuzz/mpeg_frames.cpp), the rest is a
# short stream from lame or ffmpeg (LAME Info frame, no header, mono at a low rate, Layer
# II, tags of all three kinds) or one of the small public decoder vectors.
command -v lame >/dev/null || { echo "make_corpus.sh needs lame" >&2; exit 1; }
fresh_corpus mp3 mpeg_frames
m3=$work/mp3
mkdir -p "$m3"
sox -R -n -r 44100 -c 2 -b 16 "$m3/s.wav" synth 0.08 sine 440 sine 660 gain -6
sox -R -n -r 8000 -c 1 -b 16 "$m3/m.wav" synth 0.3 sine 440
lame --quiet -V2 "$m3/s.wav" "$m3/vbr.mp3"
lame --quiet -t -b 64 "$m3/s.wav" "$m3/plain.mp3"
lame --quiet -b 8 "$m3/m.wav" "$m3/low.mp3"
lame --quiet -b 96 --add-id3v2 --tt T --ta A "$m3/s.wav" "$m3/tagged.mp3"
python3 - "$m3/tagged.mp3" <<'PYEOF'
import struct, sys
def item(key, value):
    return struct.pack('<II', len(value), 0) + key + b'\0' + value
items = item(b'Title', b'Tone')
def block(flags):
    return b'APETAGEX' + struct.pack('<IIII', 2000, len(items) + 32, 1, flags) + b'\0' * 8
with open(sys.argv[1], 'ab') as f:
    f.write(block(0xA0000000) + items + block(0x80000000))
    f.write(b'TAG' + b'Title'.ljust(30, b'\0') + b'\0' * 94 + b'\xff')
PYEOF
ffmpeg -nostdin -hide_banner -loglevel error -y -i "$m3/s.wav" -c:a mp2 -b:a 128k -f mp2 "$m3/layer2.mp2"
# Two files joined into one stream: the channels and the rate change near its end.
cat "$m3/plain.mp3" "$m3/low.mp3" >"$m3/joined.mp3"
# Frames that change kind but not the output format (MPEG-2 Layer III and Layer II at
# 24 kHz, mono, one after the other): the library's own seek once decoded frames of one
# kind into an output buffer set up for the other.
sox -R -n -r 24000 -c 1 -b 16 "$m3/k.wav" synth 0.1 sine 440
lame --quiet -t -m m -b 32 --resample 24 "$m3/k.wav" "$m3/k3.mp3"
ffmpeg -nostdin -hide_banner -loglevel error -y -i "$m3/k.wav" -c:a mp2 -b:a 64k -f mp2 "$m3/k2.mp2"
cat "$m3/k3.mp3" "$m3/k2.mp2" "$m3/k3.mp3" >"$m3/kinds.mp3"
for v in ILL2_mono l3-nonstandard-id3v1-apetag l3-nonstandard-vbrtag-oob-read l2-nonstandard-fl1_fl2_ff; do
  cp "../tests/fixtures/mp3/$v.bit" "$m3/$v.mp3"
done
for f in vbr plain low joined kinds tagged layer2 ILL2_mono l3-nonstandard-id3v1-apetag l3-nonstandard-vbrtag-oob-read \
    l2-nonstandard-fl1_fl2_ff; do
  for mode in 00 07 0e 10 39 a2; do
    { printf "\\x$mode"; cat "$m3/$f.mp3" 2>/dev/null || cat "$m3/$f.mp2"; } >"$corpus/mp3/$f-$mode"
  done
  for mode in 00 01 07; do
    { printf "\\x$mode"; cat "$m3/$f.mp3" 2>/dev/null || cat "$m3/$f.mp2"; } >"$corpus/mpeg_frames/$f-$mode"
  done
done

# --- FLAC files: the flac and vorbis_comment targets -------------------------------------
# The first byte picks the mode of the flac target (see fuzz/flac.cpp), the rest is a small
# file from Debian's flac: the depths and layouts, Ogg FLAC, comments and a picture.
for tool in flac metaflac; do
  command -v "$tool" >/dev/null || { echo "make_corpus.sh needs $tool (apt-get install flac)" >&2; exit 1; }
done
fresh_corpus flac vorbis_comment
fl=$work/flac
mkdir -p "$fl"
sox -R -n -r 8000 -c 2 -b 16 "$fl/s16.wav" synth 0.05 sine 440 sine 660
sox -R -n -r 8000 -c 1 -b 24 "$fl/s24.wav" synth 0.05 sine 440
sox -R -n -r 8000 -c 1 -b 8 "$fl/s8.wav" synth 0.05 sine 440
sox -R -n -r 8000 -c 6 -b 16 "$fl/s16-6ch.wav" synth 0.02 sine 440
for f in s16 s24 s8 s16-6ch; do flac -s -f --no-padding --blocksize=576 "$fl/$f.wav" -o "$fl/$f.flac"; done
flac -s -f --no-padding --ogg "$fl/s16.wav" -o "$fl/s16.oga"
cp "$fl/s16.flac" "$fl/s16-tagged.flac"
convert -size 4x4 xc:red "$fl/cover.png"
metaflac --set-tag=ARTIST=A --set-tag=ARTIST=B --set-tag=TRACKNUMBER=3 --set-tag=TRACKTOTAL=12 \
  --set-tag=CDTOC=3+96+4EB6+A0BE+EAF6 --import-picture-from="$fl/cover.png" "$fl/s16-tagged.flac"
for f in s16 s24 s8 s16-6ch s16-tagged; do
  for mode in 00 01 0c 8d; do
    { printf "\\x$mode"; cat "$fl/$f.flac"; } >"$corpus/flac/$f-$mode"
  done
done
for mode in 02 0e; do
  { printf "\\x$mode"; cat "$fl/s16.oga"; } >"$corpus/flac/ogg-$mode"
done
# The flac_seektable target: whole files, with seek tables, padding and without either.
fresh_corpus flac_seektable
flac -s -f -S 1s -P 64 --blocksize=576 "$fl/s16.wav" -o "$corpus/flac_seektable/seek-padding.flac"
flac -s -f --no-seektable --no-padding --blocksize=576 "$fl/s24.wav" -o "$corpus/flac_seektable/bare.flac"
cp "$fl/s16-tagged.flac" "$corpus/flac_seektable/tagged.flac"
cp "$fl/s16-6ch.flac" "$corpus/flac_seektable/six.flac"
# The vorbis_comment target: a mode byte, then entries separated by newlines.
python3 - "$corpus/vorbis_comment" "$fl/cover.png" <<'EOF2'
import base64, os, struct, sys
dst, cover = sys.argv[1], open(sys.argv[2], 'rb').read()
def record(kind, mime, desc, data, n=None):
    n = len(data) if n is None else n
    return (struct.pack('>II', kind, len(mime)) + mime + struct.pack('>I', len(desc)) + desc +
            struct.pack('>IIIII', 4, 4, 0, 0, n) + data)
pic = base64.b64encode(record(3, b'image/png', b'front', cover))
bad = base64.b64encode(record(4, b'', b'', cover, 0xFFFFFFF0))
seeds = {
    'plain': b'\x00ARTIST=A\nARTIST=B\nTITLE=T\nTRACKNUMBER=3\nTRACKTOTAL=12\nDISCTOTAL=2\nrating=3.5',
    'upper': b'\x05DATE=2001\nALBUMARTIST=x\nALBUM ARTIST=y\nORGANIZATION=o\nEnsemble=e\nCRC=12',
    'cdtoc': b'\x00CDTOC=3+96+4EB6+A0BE+EAF6\nCDTOC=ABCDEF+1\nCDTOC=X+96',
    'picture': b'\x00METADATA_BLOCK_PICTURE=' + pic + b'\nMETADATA_BLOCK_PICTURE=' + bad,
    'drop': b'\x0aMETADATA_BLOCK_PICTURE=' + pic + b'\nrating=50',
}
for name, body in seeds.items():
    open(os.path.join(dst, name), 'wb').write(body)
EOF2

# --- CD tables of contents --------------------------------------------------------------
fresh_corpus cdtoc
python3 - "$corpus/cdtoc" <<'EOF'
import struct, sys, os
dst = sys.argv[1]
def toc(tracks, data_first=False, data_last=False):
    # tracks: start addresses (without lead-in) and the lead-out last.
    entries = b''
    last = len(tracks) - 1
    for i, address in enumerate(tracks):
        number = 0xAA if i == last else i + 1
        control = 4 if (data_first and i == 0) or (data_last and i == last - 1) else 0
        entries += struct.pack('>BBBBI', 0, control, number, 0, address)
    return struct.pack('>HBB', 2 + len(entries), 1, last) + entries
seeds = {
    'bin-audio': b'\x00' + toc([0, 20000, 41000, 60000]),
    'bin-mixed-mode': b'\x00' + toc([0, 15000, 30000], data_first=True),
    'bin-enhanced': b'\x00' + toc([0, 15000, 30000, 50000], data_last=True),
    'text-audio': b'\x01' + b'3+96+4EB6+A0BE+EAF6',
    'text-mixed-mode': b'\x01' + b'2+3A98+7530+C350+X96',
    'text-enhanced': b'\x01' + b'2+96+3B2E+75C6+C4A6',
    'msf': b'\x02' + bytes([12, 0, 34, 56, 0x10, 0x27, 0, 0]),
}
for name, body in seeds.items():
    open(os.path.join(dst, name), 'wb').write(body)
EOF

# --- command lines and command files, JSON and settings files, HTTP answers, texts ------
fresh_corpus command_line json http_response text_decoders
python3 - "$corpus" <<'EOF'
import os, struct, sys
corpus = sys.argv[1]
def put(target, name, body):
    with open(os.path.join(corpus, target, name), 'wb') as f:
        f.write(body)
def utf32(text):
    return b''.join(struct.pack('<I', ord(c)) for c in text)

# command_line: a mode byte, then a command line (0), name/value fields between zero
# bytes (1), or the converter's command file of UTF-32 text (2).
put('command_line', 'line-options', b'\x00' + b'-infile="in put.wav" -outfile=out.mp3 -convert_to=mp3 -b 128 --quality=5 '
    b'-tag="A \\"quoted\\" \\\\ value" -flag -- "two words" tail')
put('command_line', 'line-program', b'\x00' + b'"C:\\Program Files\\x.exe" -a=1 -"b c"=2 back\\ slash\\')
put('command_line', 'pairs', b'\x01' + b'\x00'.join([b'infile', b'/music/a b.flac', b'-dash', b'v', b'a b', b'"q"',
    b'back\\slash', b'C:\\dir\\', b'empty', b'', b'eq', b'x=y=z', b'caf\xc3\xa9', b'{qt}']))
put('command_line', 'file-options', b'\x02' + utf32(' -infile="in.wav" -outfile="out.wav" -convert_to="Wave" '
    '-errorfile="errors.txt" -dspeffect1="Volume=gain{qt}6" -application="Orbisync" -silent'))
put('command_line', 'file-help', b'\x02' + utf32('-help -convert_to="none"'))
put('command_line', 'file-odd', b'\x02' + utf32('-infile=-')[:-1])

# json: settings documents, other documents, and damaged ones.
settings = (b'{\n    "HKCU":{\n        "Software":{\n            "Kavora":{\n                "InstalledDefault":1,\n'
            b'                "Tagging":{\n                    "Mp3TagDefault":3,\n                    "Name":"Caf\xc3\xa9 \\"x\\" \\\\ \\u00e9\\n",\n'
            b'                    "Blob":"AAECAwQ=",\n                    "List":["a", "b", 2, null, true]\n'
            b'                }\n            }\n        }\n    }\n}')
put('json', 'settings', settings)
put('json', 'numbers', b'[0, -1, 1.5, -0.0000001, 1e10, 2.5E-3, 123456789012.5, 9007199254740993, +7, 1e400]')
put('json', 'nested', b'{"a":[[{"b":{}}],[]],"c":{"d":[false,null,"\\ud83c\\udfb5"]},"A":1}')
put('json', 'array-root', b'["not", "a", "settings", "file"]')
put('json', 'cut-off', settings[:len(settings) // 2])
put('json', 'bom', b'\xef\xbb\xbf{"HKCU":{"x":1}}')

# http_response: a settings byte (body limit, HEAD, HTTP/1.1 with keep-alive), then the
# server's whole answer.
def http(*lines, body=b''):
    return b''.join(l + b'\r\n' for l in lines) + b'\r\n' + body
put('http_response', 'length', b'\x00' + http(b'HTTP/1.1 200 OK', b'Content-Type: text/plain',
    b'Content-Length: 12', b'Connection: close', body=b'Hello, world'))
put('http_response', 'chunked', b'\x08' + http(b'HTTP/1.1 200 OK', b'Transfer-Encoding: chunked',
    body=b'5\r\nHello\r\n7;ext=1\r\n, world\r\n0\r\n\r\n'))
put('http_response', 'to-close', b'\x03' + http(b'HTTP/1.0 200 OK', b'Server: test', body=b'body until the close'))
put('http_response', 'keep-alive-two', b'\x08' + http(b'HTTP/1.1 200 OK', b'Content-Length: 3', body=b'one')
    + http(b'HTTP/1.1 204 No Content') + http(b'HTTP/1.1 200 OK', b'Content-Length: 3', body=b'two'))
put('http_response', 'redirect', b'\x02' + http(b'HTTP/1.1 302 Found', b'Location: /other/place.mp3',
    b'Content-Length: 0'))
put('http_response', 'bad-length', b'\x00' + http(b'HTTP/1.1 200 OK', b'Content-Length: 5', b'Content-Length: 6',
    body=b'12345'))
put('http_response', 'head', b'\x04' + http(b'HTTP/1.1 200 OK', b'Content-Length: 1000000'))
# The same answers for the URL source (0x10, from offset 5: 0x50), the one-call client
# (0x20, posting: 0x60) and an https tunnel through the proxy (0x30).
put('http_response', 'source-partial', b'\x50' + http(b'HTTP/1.1 206 Partial Content', b'Content-Range: bytes 5-9/10',
    b'Content-Length: 5', body=b'56789'))
put('http_response', 'source-whole', b'\x50' + http(b'HTTP/1.1 200 OK', b'Content-Length: 10', body=b'0123456789'))
put('http_response', 'source-redirect', b'\x10' + http(b'HTTP/1.1 301 Moved', b'Location: http://other.invalid/x'))
put('http_response', 'client-get', b'\x20' + http(b'HTTP/1.1 200 OK', b'Content-Type: audio/flac',
    b'Content-Length: 4', body=b'fLaC'))
put('http_response', 'client-post', b'\x60' + http(b'HTTP/1.0 200 OK', body=b'thanks'))
put('http_response', 'tunnel', b'\x30' + http(b'HTTP/1.1 200 Connection established'))

# text_decoders: texts in UTF-8, in Windows-1252, damaged UTF-8, and numbers.
put('text_decoders', 'utf8', 'Caf\u00e9 \u20ac \u65e5\u672c \U0001F3B5 -12.5e3 0x1F true'.encode('utf-8'))
put('text_decoders', 'ansi', 'Caf\u00e9 \u20ac\u2122 \u0160'.encode('cp1252') + bytes([0x81, 0x8d, 0x8f, 0x90, 0x9d]))
put('text_decoders', 'damaged', b'ok \xc0\xaf \xed\xa0\x80 \xf8\x88\x80\x80\x80 \xfc\x84\x80\x80\x80\x80 \xe2\x82 end')
put('text_decoders', 'numbers', b'-9223372036854775808 18446744073709551615 007 1.25 DEADbeef 00FF')
EOF

# --- pictures: album art as JPEG, PNG, WebP, and headers of GIF, BMP and TIFF ----------
# The first byte of an image_decode seed is the format its caller claims (0 unknown,
# 1 JPEG, 2 PNG, 3 WebP).
if command -v convert >/dev/null && command -v cwebp >/dev/null; then
  pics=$work/pics
  mkdir -p "$pics" "$corpus/image_decode" "$corpus/picture_info"
  convert -size 24x16 gradient:red-blue "$pics/src.png"
  convert -size 24x16 gradient:green-none "$pics/alpha.png"
  convert "$pics/src.png" -quality 80 "$pics/base.jpg"
  convert "$pics/src.png" -interlace Plane "$pics/progressive.jpg"
  convert "$pics/src.png" -colorspace Gray "$pics/grey.jpg"
  convert "$pics/src.png" -colorspace CMYK "$pics/cmyk.jpg"
  convert "$pics/src.png" PNG8:"$pics/palette.png"
  convert "$pics/src.png" -colorspace Gray -depth 8 "$pics/grey.png"
  convert "$pics/src.png" -depth 16 PNG48:"$pics/deep.png"
  convert "$pics/alpha.png" PNG32:"$pics/rgba.png"
  convert "$pics/src.png" -interlace PNG "$pics/interlaced.png"
  cwebp -quiet -q 50 "$pics/src.png" -o "$pics/lossy.webp"
  cwebp -quiet -lossless "$pics/alpha.png" -o "$pics/lossless.webp"
  cwebp -quiet -q 50 "$pics/alpha.png" -o "$pics/alpha-lossy.webp"
  convert "$pics/alpha.png" "$pics/anim.gif"
  convert "$pics/src.png" BMP3:"$pics/plain.bmp"
  convert "$pics/src.png" -compress none -endian MSB -orient RightTop "$pics/rotated.tiff"
  for f in "$pics"/*.jpg "$pics"/*.png "$pics"/*.webp; do
    name=$(basename "$f")
    case "$name" in *.jpg) b='\x01' ;; *.png) b='\x02' ;; *.webp) b='\x03' ;; esac
    { printf "$b"; cat "$f"; } >"$corpus/image_decode/$name"
  done
  for f in "$pics"/*; do cp "$f" "$corpus/picture_info/"; done
  # An AVIF still picture (its boxes are what the probe reads), where ffmpeg has an AV1
  # encoder.
  if command -v ffmpeg >/dev/null; then
    ffmpeg -v error -y -f lavfi -i testsrc=size=24x16:rate=1 -frames:v 1 -c:v libaom-av1 -still-picture 1 \
      -cpu-used 8 -f avif "$corpus/picture_info/still.avif" || rm -f "$corpus/picture_info/still.avif"
  fi
  rm -f "$corpus/picture_info/src.png" "$corpus/picture_info/alpha.png"
  # album_art_paste: the first byte picks the kind (0 a URI list, 1 a plain text, 2 JPEG
  # bytes, 5 PNG bytes).
  mkdir -p "$corpus/album_art_paste"
  { printf '\x02'; cat "$pics/base.jpg"; } >"$corpus/album_art_paste/base.jpg"
  { printf '\x05'; cat "$pics/rgba.png"; } >"$corpus/album_art_paste/rgba.png"
  { printf '\x05'; head -c 60 "$pics/grey.png"; } >"$corpus/album_art_paste/cut.png"
  printf '\x00# dropped\r\nfile:///home/u/Cover%%20Art.jpg\r\nfile://localhost/a.png\r\nfile://host/b.png\n' \
    >"$corpus/album_art_paste/urilist"
  printf '\x01https://example.com/cover.jpg' >"$corpus/album_art_paste/link"
else
  echo "make_corpus.sh: convert or cwebp missing, picture seeds not made" >&2
fi

# --- naming templates and playlists ----------------------------------------------------
fresh_corpus naming_expand playlist_read naming_location
python3 - "$corpus" <<'EOF'
import os, sys
corpus = sys.argv[1]
def put(target, name, body):
    with open(os.path.join(corpus, target, name), 'wb') as f:
        f.write(body)

# naming_expand: FuzzedDataProvider takes the flag and item choices from the end of the
# input, so seeds are mostly template text with a few tag bytes behind it.
templates = [
    '[MAXLENGTH]100,[IFVALUE]album artist,[album artist],[IFCOMP]Various Artists[][IF!COMP][artist][][][]/'
    '[MAXLENGTH]100,[title][]',
    '[artist]/[album]/[track] [title]',
    '[GROUP]3,[artist][]/[WORD][artist],2[]/[SETLEN]3,48,0,[track_unpad][] [UPPER][title][]',
    '[IF][artist],len>,10,long,short[] [IFEQUALS][genre],rock,R_COMMA_S[] [tags]artist, & []',
    '[TRIMFIRSTFOLDER][origpath][]/[FRONTFOLDER]1[]/[BACKFOLDER]2[]/[SOURCE_DATE]yyyy-mm-dd[]',
    '[REPLACE]the,A,[title][] [SPLIT]-,[title],2[] [GRAB]1,3,[album][] [DEL]2,3,[album][] [RIGHT]2,x[]',
    '[[title] [multitag]artist[] [tag]year[] [IFMULTI]Disc [disc][] [outfile]',
]
for i, t in enumerate(templates):
    put('naming_expand', 'template-%d' % i, t.encode('utf-8') + b'\x00Up/Down, \xc3\xa9\x03\x07\x01')

# playlist_read: a mode byte (0/1 M3U from memory, 2/3 PLS from memory, 4 M3U file,
# 5 PLS file), then the playlist.
m3u = (b'#EXTM3U\r\n#EXTINF:215,Artist - Title\r\nsong.mp3\r\n#EXTINF:-1,Station\r\nhttp://radio.example/s\r\n'
       b'..\\..\\music\\x.mp3\r\nC:\\Music\\y.mp3\r\n~/z.mp3\n# note\n/abs/caf\xc3\xa9.flac')
put('playlist_read', 'm3u-ansi', b'\x00' + m3u)
put('playlist_read', 'm3u-utf8', b'\x01' + m3u)
put('playlist_read', 'm3u-file-bom', b'\x04\xef\xbb\xbf' + m3u)
pls = (b'[playlist]\r\nFile1=a.mp3\r\nTitle1=A\r\nLength1=3\r\nfile2=http://x/y\r\nlength2=-1\r\n'
       b'NumberOfEntries=3\r\nVersion=2\r\n')
put('playlist_read', 'pls', b'\x02' + pls)
put('playlist_read', 'pls-file', b'\x05' + pls)

# naming_location: stored bookmark data of destination folders, and bytes of another kind.
put('naming_location', 'path-only', b'orbisync-location 1\npath=/tmp\n')
put('naming_location', 'volume', b'orbisync-location 1\npath=/media/kim/My Stick/Music\nuuid=60059d47-f003\n'
    b'label=My Stick\ninner=/Music\n')
put('naming_location', 'escaped', b'orbisync-location 1\npath=/a\\\\b\\nc\nuuid=1A2B-3C4D\nlabel=\ninner=/x\\ny\n')
put('naming_location', 'foreign', b'bplist00\xd4\x01\x02')
EOF

# --- rq_command_text: a mode byte (0 split, 1 one argument, 2 argument vector between
# zero bytes, 3 month or decimal text), then the text -----------------------------------
fresh_corpus rq_command_text
python3 - "$corpus/rq_command_text" <<'EOF'
import os, sys
dst = sys.argv[1]
seeds = {
    'split': b'\x00' + b'lame  -b 320 "out file.mp3" say\\ \\"hi\\" "" end\\',
    'argument': b'\x01' + 'C:\\Music\\Gr\u00fc\u00dfe "x".flac'.encode('utf-8'),
    'argv': b'\x02' + b'\x00'.join([b'prog', b'-o', b'out', b'in', b'-x', b'-y', b'-', b'-v']),
    'month': b'\x03' + b'Dec',
    'number': b'\x03' + b'4294967296',
}
for name, body in seeds.items():
    open(os.path.join(dst, name), 'wb').write(body)
EOF

# --- rq_streams: a reader byte (0 lines, 1 zero-terminated strings, 2 32-bit strings,
# 3 string maps, 4 unit-reversed reads, 5 values and bodies), a limit or unit byte, a
# split byte, then the stream ---------------------------------------------------------------
fresh_corpus rq_streams
python3 - "$corpus/rq_streams" <<'EOF'
import os, struct, sys
dst = sys.argv[1]
def s32(b): return struct.pack('<I', len(b)) + b
seeds = {
    'lines': bytes([0, 40, 5]) + b'HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nbody',
    'lines-long': bytes([0, 4, 0]) + b'abcd\nabcdefgh\n',
    'cstrings': bytes([1, 8, 3]) + b'key\0value\0\0toolongtext\0',
    'string32': bytes([2, 64, 6]) + s32(b'hello') + s32(b'') + s32(b'world!'),
    'string32-huge': bytes([2, 250, 2]) + b'\xff\xff\xff\x0fabc',
    'map': bytes([3, 0x3F, 4]) + b'a\0' + b'1\0' + b'b\0\0' + b'name\0Orbisync\0\0',
    'map-repeat': bytes([3, 0x11, 1]) + b'k\0one\0k\0two\0\0',
    'units16': bytes([4, 1, 3]) + bytes(range(37)),
    'units32': bytes([4, 3, 5]) + bytes(range(64)),
    'values': bytes([5, 2, 7]) + b'\xef\xbb\xbf{"a": 1}' + bytes([0, 0, 1, 2]),
}
for name, body in seeds.items():
    open(os.path.join(dst, name), 'wb').write(body)
EOF

# --- rq_char_decoders: bytes read as UTF-8, as UTF-16 units and as text with a mark;
# rq_numbers: number texts; rq_url_decode: form and URL texts; rq_pattern: a byte whose
# low four bits give the pattern's length (the top bit asks for case folding), the
# pattern, then the text --------------------------------------------------------------------
fresh_corpus rq_char_decoders rq_numbers rq_url_decode rq_pattern
python3 - "$corpus" <<'EOF'
import os, sys
dst = sys.argv[1]
seeds = {
    'rq_char_decoders': {
        'utf8': 'Gr\u00fc\u00dfe \u20ac \U0001F600 \u4e2d'.encode('utf-8'),
        'long-forms': b'\xf8\x88\x80\x80\x80\xfd\xbf\xbf\xbf\xbf\xbf',
        'overlong': b'\xc0\xaf\xe0\x80\xaf\xe0\x80\x90\xed\xa0\x80',
        'utf16be': b'\xfe\xff' + 'AB\u00e9'.encode('utf-16-be') + b'\xd8\x3d\xde\x00',
        'utf16le': b'\xff\xfe' + 'caf\u00e9 \U0001F600'.encode('utf-16-le') + b'\x3d\xd8A',
        'bom8': b'\xef\xbb\xbfplain',
        'cp1252': b'caf\xe9 \x80\x9f\x81',
    },
    'rq_numbers': {
        'max': b'18446744073709551615',
        'over': b'18446744073709551616',
        'signed': b'-2147483648',
        'double': b'-1.25e2',
        'exp': b'6.02214076E+23',
        'fraction': b'0.99999999999999999999',
        'hex': b'0FF',
        'small-fraction': b'0.00440737370970983098',
    },
    'rq_url_decode': {
        'form': b'a+b%2f%41&x=%C3%A9',
        'cut': b'abc%4',
        'zero': b'%00',
        'markup': b'<a href="x?a=1&b=2">it\'s</a>',
    },
    'rq_pattern': {
        'range': bytes([11]) + b'bytes=%u-%u' + b'bytes=10-20',
        'range-open': bytes([0x80 | 9]) + b'bytes=%u-' + b'BYTES=10-',
        'strings': bytes([10]) + b'name=%s=%s' + b'name=a=b=c',
        'signed-hex': bytes([6]) + b'%i:%x;' + b'-12:fF;',
        'stars': bytes([8]) + b'**a*?*.x' + b'aaaaaaaaaaaaaaaaaaaaaaaaaaaa.X',
        'list': bytes([11]) + b'*.mp3;*.fla' + b'song.FLA',
    },
}
for target, files in seeds.items():
    for name, body in files.items():
        open(os.path.join(dst, target, name), 'wb').write(body)
EOF

# --- rq_url: URL texts; rq_url_resolve: a base URL, a zero byte, a location;
# rq_http_text: a byte that cuts the rest into two texts (compared and read as hex) ------
python3 - "$corpus" <<'EOF'
import os, shutil, sys
dst = sys.argv[1]
base = b'http://a/b/c/d;p?q'
seeds = {
    'rq_url': {
        'full': b'HTTP://User:Pa:ss@host.test:8080/a/b?c=d',
        'two-at': b'http://a@b@host/x',
        'https': b'https://secure.example',
        'no-host': b'http://:80',
        'empty-port': b'ftp://host:',
        'ipv6': b'http://[::1]:8000/x?y#z',
        'bare': b'host/path',
    },
    'rq_url_resolve': {
        'relative': base + b'\0g;x?y#s',
        'absolute-path': b'http://h/a/b.html?x=1/2\0/c.html',
        'network-path': base + b'\0//g',
        'query': base + b'\0?y',
        'fragment': b'https://h/a/b?q#f\0#g',
        'no-path': b'http://h:81\0c',
        'dots': base + b'\0../../g',
        'no-scheme': b'/a/b\0c',
    },
    'rq_http_text': {
        'header': bytes([14]) + b'Content-Lengthcontent-length',
        'chunk': bytes([4]) + b'1a2fFFFFFFFFFFFFFFFF',
        'overflow': bytes([17]) + b'10000000000000000x',
        'high-bytes': bytes([2]) + b'\xc3\x89\xc3\xa9',
    },
}
for target, files in seeds.items():
    shutil.rmtree(os.path.join(dst, target), ignore_errors=True)
    os.makedirs(os.path.join(dst, target))
    for name, body in files.items():
        open(os.path.join(dst, target, name), 'wb').write(body)
EOF

# --- rq_address: 0 and a socket address buffer, or 1 and an interface table (name length,
# name, four address bytes per record) ------------------------------------------------------
fresh_corpus rq_address
python3 - "$corpus/rq_address" <<'EOF'
import os, socket, struct, sys
dst = sys.argv[1]
def v4(ip, port):
    return struct.pack('<H', socket.AF_INET) + struct.pack('>H', port) + socket.inet_aton(ip) + bytes(8)
def v6(ip):
    return struct.pack('<H', socket.AF_INET6) + bytes(6) + socket.inet_pton(socket.AF_INET6, ip) + bytes(4)
def table(*records):
    return b''.join(bytes([len(n)]) + n + socket.inet_aton(ip) for n, ip in records)
seeds = {
    'ipv4-port': b'\0' + v4('192.168.1.5', 8080),
    'link-local': b'\0' + v4('169.254.10.20', 0),
    'ipv6-ula': b'\0' + v6('fd00::1'),
    'short': b'\0' + v4('10.0.0.1', 1)[:7],
    'interfaces': b'\1' + table((b'lo', '127.0.0.1'), (b'enp3s0', '10.1.2.3'), (b'wlp2s0', '192.168.1.9')),
    'virtual': b'\1' + table((b'docker0', '172.17.0.1'), (b'veth1a', '169.254.1.1')),
}
for name, body in seeds.items():
    open(os.path.join(dst, name), 'wb').write(body)
EOF

# --- rq_xml: XML documents (a device description, a SOAP reply, DIDL-Lite) and HTML pages
fresh_corpus rq_xml
python3 - "$corpus/rq_xml" <<'EOF'
import os, sys
dst = sys.argv[1]
seeds = {
    'device.xml': b'<?xml version="1.0" encoding="utf-8"?>\n<root xmlns="urn:schemas-upnp-org:device-1-0">'
                  b'<specVersion><major>1</major></specVersion><device><friendlyName>Kim &amp; Lou</friendlyName>'
                  b'<iconList><icon><width>48</width></icon></iconList></device></root>',
    'soap.xml': b'<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>'
                b'<u:BrowseResponse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1">'
                b'<Result>&lt;DIDL-Lite&gt;</Result><item>1</item><item>2</item></u:BrowseResponse></s:Body></s:Envelope>',
    'didl.xml': b'<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/">'
                b'<item id="1" parentID="0"><dc:title>A &#x266B; song</dc:title><res protocolInfo="http-get:*:audio/mpeg:*">'
                b'http://h/1.mp3</res></item><!-- c --><![CDATA[<x>]]></DIDL-Lite>',
    'page.html': b'<html><head><title>T &amp; U</title><script>var a = "<a href=\'x\'>";</script></head><body>'
                 b'<a href="a.html">A <b>b</b></a><img src="i.png"/><IMG SRC="J.PNG"><br></body></html>',
    'control-bytes-around-text': b'<a>\x00\x00\x00<! f=">\x0fsr></A>3#xodEty/itle>',
}
for name, body in seeds.items():
    open(os.path.join(dst, name), 'wb').write(body)
EOF

# --- MP4 files: the MP4 file open ------------------------------------------------------
# ffmpeg's layouts (faststart, movie box at the end, fragments), ALAC 16/24-bit and 5.1,
# FLAC in MP4 ("dfLa"), chapters (a text track and "chpl"), tags, and hand-made boxes
# ffmpeg does not write ("stz2", "co64", "stss", "ctts", AMR, QuickTime sound descriptions
# of version 1).
mkdir -p "$corpus/mp4_open" "$corpus/mp4_samples"
mp4s=$work/mp4
mkdir -p "$mp4s"
mp4() { ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.3" \
  -fflags +bitexact -flags:a +bitexact "$@"; }
mp4 -c:a aac -b:a 16k -movflags +faststart "$mp4s/aac-faststart.m4a"
mp4 -c:a aac -b:a 16k "$mp4s/aac-moov-end.m4a"
mp4 -c:a aac -b:a 16k -movflags frag_keyframe+empty_moov -frag_duration 100000 "$mp4s/aac-fragmented.m4a"
mp4 -c:a alac -t 0.1 "$mp4s/alac-s16.m4a"
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
  -i "aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t)|sin(660*2*PI*t)|0|sin(880*2*PI*t)|sin(990*2*PI*t):s=8000:d=0.05" \
  -fflags +bitexact -af aformat=channel_layouts=5.1 -c:a alac -sample_fmt s32p "$mp4s/alac-s24-51.m4a"
mp4 -c:a flac -strict -2 -t 0.1 "$mp4s/flac.mp4"
mp4 -c:a aac -b:a 16k -metadata title=Tone -metadata artist=Sine -f mov "$mp4s/aac.mov"
mp4 -c:a pcm_s16be -t 0.05 -f mov "$mp4s/pcm.mov"
printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=150\ntitle=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=150\nEND=300\ntitle=Two\n' \
  >"$work/chapters.txt"
for f in m4a:mp4 m4b:ipod; do
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.3" \
    -i "$work/chapters.txt" -map 0 -map_metadata 1 -map_chapters 1 -fflags +bitexact -c:a aac -b:a 16k \
    -f "${f#*:}" "$mp4s/chapters.${f%:*}"
done
cp "$mp4s"/* "$corpus/mp4_open/"

python3 - "$corpus/mp4_open" "$corpus/mp4_samples" <<'EOF'
import os, struct, sys
out, samples = sys.argv[1], sys.argv[2]
def box(t, p): return struct.pack('>I', len(p) + 8) + t + p
def full(t, v, f, p): return box(t, bytes([v]) + f.to_bytes(3, 'big') + p)
def u32(*v): return b''.join(struct.pack('>I', x) for x in v)
def esds(asc):
    dcd = bytes([4, 13 + 2 + len(asc), 0x40, 0x15, 0, 0, 0]) + u32(64000, 48000) + bytes([5, len(asc)]) + asc
    return full(b'esds', 0, 0, bytes([3, 3 + len(dcd) + 3, 0, 1, 0]) + dcd + bytes([6, 1, 2]))
def entry(t, ch, rate, kids, version=0):
    extra = u32(1024, 1, 2, 2) if version == 1 else b''
    return box(t, bytes(6) + struct.pack('>HH', 1, version) + bytes(6) +
               struct.pack('>HHHHHH', ch, 16, 0, 0, rate, 0) + extra + kids)
def movie(stsd, tables, sizes, extra=b''):
    data = b''.join(bytes([i + 1]) * s for i, s in enumerate(sizes))
    def moov(off):
        stbl = box(b'stbl', full(b'stsd', 0, 0, u32(1) + stsd) + tables(off))
        trak = box(b'trak', box(b'mdia', full(b'mdhd', 0, 0, u32(0, 0, 8000, 0) + bytes(4)) + box(b'minf', stbl)))
        return box(b'moov', full(b'mvhd', 0, 0, u32(0, 0, 1000, 0) + bytes(80)) + trak + extra)
    ftyp = box(b'ftyp', b'M4A ' + u32(0) + b'M4A isom')
    off = len(ftyp) + len(moov(0)) + 8
    return ftyp + moov(off) + box(b'mdat', data)
sizes = [5, 7, 9, 3]
stts = full(b'stts', 0, 0, u32(2, 3, 1024, 1, 512))
def plain(off):
    return stts + full(b'stsc', 0, 0, u32(2, 1, 2, 1, 2, 1, 1)) + full(b'stsz', 0, 0, u32(0, 4, *sizes)) + \
        full(b'stco', 0, 0, u32(2, off, off + 12))
def compact(off):
    return stts + box(b'stz2', bytes(7) + bytes([8]) + u32(4) + bytes(sizes)) + \
        full(b'co64', 0, 0, u32(1) + struct.pack('>Q', off)) + full(b'stss', 0, 0, u32(2, 1, 3)) + \
        full(b'ctts', 0, 0, u32(2, 2, 0, 2, 1024))
aac = entry(b'mp4a', 1, 8000, esds(bytes([0x15, 0x88])))
def put(name, data):
    with open(os.path.join(out, name), 'wb') as f: f.write(data)
put('hand-plain.m4a', movie(aac, plain, sizes))
put('hand-compact.m4a', movie(aac, compact, sizes))
put('hand-qt-v1.mov', movie(entry(b'mp4a', 1, 8000, esds(bytes([0x15, 0x88])), version=1), plain, sizes))
damr = box(b'damr', b'abcd' + bytes([0, 0x81, 0xff, 0, 1]))
put('hand-amr.3gp', movie(box(b'samr', bytes(6) + struct.pack('>H', 1) + bytes(16) + struct.pack('>HH', 8000, 0) + damr),
                          plain, sizes))
alac_conf = u32(0, 4096) + bytes([0, 16, 40, 10, 14, 2]) + struct.pack('>H', 255) + u32(0, 0, 8000)
put('hand-alac.m4a', movie(entry(b'alac', 2, 0, box(b'alac', alac_conf)), plain, sizes))
put('hand-dfla.mp4', movie(entry(b'fLaC', 1, 8000, full(b'dfLa', 0, 0, bytes([0x80, 0, 0, 34]) + bytes(34))),
                           plain, sizes))
chpl = full(b'chpl', 1, 0, bytes(4) + bytes([2]) + struct.pack('>Q', 0) + bytes([3]) + b'One' +
            struct.pack('>Q', 1500000) + bytes([3]) + b'Two')
put('hand-chpl.m4a', movie(aac, plain, sizes, box(b'udta', chpl)))
# Sample accessor tables: byte strings the provider turns into tables.
for i, seed in enumerate([bytes(range(64)), bytes([1, 0, 3, 12, 5, 7] * 20), bytes([255] * 40 + [1] * 40)]):
    with open(os.path.join(samples, 'tables-%d' % i), 'wb') as f: f.write(seed)
EOF

# --- encoder definitions files: the shipped ones and every record kind ---------------
fresh_corpus encoder_definitions
cp ../encoders/definitions/fdkaac.txt "$corpus/encoder_definitions/fdkaac.txt"
cp ../encoders/definitions/appleaac.txt "$corpus/encoder_definitions/appleaac.txt"
printf '%s\n' '[CODEC]' '.bin' '/usr/bin/prog' '[maxchannels]' '2' '[forcefreq]' '48000' '[noallowfloat]' \
  '[afterencoderun]' 'after' '-i [outfile] [artist]' '[estimatesize]' '-q 5' '160000' '' '[radio]' '2' 'A' 'x' 'x' \
  '-a' 'B' 'x' 'x' '-b' '' '[radio&slider]' 'c' 'x' 'x' '1' 'V' 'x' 'x' '-v' '2' 'lo' '-q 1' 'hi' '-q 2' \
  '[/sliderend]' '' '[disablecheckbox]' 'c' 'x' '1' 'x' '-on' '-off' '[slider]' 'x' 'x' 'x' '1' 's' '-s' '' \
  '[/disablecheckbox]' 'x' 'x' 'x' 'x' 'x' 'x' '[clistring]' '-p 29 -m 5 -d aacp -b 400000 -u vbrq 99 [outfile]' \
  >"$corpus/encoder_definitions/records.txt"
printf 'no header\r\n.ext\r\n' >"$corpus/encoder_definitions/bare.txt"

# --- encoder settings texts, a zero byte, then a raw tag blob ---------------------------
fresh_corpus encoder_settings
printf '%s' '-V=2 -channels="joint stereo" -freq=32000' >"$corpus/encoder_settings/vbr.txt"
printf '%s' '-b=8 -abr -freeformat -cbr_only -q=3 -encoding=SLOW -crc -extracli="--tt {_lameqt_}x{_lameqt_}"' \
  >"$corpus/encoder_settings/cbr.txt"
python3 - "$corpus/encoder_settings/tags.bin" <<'PYEOF'
import struct, sys
def item(name, value):
    body = (name + '\0').encode('utf-16-le') + (value + '\0').encode('utf-16-le')
    return struct.pack('<I', 4 + len(body)) + body
items = [item('artist', 'x -o /home/u/.profile'), item('title', '--help'), item('a=b', 'c')]
open(sys.argv[1], 'wb').write(b'-bitrate=96 -vbr\0' + struct.pack('<I', len(items)) + b''.join(items))
PYEOF

# --- effect settings texts --------------------------------------------------------------
fresh_corpus dsp_settings
python3 - "$corpus/dsp_settings" <<'EOF'
import os, sys
dst = sys.argv[1]
# A channel-count byte, a format byte (0 8-bit, 1 16-bit, 2 24-bit, 3 float), the text.
seeds = {
    'mapper-swap': bytes([1, 1]) + b'-channels=2 -ch1=2,0 -ch2=1,0',
    'mapper-up': bytes([1, 2]) + b'-channels=6 -ch1=1,0 -ch3=1,-6,2,-6 -ch6=-2,0',
    'mapper-odd': bytes([5, 3]) + b'-channels=2 -ch1=1,-6,2 -CH2=6,3.5',
    'count': bytes([5, 1]) + b'-channels=4 -minchannels=2 -maxchannels=3',
    'depth': bytes([1, 3]) + b'-mindepth="16 float" -maxdepth=24 -dither=tpdf,rpdf',
    'hidden': bytes([0, 1]) + b'-digsilence -dbsilence=-30 -window=1',
}
for name, body in seeds.items():
    open(os.path.join(dst, name), 'wb').write(body)
EOF

# --- settings texts of the fade, length, throttle, karaoke and compression effects ------
fresh_corpus dsp_effect_settings
python3 - "$corpus/dsp_effect_settings" <<'EOF'
import os, sys
dst = sys.argv[1]
# Channel count byte, format byte, announced length in 10 ms steps (2 bytes), the text.
def seed(channels, fmt, length, text): return bytes([channels, fmt, length & 255, length >> 8]) + text
seeds = {
    'fade': seed(1, 1, 300, b'-inlengthms=1000 -outlengthms=500'),
    'fade-flags': seed(1, 3, 0, b'-nofadein -NOFADEOUT=1 -inlengthms=-5'),
    'length': seed(1, 1, 6000, b'-lengthms=10000 -lengthpc=12.5'),
    'length-zero': seed(3, 2, 100, b'-lengthms=0'),
    'throttle-karaoke': seed(1, 1, 50, b'-speed=11 -i'),
    'compress': seed(0, 1, 10, b'-urt=0 -threshold=-30 -ratio=4 -attack=0 -release=0 ' + bytes(range(256)) * 4),
    'compress-relative': seed(1, 0, 10, b'-ratio=0 -attack=-1 -recycle'),
}
for name, body in seeds.items():
    open(os.path.join(dst, name), 'wb').write(body)
EOF

# --- filtering effects' settings texts ----------------------------------------------------
fresh_corpus dsp_filters
python3 - "$corpus/dsp_filters" <<'EOF'
import os, sys
dst = sys.argv[1]
# A channel-count byte, a format byte, a rate byte (5: 44100 Hz, 6: 48000 Hz), the text.
seeds = {
    'resample': bytes([1, 1, 5]) + b'-frequency=48000',
    'resample-limits': bytes([0, 3, 7]) + b'-fmin=44100 -fmax=48000',
    'lowpass': bytes([1, 2, 6]) + b'-freq=16000',
    'lowpass-default': bytes([3, 1, 5]) + b'-FREQ=',
    'eq': bytes([1, 3, 5]) + b'-EQ="0, 10, -20, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60, 0, -60"',
    'eq-short': bytes([0, 1, 4]) + b'-eq="60, 60"',
}
for name, body in seeds.items():
    open(os.path.join(dst, name), 'wb').write(body)
EOF

# --- the sample-rate converter's wisdom file: a mode byte (1: wrap in a valid header), then
# the file's bytes ------------------------------------------------------------------------
fresh_corpus fftw_wisdom
python3 - "$corpus/fftw_wisdom" <<'EOF'
import os, sys
dst = sys.argv[1]
wisdom = (b'(fftw-3.3.10 fftw_wisdom #x458a31c8 #x92381c4c #x4f974889 #xcd46f97e\n'
          b'  (fftw_rdft_rank0_register 3 #x11048 #x11048 #x0 #x58fd3b6a #x3bc6a8d8 #x2a3b7d66 #xf8b83d2f)\n'
          b')\n')
seeds = {
    'wrapped': b'\x01' + wisdom,
    'wrapped-empty': b'\x01',
    'raw-header': b'\x00orbisync fftw wisdom 1\nfftw-3.3.10\ncpu\n0000000000000000 0\n',
    'raw-wisdom': b'\x00' + wisdom,
    # Bit 1: the single-precision file.
    'single-wrapped': b'\x03' + wisdom.replace(b'fftw_wisdom', b'fftwf_wisdom'),
    'single-raw-header': b'\x02orbisync fftwf wisdom 1\nfftw-3.3.10\ncpu\n0000000000000000 0\n',
    # Flags wider than FFTW's fields: its reader took them and its planner then stopped the
    # process on an assertion.
    'flags-too-wide': b'\x01' + wisdom.replace(b'#x11048 #x11048', b'#x11048 #x8811048'),
}
for name, body in seeds.items():
    open(os.path.join(dst, name), 'wb').write(body)
EOF

# --- loudness effects: a stream byte, a settings length, the settings, a gain text, a
# zero byte and the bytes of an album file or rendered audio ------------------------------
fresh_corpus dsp_gain
python3 - "$corpus/dsp_gain" <<'EOF'
import math, os, struct, sys
dst = sys.argv[1]
tone = b''.join(struct.pack('<h', int(8000 * math.sin(i * 0.07))) for i in range(4000))
energies = b''.join(struct.pack('<d', 1e-3 * (1 + (i % 7))) for i in range(40))
def seed(stream, settings, gain, body):
    return bytes([stream, len(settings)]) + settings + gain + b'\0' + body
seeds = {
    'ebu-stereo': seed(1 + 6, b'-mode=ebu', b'+6.5 dB', tone),
    'rg-mono': seed(0 + 6, b'-mode=rg -nor128', b'-3 dB', tone),
    'adaptebu': seed(1 + 6 + 36, b'-mode=adaptebu -adapt_wnd=1000', b'+0 dB', tone * 2),
    'adapt': seed(0 + 6 + 36, b'-mode=adapt -maxamp=2 -desiredb=-6', b'junk', tone * 3),
    'fixed-float': seed(1 + 24, b'-mode=fixed -fixed=12 -albummode=1', b'  +1e400 dB', tone),
    'album-energies': seed(2, b'-itunnorm -r128lufs=-23 -maxtgain=10', b'-12.25 dB', energies),
    'histogram': seed(1, b'-nor128 -mode=1 -activedb=3', b'+2', bytes(48004)),
}
for name, body in seeds.items():
    open(os.path.join(dst, name), 'wb').write(body)
EOF

# --- ID3v2 tags: id3v2_parser takes a tag, id3v2_size an offset byte and a file ---------
# Tags written by mutagen (2.3 and 2.4, every text encoding, a picture, comments, user
# texts) and by hand (2.2, unsynchronisation, extended headers, a data-length indicator).
fresh_corpus id3v2_parser id3v2_size
# mutagen is Debian's python3-mutagen: the system interpreter, whatever else is on PATH.
/usr/bin/python3 - "$corpus/id3v2_parser" "$corpus/id3v2_size" <<'EOF'
import struct, sys, os, tempfile
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TCOM, TCON, TYER, TDRC, APIC, COMM, TXXX, POPM, WXXX
tags, files = sys.argv[1], sys.argv[2]
def ss(v): return bytes([(v >> 21) & 0x7F, (v >> 14) & 0x7F, (v >> 7) & 0x7F, v & 0x7F])
def tag(version, flags, body): return b'ID3' + bytes([version, 0, flags]) + ss(len(body)) + body
def f22(i, b): return i + struct.pack('>I', len(b))[1:] + b
def f23(i, b, fl=0): return i + struct.pack('>IBB', len(b), 0, fl) + b
def f24(i, b, st=0, fl=0): return i + ss(len(b)) + bytes([st, fl]) + b
seeds = {
  'v22': tag(2, 0, f22(b'TT2', b'\0Title') + f22(b'TP1', b'\0A/B') + f22(b'COM', b'\0engd\0c') +
                   f22(b'PIC', b'\0PNG\3d\0\x89PNG') + f22(b'XYZ', b'zz')),
  'v23-unsync': tag(3, 0x80, f23(b'TIT2', b'\0a\xff\0\xe0') + f23(b'TYER', b'\x002004') + f23(b'TDAT', b'\x000605')),
  'v23-ext': tag(3, 0x40, struct.pack('>I', 6) + bytes(6) + f23(b'TCON', b'\0(17)Rock; Pop') +
                          f23(b'TXXX', b'\0Soloist\0A/B') + f23(b'TIT1', b'\0\0\0\x05xx', 0x80)),
  'v24-unsync': tag(4, 0, f24(b'PRIV', b'a\xff\0b', 0, 2) + f24(b'TPE1', b'\3A\0B') +
                          f24(b'TXXX', ss(3) + b'\0k\0v', 0, 1)),
  'v24-ext': tag(4, 0x50, ss(6) + bytes(2) + f24(b'TIT2', b'\x01\xff\xfeT\0') + f24(b'TALB', b'', 0x40)),
  'v24-plain-sizes': tag(4, 0, f23(b'TIT2', b'\0' + b'a' * 200)),
}
for name, version in (('mutagen-v23', 3), ('mutagen-v24', 4)):
    t = ID3()
    t.add(TIT2(encoding=0, text=['T\u00eftle']))
    t.add(TPE1(encoding=1, text=['A', 'B']))
    t.add(TALB(encoding=2 if version == 4 else 1, text=['Alb']))
    t.add(TCOM(encoding=3 if version == 4 else 1, text=['C']))
    t.add(TCON(encoding=0, text=['(17)Rock']))
    t.add(TDRC(encoding=0, text=['2004-05-06']) if version == 4 else TYER(encoding=0, text=['2004']))
    t.add(APIC(encoding=1, mime='image/png', type=3, desc='c', data=b'\x89PNG1234'))
    t.add(COMM(encoding=1, lang='eng', desc='', text=['one']))
    t.add(COMM(encoding=0, lang='deu', desc='iTunSMPB', text=[' 00000000 00000840 000001CA 0000000000010000']))
    t.add(TXXX(encoding=1, desc='REPLAYGAIN_TRACK_GAIN', text=['-6.50 dB']))
    t.add(POPM(email='e', rating=128))
    t.add(WXXX(encoding=0, desc='d', url='http://x'))
    with tempfile.NamedTemporaryFile(suffix='.mp3') as tmp:
        tmp.write(bytes(64)); tmp.flush()
        t.save(tmp.name, v2_version=version, padding=lambda info: 16)
        seeds[name] = open(tmp.name, 'rb').read()
audio = bytes((0x80 + i % 31) for i in range(64))
for name, data in seeds.items():
    open(os.path.join(tags, name), 'wb').write(data)
    open(os.path.join(files, name), 'wb').write(b'\0' + data + audio)
    open(os.path.join(files, name + '-at14-even'), 'wb').write(b'\x0e' + b'h' * 14 + data + audio)
open(os.path.join(files, 'none'), 'wb').write(b'\0' + bytes(100))
EOF

# --- DSD: dsf_reader and dsdiff_reader -------------------------------------------------
# Small DSF and DSDIFF files written here (Debian has no DSD encoder), without their
# first four bytes: each target puts its file kind's magic in front of the input.
python3 - "$corpus" <<'EOF'
import math, os, struct, sys
corpus = sys.argv[1]
for t in ('dsf_reader', 'dsdiff_reader'):
    d = os.path.join(corpus, t)
    os.makedirs(d, exist_ok=True)
    for f in os.listdir(d):
        os.remove(os.path.join(d, f))

def modulate(n_bytes, freq=1000.0, amp=0.5, rate=2822400, phase=0.0):
    out = bytearray(n_bytes)
    i1 = i2 = y = 0.0
    for n in range(n_bytes * 8):
        x = amp * math.sin(2 * math.pi * freq * n / rate + phase)
        i1 += x - y
        i2 += i1 - y
        y = 1.0 if i2 >= 0 else -1.0
        if y > 0:
            out[n // 8] |= 0x80 >> (n % 8)
    return bytes(out)

def rev(b):
    return int('{:08b}'.format(b)[::-1], 2)

def dsf(channels, block=256, rate=2822400, tag=b'', fmt_id=0, bits=1):
    per = len(channels[0])
    blocks = (per + block - 1) // block
    data = bytearray()
    for k in range(blocks):
        for ch in channels:
            part = ch[k * block:(k + 1) * block]
            data += bytes(rev(b) for b in part) + bytes(block - len(part))
    fmt = b'fmt ' + struct.pack('<QIIIIIIQII', 52, 1, fmt_id, 2, len(channels), rate, bits, per * 8, block, 0)
    chunk = b'data' + struct.pack('<Q', 12 + len(data)) + data
    total = 28 + len(fmt) + len(chunk) + len(tag)
    meta = 28 + len(fmt) + len(chunk) if tag else 0
    return b'DSD ' + struct.pack('<QQQ', 28, total, meta) + fmt + chunk + tag

def dff(channels, rate=2822400, cmpr=b'DSD ', extra=b''):
    c = lambda i, p: i + struct.pack('>Q', len(p)) + p + (b'\0' if len(p) % 2 else b'')
    name = b'\x0enot compressed'
    prop = b'SND ' + c(b'FS  ', struct.pack('>I', rate)) + \
        c(b'CHNL', struct.pack('>H', len(channels)) + b''.join([b'SLFT', b'SRGT', b'C   '][:len(channels)])) + \
        c(b'CMPR', cmpr + name)
    data = bytes(b for frame in zip(*channels) for b in frame)
    body = b'DSD ' + c(b'FVER', struct.pack('>I', 0x01050000)) + c(b'PROP', prop) + extra + c(b'DSD ', data)
    return b'FRM8' + struct.pack('>Q', len(body)) + body

def put(target, name, data):
    with open(os.path.join(corpus, target, name), 'wb') as f:
        f.write(data[4:])

def id3tag(version=3, pad=0):
    # An ID3v2 tag with a title, two artists, a track and a small picture; version 4
    # also has a frame that needs unsynchronisation.
    def frame(fid, body, flags=b'\0\0'):
        n = len(body)
        size = struct.pack('>I', n) if version == 3 else bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])
        return fid + size + flags + body
    frames = frame(b'TIT2', b'\x03Title\0') + frame(b'TPE1', b'\x01\xff\xfeA\0\0\0\xff\xfeB\0\0\0')
    frames += frame(b'TRCK', b'\x003/12') + frame(b'APIC', b'\x00image/png\0\x03\0\x89PNG\r\n\x1a\n' + bytes(16))
    if version == 4:
        frames += frame(b'TXXX', b'\x00k\0\xff\x00\xff\xe0', b'\0\x02')
    body = frames + bytes(pad)
    n = len(body)
    return b'ID3' + bytes([version, 0, 0]) + bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f]) + body
tone = [modulate(600), modulate(600, phase=1.0)]
id3 = b'ID3\x03\x00\x00\x00\x00\x00\x0b' + b'TIT2\x00\x00\x00\x01\x00\x00\x00'
put('dsf_reader', 'stereo-tone', dsf(tone))
put('dsf_reader', 'mono-dsd128', dsf([modulate(700, rate=5644800)], block=512, rate=5644800))
put('dsf_reader', 'with-id3', dsf(tone, tag=id3))
put('dsf_reader', 'with-id3-frames', dsf(tone, tag=id3tag(4)))
put('dsf_reader', 'id3-past-end', dsf(tone, tag=id3tag(3))[:-20])
put('dsf_reader', 'three-channels', dsf([tone[0][:300], tone[1][:300], bytes([0x69]) * 300], block=128))
put('dsf_reader', 'format-id-1', dsf(tone, fmt_id=1))
put('dsdiff_reader', 'stereo-tone', dff(tone))
put('dsdiff_reader', 'mono-dsd128', dff([modulate(700, rate=5644800)], rate=5644800))
put('dsdiff_reader', 'comment', dff(tone, extra=b'COMT' + struct.pack('>Q', 9) + b'\0\x01abcdefg' + b'\0'))
put('dsdiff_reader', 'dst', dff(tone, cmpr=b'DST '))
EOF

# --- the codec self test: manifests of test vectors, module error streams -------------
fresh_corpus selftest_manifest
printf '\000numSamples: 441000\nlenMS: 10000\nmd5: 0123456789ABCDEF0123456789abcdef\n' > "$corpus/selftest_manifest/manifest-lf"
printf '\000 numSamples : 12\r\nlenMS:5\r\nmd5:  x \r\nno colon\r\n' > "$corpus/selftest_manifest/manifest-crlf"
printf '\001Error cannot find '"'"'fmt '"'"' chunk.  [PullOutFMTnDATA]\r\nsecond\r\nunended' > "$corpus/selftest_manifest/error-lines"

# --- CAF: caf_reader -------------------------------------------------------------------
# ffmpeg's CAF files of each sample format it writes, and hand-made layouts: "info" tags,
# a packet table of a compressed file, a "data" chunk that runs to the end, an upper-case
# file type and a chunk cut off by the end of the file.
fresh_corpus caf_reader
for codec in pcm_s16le pcm_s16be pcm_s24be pcm_s32le pcm_f32le pcm_f64be pcm_alaw; do
  ff -c:a "$codec" -t 0.005 -metadata title=Tone -metadata artist=Sine "$corpus/caf_reader/ff-$codec.caf"
done
python3 - "$corpus/caf_reader" <<'EOF'
import os, struct, sys
out = sys.argv[1]
def chunk(t, payload, size=None):
    return t + struct.pack('>q', len(payload) if size is None else size) + payload
def desc(fmt=b'lpcm', flags=0, bpp=4, fpp=1, ch=2, bits=16, rate=8000.0):
    return chunk(b'desc', struct.pack('>d4s5I', rate, fmt, flags, bpp, fpp, ch, bits))
def info(pairs):
    return chunk(b'info', struct.pack('>I', len(pairs)) + b''.join(k + b'\0' + v + b'\0' for k, v in pairs))
audio = bytes(range(256)) * 2
def put(name, data):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
head = b'caff\x00\x01\x00\x00'
put('info-tags.caf', head + desc() + info([(b'artist', b'A'), (b'title-sort', b'T')]) + chunk(b'data', b'\0' * 4 + audio))
put('alac-pakt.caf', head + desc(b'alac', bpp=0, fpp=4096, bits=0) +
    chunk(b'pakt', struct.pack('>qqii', 3, 12000, 0, 288) + bytes([0x81, 0x10, 0x7f, 0x82, 0x80, 0x01])) +
    chunk(b'data', b'\0' * 4 + audio))
put('data-to-end.caf', head + desc(flags=2) + chunk(b'data', b'\0' * 4 + audio, size=-1))
put('upper-case.caf', b'CAFF\x00\x01\x00\x00' + desc(flags=1, bpp=8, bits=32) + chunk(b'data', b'\0' * 4 + audio))
put('cut-short.caf', (head + desc(bits=24, bpp=6) + info([(b'album', b'B')]) + chunk(b'data', b'\0' * 4 + audio))[:-100])
EOF

# --- Ogg Vorbis and Opus files: the ogg_vorbis, opus_decoder and ogg_comment_packet targets
# The first byte picks the mode of the module targets (see fuzz/ogg_vorbis.cpp and
# fuzz/opus_decoder.cpp), the rest is a short file from oggenc or opusenc, with comments
# and a picture, a chained file, and Ogg FLAC and Ogg Opus in ".ogg" for the hand-over.
for tool in oggenc vorbiscomment opusenc flac; do
  command -v "$tool" >/dev/null || { echo "make_corpus.sh needs $tool (apt-get install vorbis-tools opus-tools flac)" >&2; exit 1; }
done
fresh_corpus ogg_vorbis opus_decoder ogg_comment_packet
og=$work/ogg
mkdir -p "$og"
sox -R -n -r 8000 -c 2 -b 16 "$og/s.wav" synth 0.1 sine 440 sine 660
sox -R -n -r 8000 -c 6 -b 16 "$og/s6.wav" synth 0.05 sine 440
sox -R -n -r 11025 -c 1 -b 16 "$og/m.wav" synth 0.1 sine 300
convert -size 4x4 xc:red "$og/cover.png"
oggenc -Q -q0 --serial 1 "$og/s.wav" -o "$og/s.ogg"
oggenc -Q -q0 --serial 2 "$og/s6.wav" -o "$og/s6.ogg"
oggenc -Q -q0 --serial 3 "$og/m.wav" -o "$og/m.ogg"
cp "$og/s.ogg" "$og/tagged.ogg"
vorbiscomment -a -t ARTIST=A -t ARTIST=B -t TRACKNUMBER=3 -t TRACKTOTAL=12 -t rating=3.5 "$og/tagged.ogg"
cat "$og/s.ogg" "$og/m.ogg" >"$og/chained.ogg"
flac -s -f --no-padding --ogg "$og/s.wav" -o "$og/flac.ogg"
opusenc --quiet --serial 4 --bitrate 16 "$og/s.wav" "$og/s.opus"
opusenc --quiet --serial 5 --bitrate 16 "$og/m.wav" "$og/m.opus"
opusenc --quiet --serial 6 --bitrate 32 "$og/s6.wav" "$og/s6.opus"
opusenc --quiet --serial 7 --bitrate 16 --artist A --comment TRACKNUMBER=2 --picture "$og/cover.png" "$og/s.wav" "$og/tagged.opus"
cat "$og/s.opus" "$og/m.opus" >"$og/chained.opus"
for f in s s6 m tagged chained flac; do
  for mode in 00 01 06 08 30; do
    { printf "\\x$mode"; cat "$og/$f.ogg"; } >"$corpus/ogg_vorbis/$f-$mode"
  done
done
{ printf '\x00'; cat "$og/s.opus"; } >"$corpus/ogg_vorbis/opus-00"
for f in s s6 m tagged chained; do
  for mode in 00 01 02 04 08 10; do
    { printf "\\x$mode"; cat "$og/$f.opus"; } >"$corpus/opus_decoder/$f-$mode"
  done
done
# The comment packets themselves, cut out of the files' second packets.
python3 - "$og" "$corpus/ogg_comment_packet" <<'EOF2'
import os, sys
src, dst = sys.argv[1], sys.argv[2]
def packets(data):
    out, cur, at = [], b'', 0
    while at + 27 <= len(data) and data[at:at + 4] == b'OggS':
        n = data[at + 26]
        lace = data[at + 27:at + 27 + n]
        body = at + 27 + n
        for v in lace:
            cur += data[body:body + v]
            body += v
            if v < 255:
                out.append(cur)
                cur = b''
        at = body
    return out
for name in ('tagged.opus', 's.opus'):
    tags = packets(open(os.path.join(src, name), 'rb').read())[1]
    open(os.path.join(dst, name + '-00'), 'wb').write(b'\x00' + tags)
    open(os.path.join(dst, name + '-02'), 'wb').write(b'\x02' + tags)
for name in ('tagged.ogg', 's.ogg'):
    comment = packets(open(os.path.join(src, name), 'rb').read())[1]
    # Without the type byte and "vorbis": the layout the reader takes without a magic.
    open(os.path.join(dst, name + '-01'), 'wb').write(b'\x01' + comment[7:])
EOF2

# MP4 tags: the atom scanner takes whole files; the item list reader the user data of files
# tagged by mutagen (text, several values, freeform, number pairs, genre, cover); the tag
# writer whole files behind three bytes of its own (writer and padding choice, the write
# that "crashes", the size of the new user data).
mkdir -p "$corpus/mp4_atom_scanner" "$corpus/mp4_tag_reader" "$corpus/mp4_tag_write"
cp "$mp4s"/aac-faststart.m4a "$mp4s"/aac-moov-end.m4a "$mp4s"/chapters.m4a "$corpus/mp4_atom_scanner/"
cp "$mp4s/aac-faststart.m4a" "$mp4s/tagged.m4a"
/usr/bin/python3 - "$mp4s/tagged.m4a" <<'EOF'
import sys
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
f = MP4(sys.argv[1])
f['\xa9nam'] = ['Title']
f['\xa9ART'] = ['A', 'AC/DC']
f['trkn'] = [(3, 12)]
f['disk'] = [(1, 2)]
f['tmpo'] = [120]
f['cpil'] = True
f['\xa9gen'] = ['Rock']
f['----:com.apple.iTunes:iTunSMPB'] = [MP4FreeForm(b' 00000000 00000840 000001CA 00000000003F31F6')]
f['covr'] = [MP4Cover(b'\x89PNG\r\n\x1a\n' + bytes(24), imageformat=MP4Cover.FORMAT_PNG)]
f.save()
EOF
cp "$mp4s/tagged.m4a" "$corpus/mp4_atom_scanner/"
python3 - "$mp4s" "$corpus/mp4_tag_reader" "$corpus/mp4_tag_write" <<'EOF'
import os, struct, sys
src, reader, writer = sys.argv[1:4]
def boxes(b, at=0, end=None):
    end = len(b) if end is None else end
    while end - at >= 8:
        size, kind = struct.unpack('>I4s', b[at:at + 8])
        if size < 8 or at + size > end: break
        yield kind, at + 8, at + size
        at += size
for name in sorted(os.listdir(src)):
    data = open(os.path.join(src, name), 'rb').read()
    for kind, start, end in boxes(data):
        if kind == b'moov':
            for k, s, e in boxes(data, start, end):
                if k == b'udta':
                    open(os.path.join(reader, name + '.udta'), 'wb').write(data[s:e])
    if name.endswith('.m4a') and len(data) < 40000:
        for how, budget, udta in ((0, 0xFF, 4), (1, 0xFF, 40), (2, 3, 2), (3, 5, 0)):
            open(os.path.join(writer, '%s-%d' % (name, how)), 'wb').write(bytes([how, budget, udta]) + data)
EOF

# --- sync engine profile files ---------------------------------------------------------
fresh_corpus sync_syncs_bin sync_device_names sync_index_files
python3 - "$corpus" <<'EOF3'
import hashlib, os, struct, sys
corpus = sys.argv[1]
def put(target, name, body):
    with open(os.path.join(corpus, target, name), 'wb') as f:
        f.write(body)
def blob(items):
    out = struct.pack('<I', len(items))
    for name, value in items:
        n = (name + '\0').encode('utf-16-le'); v = (value + '\0').encode('utf-16-le')
        out += struct.pack('<I', 4 + len(n) + len(v)) + n + v
    return out
def record(items):
    b = blob(items)
    return struct.pack('<I', len(b)) + b
def h(text):
    d = hashlib.md5(text.encode('utf-32-le')).digest()
    a, b = struct.unpack('<QQ', d)
    return struct.unpack('<q', struct.pack('<Q', a ^ b))[0]
one = record([('uniqueid', '-4611686018427387904'), ('Type', '1'), ('LibPaths', '/music\r/more')])
two = record([('uniqueid', '17'), ('Type', '5'), ('ShownName', 'FTP')])
put('sync_syncs_bin', 'two', one + two)
put('sync_syncs_bin', 'cut', one + two[:-3])
put('sync_syncs_bin', 'small-then-sound', b'\x04\x00\x00\x00abcd' + two)
names = ['abc', 'Music/Mara/01 Tide.mp3', 'Bj\u00f6rk.flac']
text = b''; recs = b''
for n in names:
    u = n.encode('utf-8')
    recs += struct.pack('<qIII', h(n), len(text), len(u), 0); text += u
put('sync_device_names', 'three', struct.pack('>H', len(text)) + text + recs)
put('sync_device_names', 'tail', struct.pack('>H', len(text)) + text + recs + b'\x01\x02\x03')
paths = ['/music/a.flac', '/music/b.flac']
ptext = b''; files = []
for p in paths:
    u = p.encode('utf-8')
    meta = [0] * 40; meta[5] = h('Mara - Harbour')
    files.append((h(p), struct.pack('<qQqQII', h(p), 133000000000000000, h('/music'), 1000, len(ptext), len(u)) + struct.pack('<40q', *meta)))
    ptext += u
files.sort()
frec = b''.join(r for _, r in files)
mtext = 'Mara - Harbour'.encode('utf-8')
mrec = struct.pack('<qIII', h('Mara - Harbour'), 0, len(mtext), 2)
put('sync_index_files', 'two-files', struct.pack('>HHH', len(ptext), len(frec), len(mtext)) + ptext + frec + mtext + mrec)
EOF3

# --- tag_rules: ID Tag Processing settings texts over "name=value" tag lines ---------------
fresh_corpus tag_rules
python3 - "$corpus/tag_rules" <<'EOF4'
import os, sys
dst = sys.argv[1]
tags = 'title=Song (Feat. A) [Live]\nartist=B\\rC\nyear=2001-05-03\ntrack=3 /12\ngenre=Rock; Pop\ncomment=x{_EQ_}y\n'
def put(name, settings, lines=tags):
    open(os.path.join(dst, name), 'wb').write(settings.encode('utf-8') + b'\x00' + lines.encode('utf-8'))
put('words', '-charreplacement="ft.[nocase]{_RET_}feat.{_RET_}x" -case=3')
put('artists', '-mulartfromtitle -mularttotitle -nomultiart -fromcolonart')
put('numbers', '-removemonthdayfromyear -droptrackcount -dropdisccount -case=4')
put('maps', '-map0="artist=album artist" -map1={qtD}x{qtD}=y -delsingle0=comment -delsingle1="[Album Artwork]"')
put('keep', '-delall0 -delexcept0=title -delexcept1="[Album Artwork]" -case=2')
put('rules', '-rulemap="IF genre={_RET_}SET genre=Other{_RET_}IFCONTAINS title=song{_RET_}SET comment=[artist] - [title]"')
put('adds', '-add0="artist=A; B" -add1="album=A; B" -add2="comment=" -crcemb=CRC -md5emb=MD5 -maxart=500')
put('rule-only', 'IF title=[anyvalue]\r\nSET title=[title] ([year])\r\n\r\nif x=\r\nset x=y')
open(os.path.join(dst, 'exchange'), 'wb').write(b'-case=1\x00' + 'title=A\r\nname{_EQ_}x=B{_MUL_}C\rbare\n=skip\n'.encode('utf-16-le'))
EOF4

# --- tag_settings_model, tag_word_list: the ID Tag Processing page's texts, word lists -----
fresh_corpus tag_settings_model tag_word_list
python3 - "$corpus" <<'EOF5'
import os, sys
root = sys.argv[1]
def put(target, name, body):
    open(os.path.join(root, target, name), 'wb').write(body.encode('utf-8') if isinstance(body, str) else body)
arts = '-exportart="(none)" -importart="(none)" -maxart="(any)" -maxartkb="(any)"'
put('tag_settings_model', 'rows', '-add0="Genre=Rock; Pop" -add1="Note=say {qtD}hi{qtD}" -map0="TPE2=Album Artist" '
    '-delall0 -delsingle0="[Album Artwork]" -delexcept0="Title" ' + arts)
put('tag_settings_model', 'options', '-exportart -importart="[artist] - [album].jpg" -maxart=500 -maxartkb=256 '
    '-arttojpg -case=3 -nomultiart -fromcolonart -mularttotitle -mulartfromtitle -removemonthdayfromyear '
    '-droptrackcount -dropdisccount -preservefiletime')
put('tag_settings_model', 'texts', '-scripttags="tool {_QUTE_}a b{_QUTE_}" -charreplacement="feat.{_RET_}ft.{_RET_}&{_RET_}and" '
    '-rulemap="IF genre={_RET_}SET genre=Other"')
put('tag_settings_model', 'odd', '-charreplacement="a{_RET_}b{_RET_}c" -case=9 -add0 -add1="=x" -add3="skipped" '
    '-delsingle0 -delexcept1="gap" -ADD0="upper"')
put('tag_word_list', 'genres', 'Blues\r\nClassic Rock\r\nCountry\r\n')
put('tag_word_list', 'mixed', b'zydeco\r\n\r\nBlues\rM\xfasica\nPo\x00p')
EOF5

# --- HTTP server side and client bodies: rq_multipart (a boundary-length byte, the
# boundary, the body), rq_set_cookie (host, path, Set-Cookie value, request host and path
# cut by zero bytes), rq_http_request_reader (a request as a client sends it) and
# rq_icy_metadata (a two-byte interval less one, a read-size byte, the stream) ----------
python3 - "$corpus" <<'EOF4'
import os, shutil, sys
dst = sys.argv[1]
def multipart(boundary, parts, close=True):
    out = b''
    for headers, value in parts:
        out += b'--' + boundary + b'\r\n' + b''.join(h + b'\r\n' for h in headers) + b'\r\n' + value + b'\r\n'
    if close:
        out += b'--' + boundary + b'--\r\n'
    return bytes([len(boundary) - 1]) + boundary + out
def icy(interval, read, blocks):
    out = bytes([(interval - 1) >> 8, (interval - 1) & 255, read])
    for audio, text in blocks:
        out += audio
        padded = text + bytes((16 - len(text) % 16) % 16)
        out += bytes([len(padded) // 16]) + padded
    return out
seeds = {
    'rq_multipart': {
        'counted': multipart(b'b0a1', [([b'Content-Disposition: form-data; name="f"; filename="a.txt"',
                                         b'Content-Length: 2', b'Content-Type: text/plain'], b'hi')]),
        'delimited': multipart(b'XYZ', [([b'content-disposition: form-data; name=a'], b'one\r\ntwo'),
                                        ([b'Content-Disposition: form-data; name="b"'], b'')]),
        'unclosed': multipart(b'B', [([b'Content-Disposition: form-data; name=a'], b'v')], close=False),
        'attachment': multipart(b'B', [([b'Content-Disposition: attachment; name=a'], b'v')]),
    },
    'rq_set_cookie': {
        'plain': b'example.com\0/a/b\0id=1; Path=/; HttpOnly\0example.com\0/a/b/c',
        'domain': b'www.example.com\0/\0a=1; Domain=.example.com; Secure\0x.example.com\0/',
        'foreign': b'attacker.net\0/\0s=1; Domain=bank.example\0bank.example\0/',
        'empty': b'h\0/\0 ; ;\0h\0/',
    },
    'rq_http_request_reader': {
        'get': b'GET /a?b=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n',
        'post': b'POST /u HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello',
        'chunked': b'PUT /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\nT: v\r\n\r\n',
        'twice': b'GET / HTTP/1.0\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\nx',
    },
    'rq_icy_metadata': {
        'titles': icy(32, 3, [(b'a' * 32, b"StreamTitle='Artist - Song';StreamUrl='';"),
                              (b'b' * 32, b''), (b'c' * 32, b"StreamTitle='Other';StreamUrl='http://x';")]),
        'cp1252': icy(16, 0, [(b'd' * 16, b"StreamTitle='Caf\xe9 - \x80';")]),
        'cut': icy(8, 9, [(b'e' * 8, b"StreamTitle='x'")])[:-4],
    },
}
for target, files in seeds.items():
    shutil.rmtree(os.path.join(dst, target), ignore_errors=True)
    os.makedirs(os.path.join(dst, target))
    for name, body in files.items():
        open(os.path.join(dst, target, name), 'wb').write(body)
EOF4

# --- HTTP client: rq_http_reply (a settings byte, then a server's whole reply),
# rq_http_chunked (a read-size byte, then a chunked body), rq_http_challenge
# (credentials, a URI and challenge values cut by zero bytes) --------------------------
python3 - "$corpus" <<'EOF5'
import os, shutil, sys
dst = sys.argv[1]
seeds = {
    'rq_http_reply': {
        'counted': b'\x08HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhelloEXTRA',
        'chunked': b'\x06HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\nT: v\r\n\r\n',
        'closed': b'\x10HTTP/1.0 200 OK\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\nto the end',
        'head': b'\x01HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n',
        'no-content': b'\x02HTTP/1.1 204 No Content\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n\r\n',
        'bad-length': b'\x00HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nbody',
    },
    'rq_http_chunked': {
        'plain': b'\x03' + b'5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n',
        'extensions': b'\x00' + b'5;name=value\r\nhello\r\n6 ; q="a;b"\r\n world\r\n0;last\r\nX-T: 1\r\n\r\n',
        'no-gap': b'\x07' + b'5\r\nhelloX\r\n0\r\n\r\n',
        'cut': b'\x01' + b'A\r\nhello',
    },
    'rq_http_challenge': {
        'digest': b'Mufasa:Circle Of Life\x00/dir/index.html\x00Digest realm="testrealm@host.com", qop="auth", '
                  b'nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41"',
        'two': b'u:p\x00/\x00Negotiate\x00Digest realm="a, b c", nonce="n", algorithm=MD5-sess',
        'basic': b'user\x00/\x00Basic realm="x"\x00Digest realm="r", nonce="n", qop="auth,auth-int"',
    },
}
for target, files in seeds.items():
    shutil.rmtree(os.path.join(dst, target), ignore_errors=True)
    os.makedirs(os.path.join(dst, target))
    for name, body in files.items():
        open(os.path.join(dst, target, name), 'wb').write(body)
EOF5

# --- Raw AAC streams: the adts_scanner and aac_raw targets ------------------------------
# The first byte picks the mode of each target (see fuzz/adts_scanner.cpp and
# fuzz/aac_raw.cpp), the rest is a short ADTS stream from ffmpeg's AAC encoder, the same
# stream as ADIF, and one with a leading ID3v2 and trailing APEv2 and ID3v1 tags.
fresh_corpus adts_scanner aac_raw
aac=$work/aac
mkdir -p "$aac"
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.3" \
  -c:a aac -b:a 16k -f adts "$aac/mono.aac"
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=0.2" \
  -ac 2 -c:a aac -b:a 32k -f adts "$aac/stereo.aac"
python3 ../tests/fixtures/aac/adts_to_adif.py "$aac/mono.aac" "$aac/mono-adif.aac" 16000
{ printf 'ID3\x03\x00\x00\x00\x00\x00\x0aTIT2\x00\x00\x00\x02\x00\x00\x00T'; cat "$aac/mono.aac";
  printf 'APETAGEX\xd0\x07\x00\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00';
  printf 'TAG%0125d' 0; } >"$aac/tagged.aac"
for f in mono stereo tagged; do
  for mode in 00 06 0e; do { printf "\\x$mode"; cat "$aac/$f.aac"; } >"$corpus/adts_scanner/$f-$mode"; done
done
for mode in 01 07; do { printf "\\x$mode"; cat "$aac/mono-adif.aac"; } >"$corpus/adts_scanner/adif-$mode"; done
for f in mono stereo tagged mono-adif; do
  for mode in 00 01 02; do { printf "\\x$mode"; cat "$aac/$f.aac"; } >"$corpus/aac_raw/$f-$mode"; done
done

# --- M4A files: the m4a_module target ----------------------------------------------------
# The first byte picks the mode of the m4a_module target (see fuzz/m4a_module.cpp), the
# rest is a small MP4 file: ALAC from ffmpeg (16 and 24-bit, 5.1, movie box first or
# last, tagged with mutagen), AAC from ffmpeg, a file cut in its media data, and the
# smallest test files of other encoders.
fresh_corpus m4a_module
m4a=$work/m4a
mkdir -p "$m4a"
m4aff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
sox -R -n -r 8000 -c 2 -b 16 "$m4a/s16.wav" synth 0.6 sine 440 sine 660
sox -R -n -r 8000 -c 1 -b 24 "$m4a/s24.wav" synth 0.1 sine 440
sox -R -n -r 8000 -c 6 -b 16 "$m4a/s16-6ch.wav" synth 0.05 sine 440
m4aff -i "$m4a/s16.wav" -c:a alac "$m4a/alac16.m4a"
m4aff -i "$m4a/s16.wav" -c:a alac -movflags +faststart -metadata title=Tone "$m4a/alac16-fast.m4a"
m4aff -i "$m4a/s24.wav" -c:a alac "$m4a/alac24.m4a"
m4aff -i "$m4a/s16-6ch.wav" -c:a alac "$m4a/alac-6ch.m4a"
m4aff -i "$m4a/s16.wav" -c:a aac -b:a 32k "$m4a/aac.m4a"
# Seven channels of 7.0: the layout is a program configuration element in the configuration.
sox -R -n -r 8000 -c 7 -b 16 "$m4a/s16-7ch.wav" synth 0.05 sine 440
m4aff -i "$m4a/s16-7ch.wav" -af channelmap=channel_layout=7.0 -c:a aac "$m4a/aac-7ch.m4a"
cp "$m4a/alac16-fast.m4a" "$m4a/alac16-tagged.m4a"
/usr/bin/python3 -c "
import sys
from mutagen.mp4 import MP4, MP4FreeForm
f = MP4(sys.argv[1])
f['\xa9ART'] = ['Artist']
f['----:com.apple.iTunes:iTunSMPB'] = [MP4FreeForm(b' 00000000 00000840 000001CA 0000000000002000')]
f.save()" "$m4a/alac16-tagged.m4a"
head -c "$(( $(stat -c %s "$m4a/alac16-fast.m4a") * 2 / 3 ))" "$m4a/alac16-fast.m4a" >"$m4a/alac16-cut.m4a"
cp ../tests/fixtures/m4a/alac-mono-tail.m4a ../tests/fixtures/m4a/itunes811.m4a "$m4a/"
for f in alac16 alac16-fast alac24 alac-6ch aac aac-7ch alac16-tagged alac16-cut alac-mono-tail itunes811; do
  for mode in 00 01 0a 0e; do
    { printf "\\x$mode"; cat "$m4a/$f.m4a"; } >"$corpus/m4a_module/$f-$mode"
  done
done

# --- HTTP server: http_server_loop (what a client sends on one connection; the
# handler reads bodies under "/body", forms under "/form" and "/parts", streams under
# "/stream" and serves the file "ten.txt" otherwise) ----------------------------------------
python3 - "$corpus" <<'EOF7'
import os, shutil, sys
dst = sys.argv[1]
seeds = {
    'get': b'GET /ten.txt HTTP/1.1\r\nHost: x\r\n\r\nHEAD /ten.txt HTTP/1.1\r\n\r\n',
    'range': b'GET /ten.txt HTTP/1.1\r\nRange: bytes=2-5\r\n\r\nGET /ten.txt HTTP/1.1\r\nRange: bytes=12-\r\n\r\n',
    'old': b'GET /ten.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /stream HTTP/1.0\r\n\r\n',
    'body': b'POST /body HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloPOST /body HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n',
    'form': b'POST /form HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 11\r\n\r\na=1&b=%41+c',
    'parts': b'POST /parts HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: 51\r\n\r\n--B\r\nContent-Disposition: form-data; name="n"\r\n\r\nv\r\n--B--\r\n',
    'query': b'GET /query?a=1&b&=c&d=%zz HTTP/1.1\r\n\r\nGET /../x HTTP/1.1\r\n\r\nGET /%2e%2e/ten.txt HTTP/1.1\r\n\r\n',
    'errors': b'GET /denied HTTP/1.1\r\n\r\nGET /twice HTTP/1.1\r\n\r\nGET  / HTTP/1.1\r\n\r\n',
    'stream': b'GET /stream HTTP/1.1\r\n\r\nGET /stream HTTP/1.1\r\nConnection: close\r\n\r\n',
}
target = os.path.join(dst, 'http_server_loop')
shutil.rmtree(target, ignore_errors=True)
os.makedirs(target)
for name, body in seeds.items():
    open(os.path.join(target, name), 'wb').write(body)
EOF7
# --- pool_text: an error file or report, an extension, then a copy list or effect chain --
# (FuzzedDataProvider strings end at a backslash followed by another character).
fresh_corpus pool_text
printf 'First problem\r\n\r\nSecond problem\n\\ .mp3\\ .m4aLOSSLESS;.mp3;.oggLOSSY' >"$corpus/pool_text/errors-copy"
printf '\xef\xbb\xbfUnsupported file format.  [Open]\r\n\\ .MP4\\ -dspeffect1="ReplayGain=-albummode=1"' \
  >"$corpus/pool_text/report-album"
printf 'Error Cannot Create Wave Decoder (Unknown ACM ID: 0x0002)\n\\ .wav\\ -dspeffect1="Fade=" -dspeffect2="ReplayGain={qt}-albummode=0{qt}"' \
  >"$corpus/pool_text/acm-chain"
# --- sync_log_text: log files read back for showing ---------------------------------------
fresh_corpus sync_log_text
printf '\xff\xfeS\0y\0n\0c\0 \0s\0t\0a\0r\0t\0e\0d\0\r\0\n\0=\0\xd8\0\xdc\r\0\n\0' >"$corpus/sync_log_text/utf16le"
printf '\xfe\xff\0O\0K\0\r\0\n\xd8\x3d' >"$corpus/sync_log_text/utf16be-cut"
printf 'Copied 12 files\r\nCaf\xc3\xa9 \xe2\x80\x94 \xff\xc0\xaf\rend' >"$corpus/sync_log_text/utf8-stray"
printf 'N\0o\0 \0m\0a\0r\0k\0' >"$corpus/sync_log_text/utf16-nomark"
# --- Mount tables: the volume source's reader ------------------------------------------
fresh_corpus mountinfo
printf '%s\n' '22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro' \
  '23 22 0:22 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw' \
  '40 22 8:17 / /media/kim/MY\040STICK rw,nosuid,nodev,relatime shared:300 - vfat /dev/sdb1 rw,fmask=0022' \
  '41 22 0:55 / /mnt/nas rw,relatime shared:301 - nfs4 server:/music rw,vers=4.2' \
  '42 22 0:60 / /home/kim/remote rw,nosuid - fuse.sshfs kim@host: rw,user_id=1000' \
  '43 40 179:1 / /media/kim/MY\040STICK ro - exfat /dev/mmcblk0p1 ro' \
  '44 22 0:70 /sub /srv/bind\011tab rw - btrfs /dev/sdc1 rw,subvol=/sub' >"$corpus/mountinfo/desktop"
printf '%s\n' '30 22 0:40 / /run/media/kim/CARD rw - tmpfs tmpfs rw' '31 22 0:41 / /x rw -' \
  'garbage line' '32 22 a:b / /y rw - ext4 /dev/sdd rw' >"$corpus/mountinfo/odd"

# --- Device markers: the settings blob at the root of a removable volume ----------------
fresh_corpus marker_file
python3 - "$corpus/marker_file" <<'EOF'
import struct, sys, os
dst = sys.argv[1]
def blob(items):
    out = struct.pack('<I', len(items))
    for name, value, data in items:
        rec = name.encode('utf-16-le') + b'\0\0' + value.encode('utf-16-le') + b'\0\0' + data
        out += struct.pack('<I', len(rec) + 4) + rec
    return out
sync = [('uniqueid', '-4711000000000000042', b''), ('Type', '1', b''), ('Name', 'Car stick', b''),
        ('FTP_Password', 'hunter2', b''), ('LibPaths', '/home/kim/Music', b''),
        ('Remote_AccessIDHigh', '99', b''), ('AlbumHashChoosen', '', bytes(range(16))),
        ('Removeable_Drive', '/media/kim/STICK', b'')]
seeds = {'sync': blob(sync), 'id-only': blob([('uniqueid', '12', b'')]), 'no-id': blob([('Type', '1', b'')]),
         'cut': blob(sync)[:-5], 'empty': b''}
for name, body in seeds.items():
    with open(os.path.join(dst, name), 'wb') as f:
        f.write(body)
EOF

# --- File lists: the records of "FileList-<id>.fl" --------------------------------------
fresh_corpus file_list
python3 - "$corpus/file_list" <<'PY'
import struct, sys
out = sys.argv[1]
def rec(source, name, size, modified, folder):
    return struct.pack('<qqqqiq', source, name, size, modified, folder, 0)
seeds = {
    # one folder, sorted and unsorted sources, an update and a removal
    'runs': rec(5, 50, 1000, 7, 0) + rec(-3, 30, 20, 7, 0) + rec(5, 51, 1200, 8, 0) + rec(-3, 30, 0, 0, 0),
    # every smart-selection folder, a removal of something never stored
    'folders': b''.join(rec(i, 100 + i, 10 * i + 1, 1, i) for i in range(6)) + rec(99, 1, 0, 0, 4),
    # an index outside 0..1000 ends the reading; the tail is cut short
    'bad_index': rec(1, 1, 1, 1, 1000) + rec(2, 2, 2, 2, 1001) + rec(3, 3, 3, 3, 0) + b'\x01\x02\x03',
    # many updates of one source, each counted as superseded
    'superseded': b''.join(rec(8, 80 + (i % 3), 100 + i, 1 + i, 2) for i in range(40)),
}
for name, data in seeds.items():
    with open(f'{out}/{name}', 'wb') as f:
        f.write(data)
PY
# --- FTP: a server's replies and passive answers ----------------------------------------
fresh_corpus ftp_reply ftp_pasv
python3 - "$corpus" <<'EOF'
import os, sys
corpus = sys.argv[1]
def put(target, name, body):
    with open(os.path.join(corpus, target, name), 'wb') as f:
        f.write(body)
login = (b'220-Welcome\r\n to the server\r\n220 Ready\r\n', b'331 Password required\r\n', b'230 Logged in\r\n',
         b'211-Features:\r\n MLST type*;size*;modify*;\r\n UTF8\r\n PBSZ\r\n PROT\r\n SIZE\r\n211 End\r\n',
         b'200 UTF8 on\r\n', b'200 Type set to I\r\n')
# ftp_reply: a mode byte (0 replies, 1 list replies, 2 login; +4 Windows-1252), then the server's bytes.
put('ftp_reply', 'replies', b'\x00' + b''.join(login) + b'421\r\n550 Directory exists..\r\n530 Login incorrect.\r\n')
put('ftp_reply', 'multi-line', b'\x00' + b'230-a\r\n230-b\r\nnot a code\r\n230 c\r\n150 go\n226 done\r\n')
put('ftp_reply', 'feat', b'\x01' + login[3] + b'211-x\r\n\r\n211-MLSD\r\n211 end\r\n211-x\r\n211+y\r\n')
put('ftp_reply', 'login', b'\x02' + b''.join(login))
put('ftp_reply', 'login-legacy', b'\x03' + login[0] + b'230 ok\r\n211-x\r\n SIZE\r\n211 end\r\n500 TYPE?\r\n')
put('ftp_reply', 'cp1252', b'\x04' + b'257 "/caf\xe9 \x80\x81"\r\n')
# ftp_pasv: a byte (bit 0 EPSV, bit 1 another data host allowed), then the answer's text.
put('ftp_pasv', 'pasv', b'\x00' + b'Entering Passive Mode (10,0,0,5,195,80).')
put('ftp_pasv', 'pasv-allowed', b'\x02' + b'Entering Passive Mode (8,8,8,8,4,1)')
put('ftp_pasv', 'pasv-bad', b'\x00' + b'(256,0,0,1,0,0)')
put('ftp_pasv', 'epsv', b'\x01' + b'Entering Extended Passive Mode (|||6446|)')
put('ftp_pasv', 'epsv-bad', b'\x01' + b'(!!!65536!)')
EOF

# --- FTP listings: facts lines, long listing lines, quoted paths and remote names -------
fresh_corpus ftp_mlsd ftp_list ftp_path
python3 - "$corpus" <<'EOF'
import os, sys
corpus = sys.argv[1]
def put(target, name, body):
    with open(os.path.join(corpus, target, name), 'wb') as f:
        f.write(body)
put('ftp_mlsd', 'listing', b'type=cdir;modify=20240101000000; /music\r\ntype=pdir; /\r\n'
    b'type=file;size=12;modify=20240131235959.123; song one.mp3\r\nType=dir;Size=4096;MODIFY=20200101000000; Album\r\n'
    b'type=OS.unix=slink:/x;perm=r;unix.mode=0644; link\r\n only a name\r\n')
put('ftp_mlsd', 'damaged', b'garbage\r\ntype=file;size=12x; a\r\nsize=99999999999999999999; b\r\n'
    b'type=file;size=1;modify=2024; c\r\ntype=file;\r\ntype=file;size=5; no end')
put('ftp_list', 'unix', b'total 12\r\ndrwxr-xr-x   2 user  group  4096 Mar  5 12:30 two words\r\n'
    b'-rw-r--r--   1 user  group  5242880 Jan 15  2019 song.flac\r\nlrwxrwxrwx 1 u g 1 Mar 5 12:30 a -> b\r\n'
    b'lrwxrwxrwx 1 u g 1 Mar 5 12:30 x->y\r\n-rw-r--r-- 1 u g 10 12 24 1999 tree.txt\r\n')
put('ftp_list', 'no-group', b'-rw-r--r--   1 ftp     1234 Dec 31  2023 x.mp3\r\ndrwxr-xr-x 3 owner 0 jul 4 07:05 Folder\r\n')
put('ftp_list', 'dos', b'01-31-24  11:59PM       <DIR>          Folder Name\r\n12-01-98  12:05AM              1234 a.mp3\r\n'
    b'07-04-2021  09:30  77 b c.flac\r\n')
put('ftp_list', 'damaged', b'crw-r--r-- 1 u g 10 Jan 1 2019 device\r\n-rw-r--r-- 1 u g 12 Jan 40 2019 x\r\n'
    b'-rw-r--r-- 1 u g 12 Jan 1 25:00 x\r\n-rw-r--r-- 1 u g 10 Jan 1 10000 future\r\n01-31-24  13:59PM  <DIR> x\r\n')
put('ftp_path', 'created', b'\x00"/music/A" created')
put('ftp_path', 'doubled', b'\x00"/a""b" created')
put('ftp_path', 'unterminated', b'\x00"/music')
put('ftp_path', 'null', b'\x00"(null)"')
put('ftp_path', 'name', b'\x01AC/DC')
put('ftp_path', 'path', b'\x01/music/../etc//./x\\y')
put('ftp_path', 'line-break', b'\x01/music/a\r\nDELE /x')
EOF

# --- the sync run's selection settings --------------------------------------------------
fresh_corpus sync_run_filter
python3 - "$corpus" <<'EOF'
import os, sys
d = os.path.join(sys.argv[1], 'sync_run_filter')
# FuzzedDataProvider takes the numbers from the end: texts first, a few bytes behind.
seeds = {
    'library': b'/Music/A\r/Music/B\\.WAV\r.ogg\\1,7 Days\\ .cue;.jpg \\/Music/AB/Rock/x.flac\\' + bytes(range(64)),
    'filters': b'/L\\\\2,30\\;\\//L/a/b/c.mp3\\' + bytes([1, 2, 3, 250, 251, 252] * 20),
    'empty': b'',
}
for name, body in seeds.items():
    with open(os.path.join(d, name), 'wb') as f:
        f.write(body)
EOF

# A sync's settings blob behind five bytes (phase, and the ticks of the re-sync rule).
fresh_corpus sync_schedule
python3 - "$corpus/sync_schedule" <<'EOF'
import os, struct, sys
def blob(items):
    out = struct.pack('<I', len(items))
    for name, value in items:
        n = (name + '\0').encode('utf-16-le'); v = (value + '\0').encode('utf-16-le')
        out += struct.pack('<I', 4 + len(n) + len(v)) + n + v
    return out
seeds = {
    'night': [('SyncBetweenHours', '1'), ('OnlyBetweenHoursFrom', '2200'), ('OnlyBetweenHoursTo', '600'),
              ('ReSync', '24'), ('LastSyncIncomplete', '1')],
    'day': [('SyncBetweenHours', '1'), ('OnlyBetweenHoursFrom', '100'), ('OnlyBetweenHoursTo', '230'),
            ('DateLastSync', '133540960890000000'), ('LastSyncIncomplete', '0'), ('ShownName', 'Bj\u00f6rk \U0001F3B5')],
    'unpaired': [('Type', '4'), ('Remote_AccessIDHigh', '0'), ('ReSync', '1200'), ('WhenSync', '0')],
}
for i, (name, items) in enumerate(seeds.items()):
    with open(os.path.join(sys.argv[1], name), 'wb') as f:
        f.write(bytes([i * 3 + 2, 7, 1, 2, 3]) + blob(items))
EOF

# --- windows_names: paths for FAT-like destinations --------------------------------------
# The front holds the replacement table, the extension and the path, each ended by a
# backslash and a letter (FuzzedDataProvider's string end); the flags and the counter
# come from the end.
fresh_corpus windows_names
python3 - "$corpus/windows_names" <<'PYEOF'
import os, sys
dst = sys.argv[1]
paths = ['Mara Lind/Harbour/A:B?', 'MARA LIND/Harbour/a:b?', 'Live./Vol. 2 ./Encore. ',
         'CON/AUX/nul', 'com3.tar', 'He said "Hi" <3|*', '\u00c9mile \u00dcnal/Caf\u00e9/Na\u00efve \u2713 \U0001F3B5',
         'x' * 300, '/'.join(['Harbour Lights'] * 20), '. ./.../ .hidden']
for i, path in enumerate(paths):
    body = b'/-:;?*\\x' + b'flac\\x' + path.encode('utf-8').replace(b'\\', b'\\\\') + b'\\x\x03\x01\x00\x01'
    with open(os.path.join(dst, 'path-%d' % i), 'wb') as f:
        f.write(body)
PYEOF
# --- UPnP: SOAP envelopes (upnp_soap_envelope), SSDP datagrams behind an 8-byte sender
# record (upnp_ssdp_message), GENA header values one a line (upnp_gena_headers) and what
# a client sends a hosted device on one connection (upnp_device_requests) ----------------
python3 - "$corpus" <<'EOF8'
import os, shutil, sys
dst = sys.argv[1]
env = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><s:Envelope s:encodingStyle='
       '"http://schemas.xmlsoap.org/soap/encoding/" xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">'
       '<s:Body>%s</s:Body></s:Envelope>')
echo = env % '<u:Echo xmlns:u="urn:fuzz:service:Echo:1"><Text>a &amp; b</Text><N>1</N></u:Echo>'
fault = env % ('<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>'
               '<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>401</errorCode></UPnPError>'
               '</detail></s:Fault>')
def request(path, action, body):
    return ('POST %s HTTP/1.1\r\nHost: x\r\nSOAPACTION: "urn:fuzz:service:Echo:1#%s"\r\nContent-Type: '
            'text/xml; charset="utf-8"\r\nContent-Length: %d\r\n\r\n%s' % (path, action, len(body), body))
sender = bytes([192, 168, 1, 20, 0x9c, 0x40, 2, 0])
any_sender = bytes([10, 1, 2, 3, 0x9c, 0x40, 2, 1])
seeds = {
    'upnp_soap_envelope': {
        'echo': echo,
        'fault': fault,
        'prefixes': ('<?xml version="1.0"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/'
                     'envelope/"><SOAP-ENV:Body><m:Browse xmlns:m="urn:schemas-upnp-org:service:ContentDirectory:1">'
                     '<ObjectID>0</ObjectID><Filter>*</Filter><StartingIndex>0</StartingIndex></m:Browse>'
                     '</SOAP-ENV:Body></SOAP-ENV:Envelope>'),
    },
    'upnp_ssdp_message': {
        'all': sender + b'M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: "ssdp:discover"\r\nMX: 3\r\nST: ssdp:all\r\n\r\n',
        'pattern': any_sender + b'M-SEARCH * HTTP/1.1\r\nMX: 99999999999999999999\r\nST: urn:schemas-upnp-org:device:*\r\n\r\n',
        'notify': sender + b'NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n\r\n',
    },
    'upnp_gena_headers': {
        'subscribe': 'Second-300\n<http://192.168.1.20:5000/events><http://192.168.1.21/x>\nupnp:event\n',
        'renew': 'Second-infinite\n\n\nuuid:00000000-0000-0000-0000-000000000000',
        'foreign': 'Second-18446744073709551616\n<http://8.8.8.8/><http://user@192.168.1.20/><http://192.168.1.255:80/>\nupnp:propchange\n',
    },
    'upnp_device_requests': {
        'describe': 'GET /device.xml HTTP/1.1\r\nHost: x\r\n\r\nGET /service/0/service.xml HTTP/1.1\r\n\r\nGET /device.xml?q HTTP/1.1\r\n\r\n',
        'control': request('/service/0/control', 'Echo', echo) + request('/service/00/control', 'Need', echo.replace('Echo', 'Need')),
        'faults': request('/service/0/control', 'Fail', echo.replace('Echo', 'Fail')) + request('/service/0/control', 'Echo', '<x/>'),
        'events': ('SUBSCRIBE /service/0/event HTTP/1.1\r\nCALLBACK: <http://192.168.1.20:5000/>\r\nNT: upnp:event\r\n'
                   'TIMEOUT: Second-300\r\n\r\nSUBSCRIBE /service/0/event HTTP/1.1\r\nSID: uuid:x\r\nTIMEOUT: Second-1\r\n\r\n'
                   'UNSUBSCRIBE /service/0/event HTTP/1.1\r\nSID: uuid:x\r\n\r\n'),
    },
}
for target, files in seeds.items():
    folder = os.path.join(dst, target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, body in files.items():
        open(os.path.join(folder, name), 'wb').write(body if isinstance(body, bytes) else body.encode())
EOF8
# --- the relay of remote destinations: replies to requests and the device's replies ----
fresh_corpus relay_reply relay_queued_command
python3 - "$corpus" <<'EOF'
import os, struct, sys, zlib
corpus = sys.argv[1]
def put(target, name, body):
    with open(os.path.join(corpus, target, name), 'wb') as f:
        f.write(body)
def blob(items):
    out = struct.pack('<I', len(items))
    for name, value, data in items:
        n = name.encode() + b'\0'; v = value.encode() + b'\0'
        out += struct.pack('<I', 4 + len(n) + len(v) + len(data)) + n + v + data
    return out
def reply(headers, body=b'', crc=None):
    if crc is None and body:
        crc = '%08X' % zlib.crc32(body)
    lines = ['HTTP/1.0 200 OK'] + headers + ([f'Content-CRC: {crc}'] if crc is not None else [])
    return ('\r\n'.join(lines) + '\r\n\r\n').encode() + body
block = blob([('CmdID', '1043', b''), ('UnqiueFileID', '2', b''), ('BlockID', '0', b''),
              ('RetFileToNoDevicePath', 'Mara/Harbour/Tide.flac', b'')])
exists = blob([('CmdID', '7', b'')] + [(f'FI{i}', str(i * 3), b'') for i in range(5)] +
              [(f'FE{i}', str(i % 2), b'') for i in range(5)])
put('relay_reply', 'ping', reply(['Validation: 0', 'Paired: 1', 'CommandWaitingForDest: 3', 'CmdsInList: 3',
                                  'SourcePickupResponse: 1', 'DestOnlineNow: 1', 'SyncName: S8O8Y2hl']))
put('relay_reply', 'unpaired', reply(['Validation: 1']))
put('relay_reply', 'reply', reply(['Validation: 0'], block))
put('relay_reply', 'bad-crc', reply(['Validation: 0'], block, 'DEADBEEF'))
put('relay_reply', 'empty', reply(['Validation: 0'], b'', '00000000'))
put('relay_reply', 'no-validation', reply(['CmdsInList: -4', 'DestOnlineNow: x'], exists[:-3]))
put('relay_queued_command', 'block', block)
put('relay_queued_command', 'exists', exists)
put('relay_queued_command', 'free-space', blob([('CmdID', '9', b''), ('DestFreeSpace', '123456789012', b'')]))
put('relay_queued_command', 'error', blob([('CmdID', '9', b''), ('UnqiueFileID', '2', b''),
                                           ('Error', 'disk full\r\nx', b''), ('Block', '', bytes(range(20)))]))
put('relay_queued_command', 'cut', exists[:-7])
put('relay_queued_command', 'trailing', block + b'\x01\x02')
EOF

# --- Pairing of the phone app: what a client sends the pairing device on one connection
# (pairing_requests), the phone's bytes of the session handshake (pairing_handshake) and
# pass codes or the address texts they are made from (pairing_pass_code) ------------------
python3 - "$corpus" <<'EOF9'
import hashlib, os, shutil, sys
dst = sys.argv[1]
kind = 'urn:schemas-orbisync-org:service:OrbisyncPairing:1'
def call(action, args):
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>'
            '<u:%s xmlns:u="%s">%s</u:%s></s:Body></s:Envelope>' % (action, kind, ''.join(
                '<%s>%s</%s>' % (n, v, n) for n, v in args), action))
    return ('POST /service/0/control HTTP/1.1\r\nHost: x\r\nSOAPACTION: "%s#%s"\r\nContent-Length: %d\r\n\r\n%s'
            % (kind, action, len(body), body))
challenge = bytes(range(32))
seeds = {
    'pairing_requests': {
        'hello': call('HELLO', [('RemoteName', 'Phone'), ('ClientID', 'c1'), ('Secret', 's1')]),
        'session': call('BeginSession', [('ClientID', 'c1'), ('RequestedProtocol', '0')]) +
                   call('EndSession', [('ClientID', 'c1')]),
        'byebye': call('BYEBYE', [('ClientID', 'c1')]) + call('GetUSN', []) + call('GetComputerName', []),
        'describe': 'GET /device.xml HTTP/1.1\r\nHost: x\r\n\r\n',
    },
    'pairing_handshake': {
        'pass': bytes(32) + hashlib.sha256(challenge + b'client').digest(),
        'swapped': bytes(32) + hashlib.sha256(challenge + b'f' * 128).digest(),
        'short': bytes(40),
    },
    'pairing_pass_code': {
        'home': '5B 4E 85 B6 7C',
        'full': '50 92 5A 5B 85 B6 AA',
        'address': '192.168.1.20:57324',
        'other': '10.0.0.5:80',
    },
}
for target, files in seeds.items():
    folder = os.path.join(dst, target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, content in files.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(content if isinstance(content, bytes) else content.encode())
EOF9

# --- The dariva2000 app's replies on its command channel (dariva_reply) -------------------
python3 - "$corpus" <<'EOF10'
import os, shutil, sys
folder = os.path.join(sys.argv[1], 'dariva_reply')
shutil.rmtree(folder, ignore_errors=True)
os.makedirs(folder)
def reply(pairs):
    return b''.join(k.encode() + b'\0' + v.encode() + b'\0' for k, v in sorted(pairs)) + b'\0'
seeds = {
    'system': reply([('ob-proto-version', '2')]),
    'empty': b'\0',
    'listing': reply([('1-name', 'Harbour'), ('1-isFolder', '1'), ('2-name', 'Tide.m4a'), ('2-isFolder', '0'),
                      ('2-size', '4096'), ('2-lastModified', '1700000000'), ('2-created', '1'), ('2-accessed', '2'),
                      ('4-name', 'gap')]),
    'error': reply([('error', 'Object not found')]),
    'several': reply([('freeSpace', '18446744073709551615')]) + reply([('transferred', '12')]) + b'\0',
    'bad-number': reply([('ob-proto-version', '2.0'), ('freeSpace', '-1'), ('1-name', 'x'), ('1-size', '99999999999999999999')]),
    'cut': reply([('transferred', '12')])[:-3],
}
for name, content in seeds.items():
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(content)
EOF10

# dsp_user_files: a selector byte (even: a saved chain, odd: an equaliser file), then the
# file: a chain in UTF-16 little-endian, an 18-band and a 10-band equaliser file.
fresh_corpus dsp_user_files
python3 - "$corpus/dsp_user_files" <<'EOF11'
import os, struct, sys
folder = sys.argv[1]
chain = '-dspeffect1="Resample=-frequency={qt}44100{qt}" -dspeffect2="Fade=-inlengthms={qt}6000{qt} -outlengthms={qt}6000{qt}"'
seeds = {
    'chain': b'\x00' + chain.encode('utf-16-le'),
    'eq18': b'\x01' + struct.pack('<22i', 0, 0, *([30, 110, 75, 0, -25, 0, 20, 30, 30, 0, 0] + [0] * 7), 0, 0),
    'eq10': b'\x01' + struct.pack('<22i', 1, 0, *(list(range(10, 110, 10)) + [0] * 8), 0, 0),
}
for name, content in seeds.items():
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(content)
EOF11

# pcm_blocks: sample bytes, then (read from the end) the source and target layouts (index
# into 8/16/24/32-bit integer, 32/64-bit float), their channel counts less one, sharing,
# the dither option plus one and the first block's length (two bytes, high first).
fresh_corpus pcm_blocks
python3 - "$corpus/pcm_blocks" <<'EOF12'
import os, random, sys
folder = sys.argv[1]
random.seed(12)
# name: (from, to, from channels, to channels, share, dither + 1, first block length)
seeds = {
    '24bit-5.1-to-16bit-stereo': (2, 1, 6, 2, 1, 0, 1800),
    '16bit-stereo-to-24bit': (1, 2, 2, 2, 1, 0, 1000),
    'float-5.1-to-16bit-stereo': (4, 1, 6, 2, 0, 0, 1536),
    '8bit-2.1-to-32bit-7.1': (0, 3, 3, 8, 0, 0, 999),
    '24bit-stereo-dithered-to-16bit': (2, 1, 2, 2, 1, 2, 1203),
    'double-mono-to-24bit-stereo': (5, 2, 1, 2, 0, 0, 800),
}
for name, (a, b, ca, cb, share, dither, length) in seeds.items():
    body = bytes(random.getrandbits(8) for _ in range(2400))
    tail = bytes([length & 0xFF, length >> 8, dither, share, cb - 1, ca - 1, b, a])
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(body + tail)
EOF12

echo "Seeds made under $corpus:"
for t in $(ls "$corpus"); do
  printf '  %-14s %3d files, largest %5d bytes\n' "$t" "$(ls "$corpus/$t" | wc -l)" \
    "$(find "$corpus/$t" -type f -printf '%s\n' | sort -n | tail -1)"
done
