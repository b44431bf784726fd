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
files = {
    'hand-junk-pad.wav': riff(fmt + chunk(b'JUNK', bytes(64)) + chunk(b'PAD ', bytes(30)) + data),
    'hand-odd-tail.wav': riff(fmt + data + chunk(b'abcd', b'xyz', pad=False)),
    'hand-fact-id3.wav': riff(fmt + chunk(b'fact', struct.pack('<I', 160)) + data + chunk(b'id3 ', b'ID3\x03\0\0\0\0\0\0')),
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

for t in wav_reader wav_stream wav_tag_edit; do
  rm -rf "${corpus:?}/$t"
  mkdir -p "$corpus/$t"
done
for f in "$wavs"/*.wav; do
  name=$(basename "$f" .wav)
  size=$(stat -c %s "$f")
  [ "$size" -le 6000 ] || { echo "seed $name is $size bytes, too large" >&2; exit 1; }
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

# --- RIFF tag chunk payloads ----------------------------------------------------------
rm -rf "${corpus:?}/riff_tags"
mkdir -p "$corpus/riff_tags"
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
rm -rf "${corpus:?}/ntag_blob"
mkdir -p "$corpus/ntag_blob"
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

# --- CD tables of contents --------------------------------------------------------------
rm -rf "${corpus:?}/cdtoc"
mkdir -p "$corpus/cdtoc"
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
for t in command_line json http_response text_decoders; do
  rm -rf "${corpus:?}/$t"
  mkdir -p "$corpus/$t"
done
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

tone = [modulate(600), modulate(600, phase=1.0)]
id3 = b'ID3\x03\x00\x00\x00\x00\x00\x0b' + b'TIT2\x00\x00\x00\x01\x00\x00\x00'
put('dsf_reader', 'stereo-tone', dsf(tone))
put('dsf_reader', 'mono-dsd128', dsf([modulate(700, rate=5644800)], block=512, rate=5644800))
put('dsf_reader', 'with-id3', dsf(tone, tag=id3))
put('dsf_reader', 'three-channels', dsf([tone[0][:300], tone[1][:300], bytes([0x69]) * 300], block=128))
put('dsf_reader', 'format-id-1', dsf(tone, fmt_id=1))
put('dsdiff_reader', 'stereo-tone', dff(tone))
put('dsdiff_reader', 'mono-dsd128', dff([modulate(700, rate=5644800)], rate=5644800))
put('dsdiff_reader', 'comment', dff(tone, extra=b'COMT' + struct.pack('>Q', 9) + b'\0\x01abcdefg' + b'\0'))
put('dsdiff_reader', 'dst', dff(tone, cmpr=b'DST '))
EOF

# --- the codec self test: manifests of test vectors, module error streams -------------
rm -rf "${corpus:?}/selftest_manifest"
mkdir -p "$corpus/selftest_manifest"
printf '\000numSamples: 441000\nlenMS: 10000\nmd5: 0123456789ABCDEF0123456789abcdef\n' > "$corpus/selftest_manifest/manifest-lf"
printf '\000 numSamples : 12\r\nlenMS:5\r\nmd5:  x \r\nno colon\r\n' > "$corpus/selftest_manifest/manifest-crlf"
printf '\001Error cannot find '"'"'fmt '"'"' chunk.  [PullOutFMTnDATA]\r\nsecond\r\nunended' > "$corpus/selftest_manifest/error-lines"

# --- CAF: caf_reader -------------------------------------------------------------------
# ffmpeg's CAF files of each sample format it writes, and hand-made layouts: "info" tags,
# a packet table of a compressed file, a "data" chunk that runs to the end, an upper-case
# file type and a chunk cut off by the end of the file.
rm -rf "${corpus:?}/caf_reader"
mkdir -p "$corpus/caf_reader"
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

echo "Seeds made under $corpus:"
for t in wav_reader wav_stream wav_tag_edit riff_tags ntag_blob cdtoc command_line json http_response \
  text_decoders selftest_manifest dsf_reader dsdiff_reader; do
  printf '  %-14s %3d files, largest %5d bytes\n' "$t" "$(ls "$corpus/$t" | wc -l)" \
    "$(find "$corpus/$t" -type f -printf '%s\n' | sort -n | tail -1)"
done
