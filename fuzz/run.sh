#!/usr/bin/env bash
# Builds the fuzz targets with clang in BUILD_DIR and runs each with a fixed seed and run
# count from a small generated seed corpus. Usage: run.sh BUILD_DIR [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
runs=${2:-4000}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j 4 >/dev/null
seeds="$build/seeds"
if [ ! -f "$seeds/done" ] || [ ! -d "$seeds/skins" ] || [ ! -d "$seeds/formats" ] || [ ! -d "$seeds/visualizers" ]; then
  rm -rf "$seeds" && mkdir -p "$seeds/decoder" "$seeds/parsers" "$seeds/skins" "$seeds/formats" "$seeds/visualizers"
  ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
  t=$(mktemp -d)
  src="sine=frequency=440:sample_rate=22050:duration=0.1"
  ff -f lavfi -i "$src" -c:a libmp3lame "$t/a.mp3"
  ff -f lavfi -i "$src" -c:a aac -f adts "$t/a.aac"
  ff -f lavfi -i "$src" -c:a libvorbis "$t/a.ogg"
  ff -f lavfi -i "$src" -c:a flac "$t/a.flac"
  ff -f lavfi -i "$src" -c:a pcm_s16le "$t/a.wav"
  ff -f lavfi -i "$src" -c:a alac "$t/a.m4a"
  ff -f lavfi -i "$src" -c:a aac -f mpegts "$t/a.ts"
  i=0
  for f in "$t"/a.*; do
    for type in '\x00' '\x02'; do
      { printf "$type"; head -c 6000 "$f"; } > "$seeds/decoder/$i"
      i=$((i + 1))
    done
  done
  printf '\x00\x0fStreamTitle='"'"'A - B'"'"';\x00\x00' > "$seeds/parsers/icy"
  printf '\x01\x00ICY 200 OK\r\nicy-metaint: 8192\r\ncontent-type: audio/mpeg\r\n\r\n' > "$seeds/parsers/head"
  printf '\x02\x05[playlist]\nFile1=http://a/1\n#EXTM3U\nstream.mp3\n' > "$seeds/parsers/list"
  printf '\x03\x00#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS="mp4a.40.2"\nlow.m3u8\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:3\na.ts\n' > "$seeds/parsers/hls"
  { printf '\x04\x00'; head -c 3000 "$t/a.ts"; } > "$seeds/parsers/ts"
  printf '\x05\x00https://user:pw@[::1]:8000/a/../b?q=%%20#f' > "$seeds/parsers/url"
  printf '\x05\x00http://b\xc3\xbccher.example/x' > "$seeds/parsers/idn"
  # Skin archives: a stored and a deflated entry, an RLE8 bitmap and the two texts.
  python3 - "$seeds/skins" <<'PY'
import io, struct, sys, zipfile
def bmp(w, h, body, bpp=8, compression=1):
    pal = b"".join(bytes([i * 60, 255 - i * 60, i * 30, 0]) for i in range(4))
    head = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bpp, compression, len(body), 0, 0, 4, 0)
    off = 14 + len(head) + len(pal)
    return b"BM" + struct.pack("<IHHI", off + len(body), 0, 0, off) + head + pal + body
rle = bytes([3, 1, 0, 3, 2, 3, 1, 0, 0, 0, 2, 2, 0, 2, 1, 0, 1, 3, 0, 1])
raw = bmp(4, 2, bytes([0, 1, 2, 3, 3, 2, 1, 0]), 8, 0)
for i, entries in enumerate([
    [("Skin/MAIN.BMP", bmp(6, 3, rle), zipfile.ZIP_DEFLATED), ("pledit.txt", b"[Text]\r\nNormal=#00FF00\r\nFont=Arial\r\n", zipfile.ZIP_STORED)],
    [("main.bmp", raw, zipfile.ZIP_STORED), ("viscolor.txt", b"0,0,0\n24,24,41 // x\n", zipfile.ZIP_DEFLATED)],
]):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, method in entries:
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data, compress_type=method)
    open(f"{sys.argv[1]}/zip{i}", "wb").write(b"\x00" + buf.getvalue())
open(f"{sys.argv[1]}/bmp", "wb").write(b"\x01" + bmp(6, 3, rle))
open(f"{sys.argv[1]}/text", "wb").write(b"\x02Normal=#123456\n255, 128 ,0 // orange\n")
PY
  # Formats: small pictures in each format, tagged audio, playlists, an EQF file, records.
  pic="testsrc=size=24x16:rate=1"
  ff -f lavfi -i "$pic" -frames:v 1 "$t/p.png"
  ff -f lavfi -i "$pic" -frames:v 1 "$t/p.jpg"
  ff -f lavfi -i "$pic" -frames:v 1 "$t/p.gif"
  ff -f lavfi -i "$pic" -frames:v 1 "$t/p.bmp"
  ff -f lavfi -i "$pic" -frames:v 1 -c:v libwebp "$t/p.webp" 2>/dev/null || true
  for f in "$t"/p.*; do { printf '\x00\x20'; cat "$f"; } > "$seeds/formats/pic-${f##*.}"; done
  tag=(-metadata title=Title -metadata artist=Artist -metadata album=Album -metadata date=2001)
  ff -f lavfi -i "$src" -c:a libmp3lame "${tag[@]}" "$t/t.mp3"
  ff -f lavfi -i "$src" -c:a flac "${tag[@]}" "$t/t.flac"
  ff -f lavfi -i "$src" -c:a libvorbis "${tag[@]}" "$t/t.ogg"
  ff -f lavfi -i "$src" -c:a alac "${tag[@]}" "$t/t.m4a"
  ext=0
  for f in mp3 flac ogg m4a; do
    case $f in mp3) ext='\x00' ;; flac) ext='\x01' ;; ogg) ext='\x02' ;; m4a) ext='\x04' ;; esac
    { printf "\x01$ext"; head -c 12000 "$t/t.$f"; } > "$seeds/formats/tags-$f"
  done
  printf '\x02\x00#EXTM3U\n#EXTINF:61,Band - Song\n../a.mp3\nhttp://radio.example/live\nfile:///music/b%%20c.flac\n' > "$seeds/formats/m3u"
  printf '\x02\x00[playlist]\nNumberOfEntries=2\nFile1=a.mp3\nTitle1=One\nLength1=12\nFile2=http://r.example/\n' > "$seeds/formats/pls"
  python3 - "$seeds/formats/eqf" <<'PY'
import sys
name = b"Rock".ljust(257, b"\0")
open(sys.argv[1], "wb").write(b"\x03\x00Winamp EQ library file v1.1\x1a!--" + name + bytes(range(20, 31)))
PY
  printf '\x04\x00{"stationuuid":"u1","name":"Jazz","url":"http://r.example/j","tags":"jazz,live","bitrate":128,"hls":0,"votes":3}' > "$seeds/formats/station"
  printf '\x04\x01[{"name":"A","url":"http://a/"},{"name":"B","codec":"AAC","clickcount":9}]' > "$seeds/formats/stations"
  printf '\x05\x00{"a":[1,{"b":[true,null,"x\\"y"]}],"c":-1.5e3}' > "$seeds/formats/json"
  # Visualizer packages: one that installs (under its id's folder) and one that does not.
  python3 - "$seeds/visualizers" <<'PY'
import io, sys, zipfile
manifest = b'{"id":"fz","name":"Fz","version":"1","entry":"web/index.html"}'
for i, entries in enumerate([
    [("fz/manifest.json", manifest, zipfile.ZIP_DEFLATED), ("fz/web/index.html", b"<p>fz</p>", zipfile.ZIP_STORED),
     ("fz\\Assets\\a.PNG", b"png", zipfile.ZIP_DEFLATED)],
    [("manifest.json", b'["fz","Fz","2"]', zipfile.ZIP_STORED), ("../x.js", b"x", zipfile.ZIP_STORED),
     ("index.html", b"i", zipfile.ZIP_DEFLATED)],
]):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, method in entries:
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data, compress_type=method)
    open(f"{sys.argv[1]}/zip{i}", "wb").write(buf.getvalue())
PY
  rm -rf "$t"
  touch "$seeds/done"
fi
for target in decoder parsers skins formats visualizers; do
  work=$(mktemp -d)
  cp "$seeds/$target"/* "$work/"
  n=$runs
  [ "$target" = parsers ] && n=$((runs * 5))
  # The install target unpacks below TMPDIR: a folder of this run's, removed after it.
  scratch=$(mktemp -d)
  TMPDIR="$scratch" "$build/${target}_fuzz" -seed=1 -runs="$n" -max_len=16384 -timeout=30 -rss_limit_mb=4096 \
    -print_final_stats=1 "$work" 2>&1 | tail -3
  rm -rf "$work" "$scratch"
done
