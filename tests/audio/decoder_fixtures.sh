#!/usr/bin/env bash
# Makes the short audio files the decoder tests read: tones of known frequency in every
# container and codec the decoders handle, a position ramp for exact seeking, a 5.1 file
# with one tone per channel, and a few awkward cases.
# Usage: decoder_fixtures.sh OUTDIR
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
tone() { echo "sine=frequency=$1:sample_rate=$2:duration=$3"; }

# Stereo 440 Hz, 1 s at 44.1 kHz, then coded every way.
ff -f lavfi -i "$(tone 440 44100 1)" -ac 2 -c:a pcm_s16le tone_s16.wav
ff -f lavfi -i "$(tone 1000 48000 1)" -ac 2 -c:a pcm_f32le tone_f32.wav
ff -i tone_s16.wav -c:a adpcm_ima_wav tone_adpcm.wav
sox tone_s16.wav tone.aiff
ff -i tone_s16.wav -c:a flac tone.flac
ff -i tone_s16.wav -c:a libmp3lame -b:a 128k tone.mp3
ff -i tone_s16.wav -c:a libvorbis -q:a 3 tone.ogg
ff -f lavfi -i "$(tone 440 48000 1)" -ac 2 -c:a libopus -b:a 64k tone.opus
ff -i tone_s16.wav -c:a aac -b:a 128k tone_aac.m4a
ff -i tone_s16.wav -c:a alac tone_alac.m4a
ff -i tone_s16.wav -c:a aac -b:a 96k -f mp4 tone.m4b
ff -i tone_s16.wav -c:a aac -b:a 128k -f adts tone.aac
ff -i tone_s16.wav -c:a flac tone.mkv
# Mono, made by sox.
sox -n -r 44100 -c 1 -b 16 mono.wav synth 1 sine 440
# 5.1 with one tone per channel in FFmpeg's order FL FR FC LFE BL BR.
ff -f lavfi -i "$(tone 300 48000 1)" -f lavfi -i "$(tone 500 48000 1)" \
   -f lavfi -i "$(tone 700 48000 1)" -f lavfi -i "$(tone 100 48000 1)" \
   -f lavfi -i "$(tone 900 48000 1)" -f lavfi -i "$(tone 1100 48000 1)" \
   -filter_complex "[0][1][2][3][4][5]join=inputs=6:channel_layout=5.1:map=0.0-FL|1.0-FR|2.0-FC|3.0-LFE|4.0-BL|5.0-BR[a]" -map "[a]" \
   -c:a pcm_s16le surround.wav
ff -i surround.wav -c:a aac -b:a 384k -f adts surround.aac
ff -i surround.wav -c:a aac -b:a 384k surround.m4a
# A position ramp: left = frame mod 32768, right = frame / 32768, both over 32768, exact in
# 16 bits, so every decoded frame tells where it came from. 5 s at 44.1 kHz.
ff -f lavfi -i "aevalsrc=mod(n\,32768)/32768|floor(n/32768)/32768:s=44100:d=5" \
   -c:a pcm_s16le ramp.wav
ff -i ramp.wav -c:a flac ramp.flac
# A longer tone for lossy seeking.
ff -f lavfi -i "$(tone 440 44100 5)" -ac 2 -c:a libmp3lame -b:a 128k long.mp3
ff -f lavfi -i "$(tone 440 44100 5)" -ac 2 -c:a libvorbis long.ogg
ff -f lavfi -i "$(tone 440 48000 5)" -ac 2 -c:a libopus long.opus
ff -f lavfi -i "$(tone 440 44100 5)" -ac 2 -c:a aac long.m4a
ff -f lavfi -i "$(tone 440 44100 5)" -ac 2 -c:a aac -b:a 128k -f adts long.aac
# Chained Ogg, as a radio server sends it when its source changes: stereo 44.1 kHz, then mono 22.05 kHz.
ff -f lavfi -i "$(tone 880 22050 1)" -c:a libvorbis mono22.ogg
cat tone.ogg mono22.ogg > chained.ogg
# Two MP3 files back to back, as a station switching sources sends them: 1 s of mono 880 Hz at
# 22.05 kHz, then 1 s of stereo 440 Hz at 44.1 kHz (no tags, so the frames simply follow).
ff -f lavfi -i "$(tone 880 22050 1)" -ac 1 -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 0 mono22.mp3
ff -f lavfi -i "$(tone 440 44100 1)" -ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 stereo44.mp3
cat mono22.mp3 stereo44.mp3 > mono_then_stereo.mp3
# A container without audio.
ff -f lavfi -i "color=c=black:s=16x16:d=1" -c:v ffv1 noaudio.mkv
# Upper-case extensions.
cp tone.flac TONE.FLAC
cp tone_aac.m4a TONE.M4A
cp tone_aac.m4a song.M4P
cp tone.mp3 'tone.m4p'
# HLS segments for the station lab: MPEG-TS with AAC, one tone per segment (300 + 100 n Hz).
for n in $(seq 0 11); do
  ff -f lavfi -i "$(tone $((300 + 100 * n)) 44100 1)" -ac 2 -c:a aac -b:a 96k -f mpegts "seg$n.ts"
done
# Not audio at all.
head -c 20000 /dev/urandom > noise.mp3
touch done
