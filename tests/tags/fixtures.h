// Fixture makers for the tag and cover tests: audio files through ffmpeg, tags and
// images through small writers of our own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tagfix {

// Makes `path` with ffmpeg from one second of a 440 Hz tone at 22,050 Hz: `inputs` are
// further ffmpeg arguments placed after the tone's input (more inputs, maps, metadata,
// codec options). Throws with ffmpeg's output when it fails.
void make_audio(const std::filesystem::path& path, const std::vector<std::string>& args);

// Makes an image with ffmpeg, `w` by `h`, in the format that the file's extension names
// (png, jpg, bmp, gif, webp): its test pattern, or one solid colour ("0xRRGGBB").
void make_image(const std::filesystem::path& path, int w, int h, const std::string& colour = "");

// ID3v2.4 tag bytes holding text frames (id, UTF-8 text) as given, then one front-cover
// picture frame (APIC, "image/png") for each of `pictures`, whatever its bytes.
std::string id3v2(const std::vector<std::pair<std::string, std::string>>& frames,
                  const std::vector<std::string>& pictures = {});

// ID3v1.1 tag bytes (128 bytes).
std::string id3v1(const std::string& title, const std::string& artist, const std::string& year,
                  int track);

}  // namespace tagfix
