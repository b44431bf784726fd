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

# --- tags at the end of a file: APE and ID3v1 -------------------------------------------
# The first byte picks the mode of ape_tags (see fuzz/ape_tags.cpp), the rest is the file.
rm -rf "${corpus:?}/ape_tags"
mkdir -p "$corpus/ape_tags"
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
rm -rf "${corpus:?}/wavpack"
mkdir -p "$corpus/wavpack"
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

echo "Seeds made under $corpus:"
# --- ID3v2 tags: id3v2_parser takes a tag, id3v2_size an offset byte and a file ---------
# Tags written by mutagen (2.3 and 2.4, every text encoding, a picture, comments, user
# texts) and by hand (2.2, unsynchronisation, extended headers, a data-length indicator).
rm -rf "${corpus:?}/id3v2_parser" "${corpus:?}/id3v2_size"
mkdir -p "$corpus/id3v2_parser" "$corpus/id3v2_size"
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

for t in wav_reader wav_stream wav_tag_edit riff_tags ntag_blob ape_tags id3v2_parser id3v2_size wavpack cdtoc command_line json http_response \
  text_decoders; do
  printf '  %-14s %3d files, largest %5d bytes\n' "$t" "$(ls "$corpus/$t" | wc -l)" \
    "$(find "$corpus/$t" -type f -printf '%s\n' | sort -n | tail -1)"
done
