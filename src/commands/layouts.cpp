/*
 * Saves, deletes, chooses and applies window layouts, with the settings store as their only home:
 * operations read the list afresh, and saving and deleting write it back whole. The default is
 * kept apart from the list as a name, so both of those also bring it into step. At start,
 * open_default_layout lets first_run store an initial layout and default, then applies whichever
 * default it finds after a short wait.
 */
#include "commands/layouts.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "commands/app.h"
#include "commands/table.h"
#include "settings/settings.h"
#include "windows/place.h"
#include "windows/shade.h"
#include "windows/tuck.h"
#include "windows/windows.h"

namespace commands {

namespace {

constexpr const char* FIRST_LAYOUT = "Vantu Radio";
constexpr const char* FIRST_VISUALIZER = "quarlo";

// The store's set answers with an error text on failure and nothing on success, so a value in the
// optional is the failing case.
util::Result<void> store(settings::Settings& settings, const std::string& key, nlohmann::json value) {
  if (auto failed = settings.set(key, std::move(value))) return util::Err{*failed};
  return {};
}

// The list passes through its text form to become the plain nlohmann::json value that store takes.
util::Result<void> store_list(settings::Settings& settings, const std::vector<layouts::Stored>& list) {
  return store(settings, "layouts", nlohmann::json::parse(layouts::write_list(list).dump()));
}

util::Err no_layout(const std::string& name) { return util::Err{"There's no layout called " + name + "."}; }

bool holds(settings::Settings& settings, const char* key) { return !settings.get(key).is_null(); }

}  // namespace

void to_json(nlohmann::ordered_json& j, const LayoutsInfo& i) {
  // The default starts as null, so the key is present in the answer even when no default is set.
  j = nlohmann::ordered_json{{"names", i.names}, {"default", nullptr}};
  if (i.default_name) j["default"] = *i.default_name;
}

std::vector<layouts::Stored> saved_layouts(settings::Settings& settings) {
  return layouts::read_list(settings.get("layouts"));
}

// The name is not checked against the list, so it may match no layout; layout_apply then answers
// with the no_layout error.
std::optional<std::string> default_layout(settings::Settings& settings) {
  auto v = settings.get("defaultLayout");
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Returns the cleaned name, which may differ from the one passed in. The list is stored first, so
// when that fails the default is left untouched.
util::Result<std::string> layout_save(App& app, settings::Settings& settings, const std::string& name) {
  auto clean = layouts::clean_name(name);
  if (!clean) return util::Err{"Give the layout a name."};
  auto list = saved_layouts(settings);
  layouts::upsert(list, layouts::Layout{*clean, windows::placed(app)});
  if (auto r = store_list(settings, list); !r) return util::Err{r.error()};
  // If the default names this layout, its text is rewritten with the cleaned name, so that the
  // list and the default carry the same spelling.
  if (auto def = default_layout(settings); def && layouts::same_name(*def, *clean)) {
    if (auto r = store(settings, "defaultLayout", *clean); !r) return util::Err{r.error()};
  }
  return *clean;
}

util::Result<void> layout_delete(settings::Settings& settings, const std::string& name) {
  auto list = saved_layouts(settings);
  // Elements that did not read have no layout and are kept. A name that matches nothing is no
  // error: the list is written back with the same elements.
  std::erase_if(list, [&](const layouts::Stored& s) { return s.layout && layouts::same_name(s.layout->name, name); });
  if (auto r = store_list(settings, list); !r) return r;
  // Clearing the default along with its layout keeps the next launch from looking for one that is
  // gone.
  if (auto def = default_layout(settings); def && layouts::same_name(*def, name))
    return store(settings, "defaultLayout", nullptr);
  return {};
}

util::Result<void> layout_default(settings::Settings& settings, const std::optional<std::string>& name) {
  if (!name) return store(settings, "defaultLayout", nullptr);
  auto list = saved_layouts(settings);
  const layouts::Layout* found = layouts::find(list, *name);
  if (!found) return no_layout(*name);
  // The name stored is the one in the list, not the caller's spelling. A call without a name
  // clears the default instead.
  return store(settings, "defaultLayout", found->name);
}

LayoutsInfo layouts_info(settings::Settings& settings) {
  LayoutsInfo out;
  for (const auto& s : saved_layouts(settings))
    if (s.layout) out.names.push_back(s.layout->name);
  out.default_name = default_layout(settings);
  return out;
}

util::Result<void> layout_apply(App& app, settings::Settings& settings, const std::string& name) {
  auto list = saved_layouts(settings);
  const layouts::Layout* found = layouts::find(list, name);
  if (!found) return no_layout(name);
  const layouts::Layout layout = *found;
  windows::WindowSystem& ws = app.window_system();
  // Starts at 1, so the window with the first label is neither opened nor closed here. Labels are
  // handled in order: if opening the one at 3 fails, those at 1 and 2 have already been opened or
  // closed, but no window has been placed.
  for (size_t i = 1; i < windows::WINDOW_LABELS.size(); ++i) {
    const std::string_view label = windows::WINDOW_LABELS[i];
    bool wanted = false;
    for (const auto& p : layout.windows) wanted = wanted || p.label == label;
    if (wanted) {
      if (auto r = windows::open_labelled(app, label); !r) return r;
    } else if (auto w = ws.find(label)) {
      (void)ws.close(*w);
    }
  }
  // Placing comes last because the layout's windows have to be open before they can be given their
  // positions.
  windows::place(app, layout.windows);
  return {};
}

void first_run(App& app, settings::Settings& settings) {
  // The mark is set before the checks that follow, so a start that stops at one of them still
  // counts as the first. An existing layout list, default or look therefore stays as it is, and
  // later starts return here.
  if (holds(settings, "welcomed")) return;
  (void)settings.set("welcomed", true);
  if (holds(settings, "layouts") || holds(settings, "defaultLayout") || holds(settings, "look")) return;
  auto screen = windows::main_screen(app);
  if (!screen) return;
  std::vector<layouts::Stored> list;
  layouts::upsert(list, layouts::Layout{FIRST_LAYOUT, layouts::first_run(*screen)});
  (void)store_list(settings, list);
  (void)settings.set("defaultLayout", FIRST_LAYOUT);
  if (!holds(settings, "visualizer")) (void)settings.set("visualizer", FIRST_VISUALIZER);
}

void open_default_layout(App& app, int wait_ms) {
  auto settings = app.state<settings::Settings>();
  if (!settings) return;
  // Has to run before the default is read, so that a layout stored by the first run is applied in
  // this same start.
  first_run(app, *settings);
  auto name = default_layout(*settings);
  if (!name) return;
  // The wait runs on the blocking pool; the layout is then applied on a task worker, as
  // the command would be.
  std::shared_ptr<App> shared = app.shared_from_this();
  // The captured shared pointer keeps the App alive through the wait and the task after it.
  // shared_from_this requires the App to be owned by a shared_ptr already.
  app.runtime().spawn_blocking([shared, settings, name = *name, wait_ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    shared->runtime().spawn([shared, settings, name] {
      if (auto r = layout_apply(*shared, *settings, name); !r)
        std::fprintf(stderr, "default layout: %s\n", r.error().c_str());
    });
  });
}

// The descriptors after each function follow its parameters in order: layout_save receives the
// App, the settings and then the name. A changed signature needs the same change here.
void register_layout_commands(Table& t) {
  auto settings = state<settings::Settings>("settings");
  t.main("layout_save", layout_save, app(), settings, arg<std::string>("name"));
  t.main("layout_delete", layout_delete, settings, arg<std::string>("name"));
  t.main("layout_default", layout_default, settings, arg<std::optional<std::string>>("name"));
  t.main("layouts", layouts_info, settings);
  t.task("layout_apply", layout_apply, app(), settings, arg<std::string>("name"));
  // The label argument is accepted and ignored: the calling window is the one folded.
  t.main("window_shade", [](App& a, Window& w, double bar) { return windows::shade(a, w.label(), bar); }, app(),
         window(), arg<double>("bar"));
  t.main("window_shaded", windows::is_shaded, app(), arg<std::string>("label"));
  // "testBackMs" is accepted and has no effect.
  t.main("minimize_player", windows::minimize_player, app());
}

}  // namespace commands
