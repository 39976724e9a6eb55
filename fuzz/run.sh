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
if [ ! -f "$seeds/done" ]; then
  rm -rf "$seeds" && mkdir -p "$seeds/decoder" "$seeds/parsers"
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
  rm -rf "$t"
  touch "$seeds/done"
fi
for target in decoder parsers; do
  work=$(mktemp -d)
  cp "$seeds/$target"/* "$work/"
  n=$runs
  [ "$target" = parsers ] && n=$((runs * 5))
  "$build/${target}_fuzz" -seed=1 -runs="$n" -max_len=16384 -timeout=30 -rss_limit_mb=4096 \
    -print_final_stats=1 "$work" 2>&1 | tail -3
  rm -rf "$work"
done
