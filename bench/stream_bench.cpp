// Throughput of the station-stream parsers on the player's side: ICY block removal, MPEG-TS
// audio extraction, HLS playlist parsing and URL resolution.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "audio/decoder_reader.h"
#include "radio/hls.h"
#include "radio/icy.h"
#include "radio/ts.h"
#include "url/url.h"

namespace {

// An ICY stream with a title block every 16,000 bytes.
void IcyRemoval(benchmark::State& state) {
  std::string wire;
  std::string block = "\x02StreamTitle='Artist - Song';" + std::string(32 - 27, '\0');
  for (int i = 0; i < 256; ++i) wire += std::string(16000, static_cast<char>(i)) + block;
  std::vector<uint8_t> buf(65536);
  for (auto _ : state) {
    radio::icy::IcyReader icy(std::make_unique<audio::decoder::MemoryReader>(wire), 16000, [](const std::string&) {});
    size_t total = 0, n;
    while ((n = icy.read(buf.data(), buf.size())) > 0) total += n;
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(IcyRemoval);

// A 1 MB segment of audio packets on one PID with a PES start every 20 packets.
void TsAudio(benchmark::State& state) {
  std::string seg;
  for (int i = 0; i < 5600; ++i) {
    std::string p(188, '\xaa');
    p[0] = 0x47;
    bool start = i % 20 == 0;
    p[1] = static_cast<char>((start ? 0x40 : 0) | 0x01);
    p[2] = 0x01;
    p[3] = 0x10;
    if (start) p.replace(4, 9, std::string("\0\0\1\xc0\0\0\x80\x80\0", 9));
    seg += p;
  }
  for (auto _ : state) benchmark::DoNotOptimize(radio::ts::audio(seg));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * seg.size()));
}
BENCHMARK(TsAudio);

// A live playlist of 1,000 segments.
void HlsParse(benchmark::State& state) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:100\n";
  for (int i = 0; i < 1000; ++i) text += "#EXTINF:6.0,\nsegment-" + std::to_string(100 + i) + ".ts?token=abc\n";
  for (auto _ : state) benchmark::DoNotOptimize(radio::hls::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(HlsParse);

void UrlJoin(benchmark::State& state) {
  const url::Url base = url::Url::parse("https://cdn.example.com/hls/live/variant.m3u8?token=abc");
  for (auto _ : state) benchmark::DoNotOptimize(base.join("segment-12345.ts?x=1").href());
}
BENCHMARK(UrlJoin);

}  // namespace
