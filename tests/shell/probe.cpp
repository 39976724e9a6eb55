// The program's start-up on the shell with test hooks:
//   PROBE_PAGES=<folder>  serve the page (and "vis://" files from <folder>/vis) from a folder
//                         instead of the embedded front end
//   PROBE_EVAL=<script>   evaluate in the main page once it has loaded; prints "EVAL <json>"
// Test commands print lines to standard output: probe_say ("SAY <text>"), probe_emit,
// probe_open (a second window), probe_frames (frames into a channel from a worker).
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/options.h"
#include "lib/assets.h"
#include "lib/command_table.h"

extern const korv_lib::EmbeddedFile VANTU_FRONTEND[];
extern const size_t VANTU_FRONTEND_COUNT;

namespace {

std::optional<korv_lib::Asset> from_folder(const std::string& folder, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  if (path.find("..") != std::string_view::npos) return std::nullopt;
  std::ifstream in(folder + std::string(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return korv_lib::Asset{korv_lib::content_type_for(path), s.str()};
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {

  static const korv_lib::EmbeddedAssets embedded(VANTU_FRONTEND, VANTU_FRONTEND_COUNT);
  const char* pages = getenv("PROBE_PAGES");
  const std::string folder = pages ? pages : "";
  auto assets = [folder](std::string_view path) -> std::optional<korv_lib::Asset> {
    if (folder.empty()) return embedded.get(path);
    return from_folder(folder, path);
  };
  shell::Options o = korv::options(assets, "");

  static commands::Table table = korv_lib::command_table();
  using namespace commands;
  table.main("probe_say", [](std::string text) { say("SAY " + text); }, arg<std::string>("text"));
  table.main("probe_emit", [](App& app, std::string event, nlohmann::json payload) { app.emit(event, payload); },
             app(), arg<std::string>("event"), arg<nlohmann::json>("payload"));
  table.main("probe_open", [](App& app, std::string label) {
    return shell::open_window(app, {label, "index.html#" + label, "Probe " + label, 320, 200, true, true});
  }, app(), arg<std::string>("label"));
  table.task("probe_frames", [](std::shared_ptr<Channel> ch, uint32_t count) {
    for (uint32_t i = 1; i <= count; ++i) ch->send(Bytes{{static_cast<uint8_t>(i), 0, 0}});
  }, channel("channel"), arg<uint32_t>("count"));
  table.task("probe_slow_echo", [](nlohmann::json v) { return v; }, arg<nlohmann::json>("value"));
  // probe_hold answers only once a line arrives on the FIFO named by PROBE_HOLD_FIFO (the
  // calling window may be gone by then).
  table.task("probe_hold", [] {
    say("HOLDING");
    const char* fifo = getenv("PROBE_HOLD_FIFO");
    std::ifstream in(fifo ? fifo : "/dev/null");
    std::string line;
    std::getline(in, line);
    say("HOLD ANSWERED");
    return 1;
  });
  o.commands = &table;

  if (!folder.empty()) {
    shell::Scheme vis{"vis", [folder](App&, const std::string& path) {
      shell::SchemeResponse r;
      if (auto a = from_folder(folder + "/vis", path)) {
        r.status = 200;
        r.headers = {{"Content-Type", a->content_type}};
        r.body = a->bytes;
      }
      return r;
    }, nullptr};
    bool replaced = false;
    for (auto& s : o.schemes)
      if (s.name == "vis") s = vis, replaced = true;
    if (!replaced) o.schemes.push_back(vis);
  }
  const char* eval = getenv("PROBE_EVAL");
  std::string script = eval ? eval : "";
  o.on_page_loaded = [script](App& app, std::string_view label) {
    say("LOADED " + std::string(label));
    if (!script.empty() && label == "main")
      shell::evaluate(app, label, script, [](std::string result) { say("EVAL " + result); });
  };
  auto exit_hook = o.on_exit_requested;
  o.on_exit_requested = [exit_hook](App& app) {
    say("EXIT REQUESTED");
    exit_hook(app);
  };
  shell::run(argc, argv, std::move(o));
}
