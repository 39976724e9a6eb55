// Command-argument readers for the equalizer's records (`audio::eq::Preset`,
// `audio::eq::Settings`): their own JSON readers, with a mismatch reported as the
// argument error of the bridge.
#pragma once

#include "audio/eq.h"
#include "commands/args.h"

namespace commands {

template <>
struct FromJson<audio::eq::Preset> {
  static audio::eq::Preset read(const nlohmann::json& v) {
    audio::eq::Preset p;
    try {
      audio::eq::from_json(v, p);
    } catch (const audio::eq::Error& e) {
      throw ArgError(e.what());
    }
    return p;
  }
};

template <>
struct FromJson<audio::eq::Settings> {
  static audio::eq::Settings read(const nlohmann::json& v) {
    audio::eq::Settings s;
    try {
      audio::eq::from_json(v, s);
    } catch (const audio::eq::Error& e) {
      throw ArgError(e.what());
    }
    return s;
  }
};

}  // namespace commands
