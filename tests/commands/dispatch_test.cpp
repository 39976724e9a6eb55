// The dispatcher and the strict argument reader, driven headless through a fake app.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "commands/shell.h"
#include "commands/table.h"
#include "support/fake_app.h"

using commands::Answer;
using nlohmann::json;

namespace {

// Keeps the ids in call order, so a test can see which calls reached the handler; a refused call
// leaves no entry.
struct Player {
  std::vector<uint64_t> played;
};
// Declared but not defined: a handler can still take a reference to it, and as no test hands one
// to the app, looking up this state has to fail.
struct NeverRegistered;

// A record whose field order is part of its JSON form.
struct Ordered {
  // The names run against alphabetical order, so an object that sorts its keys would put alpha
  // first and be noticed.
  int zulu = 1;
  int alpha = 2;
};
// ordered_json keeps insertion order, while plain nlohmann::json sorts its keys and would lose it.
void to_json(nlohmann::ordered_json& j, const Ordered& o) { j = {{"zulu", o.zulu}, {"alpha", o.alpha}}; }

// Each entry pairs a handler with one reader per parameter, in parameter order. Most handlers echo
// what they were given, so the answer shows exactly what the reader produced. The shell commands
// are registered into the same table, which lets the cases mix both kinds.
commands::Table test_table() {
  using namespace commands;
  Table t;
  register_shell_commands(t);
  // The first parameter is filled from what the app manages, the second from the JSON arguments. A
  // handler that returns nothing answers null.
  t.main("queue_play", [](Player& p, uint64_t id) { p.played.push_back(id); }, state<Player>("engine"),
         arg<uint64_t>("id"));
  t.main("skip", [](int32_t by) { return by; }, arg<int32_t>("by"));
  t.main("offset", [](uint32_t v) { return v; }, arg<uint32_t>("offset"));
  t.main("set_volume", [](float v) { return v; }, arg<float>("volume"));
  t.main("seek", [](double v) { return v; }, arg<double>("seconds"));
  // A missing key and an explicit null both give an empty optional, and an empty optional is
  // answered as null.
  t.main("minimize_player", [](std::optional<uint64_t> ms) { return ms; },
         arg<std::optional<uint64_t>>("testBackMs"));
  t.main("pair", [](std::string a, std::string b) { return a + b; }, arg<std::string>("a"), arg<std::string>("b"));
  // A json parameter accepts null as a real value, so only an absent key counts as missing.
  t.main("put", [](std::string key, json value) { return json{{"key", key}, {"value", value}}; },
         arg<std::string>("key"), arg<json>("value"));
  t.main("ids", [](std::vector<uint64_t> ids) { return ids.size(); }, arg<std::vector<uint64_t>>("ids"));
  t.main("on", [](bool on) { return on; }, arg<bool>("on"));
  t.main("needs_thing", [](NeverRegistered&, uint64_t) {}, state<NeverRegistered>("thing"), arg<uint64_t>("id"));
  t.main("pcm_latest", [] { return Bytes{{1, 2, 3}}; });
  t.main("ordered", [] { return std::vector<Ordered>{Ordered{}}; });
  // The text of an Err becomes the error answer as it stands, with no prefix naming the command.
  t.main("fails", []() -> util::Result<void> { return util::Err{"could not save settings: boom"}; });
  t.main("fails_value", []() -> util::Result<int> { return util::Err{"nope"}; });
  // An exception that leaves the handler is turned into an error answer holding its what() text.
  t.main("throws", []() -> int { throw std::runtime_error("broken"); });
  t.main("label", [](commands::Window& w) { return w.label(); }, window());
  t.main("subscribe", [](std::shared_ptr<Channel> ch) { ch->send(Bytes{{9}}); }, channel("channel"));
  return t;
}

// Builds the refusal for an absent key, for example "invalid args `id` for command `queue_play`:
// command queue_play missing required key id".
std::string missing(const char* key, const char* cmd) {
  return std::string("invalid args `") + key + "` for command `" + cmd + "`: command " + cmd +
         " missing required key " + key;
}

}  // namespace

// All cases share one app and one table, so the accepted queue_play calls pile up in the player
// and are checked together at the end.
TEST(Dispatch, AnswersAndRefusals) {
  auto app = testsupport::FakeApp::create();
  // The test keeps its own pointer to the state so that it can read what the handlers wrote.
  auto player = std::make_shared<Player>();
  app->manage(player);
  auto table = test_table();

  struct Case {
    const char* name;
    json args;
    bool ok;
    // A nullptr here is JSON null: the expected answer of a void command, or a filler that isn't
    // compared when the case expects a refusal.
    json value;        // the answer when ok
    std::string text;  // the error text (exact), when not ok
  };
  const std::string bad_id = "invalid args `id` for command `queue_play`: ";
  // Integer ranges are probed at and beyond their edges: -2147483648, the lowest int32_t, is
  // accepted, while 4294967296 is one more than a uint32_t holds and is refused. Text isn't
  // converted to a number, but an integer does pass as a float. 1e300 is refused as a 32-bit float
  // instead of turning infinite. Arguments are read left to right and the first failure is the
  // answer, so `pair` with no arguments names `a`.
  const std::vector<Case> cases = {
      {"Play", json::object(), false, nullptr, "Command Play not found"},
      {"queue_play", json::object(), false, nullptr, missing("id", "queue_play")},
      {"queue_play", {{"id", "7"}}, false, nullptr, bad_id + "invalid type: string \"7\", expected an unsigned 64-bit integer"},
      {"queue_play", {{"id", -1}}, false, nullptr, bad_id + "invalid value: integer `-1`, expected an unsigned 64-bit integer"},
      {"queue_play", {{"id", 2.5}}, false, nullptr, bad_id + "invalid type: floating point `2.5`, expected an unsigned 64-bit integer"},
      {"queue_play", {{"id", nullptr}}, false, nullptr, bad_id + "invalid type: null, expected an unsigned 64-bit integer"},
      {"queue_play", {{"id", 7}, {"extra", "ignored"}}, true, nullptr, ""},
      {"queue_play", {{"id", 18446744073709551615ull}}, true, nullptr, ""},
      {"skip", {{"by", 3000000000ll}}, false, nullptr,
       "invalid args `by` for command `skip`: invalid value: integer `3000000000`, expected a signed 32-bit integer"},
      {"skip", {{"by", -2147483648ll}}, true, -2147483648ll, ""},
      {"offset", {{"offset", 4294967296ll}}, false, nullptr,
       "invalid args `offset` for command `offset`: invalid value: integer `4294967296`, expected an unsigned 32-bit integer"},
      {"set_volume", {{"volume", 1}}, true, 1.0, ""},
      {"set_volume", {{"volume", 1e300}}, false, nullptr,
       "invalid args `volume` for command `set_volume`: invalid value: floating point `1e+300`, expected a 32-bit float"},
      {"seek", {{"seconds", "3"}}, false, nullptr,
       "invalid args `seconds` for command `seek`: invalid type: string \"3\", expected a 64-bit float"},
      {"minimize_player", json::object(), true, nullptr, ""},
      {"minimize_player", {{"testBackMs", nullptr}}, true, nullptr, ""},
      {"minimize_player", {{"testBackMs", 250}}, true, 250, ""},
      {"pair", json::object(), false, nullptr, missing("a", "pair")},
      {"pair", {{"b", "y"}}, false, nullptr, missing("a", "pair")},
      {"pair", {{"a", "x"}}, false, nullptr, missing("b", "pair")},
      {"pair", {{"a", 1}}, false, nullptr, "invalid args `a` for command `pair`: invalid type: integer `1`, expected a string"},
      {"put", {{"key", "k"}}, false, nullptr, missing("value", "put")},
      {"put", {{"key", "k"}, {"value", nullptr}}, true, {{"key", "k"}, {"value", nullptr}}, ""},
      {"ids", {{"ids", {1, 2, -3}}}, false, nullptr,
       "invalid args `ids` for command `ids`: invalid value: integer `-3`, expected an unsigned 64-bit integer"},
      {"ids", {{"ids", 1}}, false, nullptr, "invalid args `ids` for command `ids`: invalid type: integer `1`, expected a sequence"},
      {"on", {{"on", 1}}, false, nullptr, "invalid args `on` for command `on`: invalid type: integer `1`, expected a boolean"},
      // Context values come first: the unregistered state is the answer, not the missing id.
      {"needs_thing", json::object(), false, nullptr,
       "invalid args `thing` for command `needs_thing`: state not registered"},
      {"selftest", json::object(), false, nullptr, "invalid args `engine` for command `selftest`: state not registered"},
      {"report", {{"name", "x"}, {"data", nullptr}}, true, nullptr, ""},
      {"report", {{"name", "x"}}, false, nullptr, missing("data", "report")},
      {"fails", json::object(), false, nullptr, "could not save settings: boom"},
      {"fails_value", json::object(), false, nullptr, "nope"},
      {"throws", json::object(), false, nullptr, "broken"},
      {"label", json::object(), true, "main", ""},
      {"plugin:window|maximize", json::object(), false, nullptr, "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:window|close", json::object(), false, nullptr, "Command plugin:window|close not found"},
  };
  for (const auto& c : cases) {
    // Command names repeat across the cases, so the arguments are needed to tell which one failed.
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    Answer a = app->call(table, c.name, c.args);
    if (c.ok) {
      // An answer of the wrong kind ends the whole test here and later cases don't run; a wrong
      // value or text lets the loop go on.
      ASSERT_FALSE(a.is_error()) << a.error;
      EXPECT_EQ(a.value, c.value);
    } else {
      ASSERT_TRUE(a.is_error());
      EXPECT_EQ(a.error, c.text);
    }
  }
  // The five refused queue_play calls left nothing behind. The second id is 2^64 - 1, which would
  // not survive a detour through a signed or floating point type.
  EXPECT_EQ(player->played, (std::vector<uint64_t>{7, 18446744073709551615ull}));
}

// A bytes body has no keys, so a command that needs one is refused, while pending_link needs none
// and answers as usual.
TEST(Dispatch, BytesBodiesAndBinaryAnswers) {
  auto app = testsupport::FakeApp::create();
  auto table = test_table();
  Answer a = app->call_bytes(table, "pair", commands::Bytes{{1, 2}});
  EXPECT_EQ(a.error,
            "invalid args `a` for command `pair`: command pair expected a value for key a but the IPC call used a bytes payload");
  Answer none = app->call_bytes(table, "pending_link", commands::Bytes{{1}});
  EXPECT_FALSE(none.is_error());
  Answer bin = app->call(table, "pcm_latest");
  // A Bytes result stays binary instead of becoming a JSON array of numbers.
  ASSERT_EQ(bin.type, Answer::Type::Binary);
  EXPECT_EQ(bin.bytes.data, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(Dispatch, RecordsKeepTheirKeyOrderOnTheWire) {
  auto app = testsupport::FakeApp::create();
  auto table = test_table();
  Answer a = app->call(table, "ordered");
  ASSERT_FALSE(a.is_error());
  // Only the wire text can show the order: the parsed value is a plain json with sorted keys, so
  // the next comparison would hold for either order.
  EXPECT_EQ(a.wire, R"([{"zulu":1,"alpha":2}])");
  EXPECT_EQ(a.value, json::parse(a.wire));
}

// Reading the link also clears it, so the second call answers null.
TEST(Dispatch, PendingLinkIsTakenOnce) {
  auto app = testsupport::FakeApp::create();
  auto table = test_table();
  {
    // The lock ends with this block, before the command that takes the link is called; holding it
    // across that call could deadlock.
    std::lock_guard lock(commands::PENDING_LINK.mutex);
    commands::PENDING_LINK.link = "vantu-radio://open/s/abc?x=1";
  }
  EXPECT_EQ(app->call(table, "pending_link").value, "vantu-radio://open/s/abc?x=1");
  EXPECT_EQ(app->call(table, "pending_link").value, nullptr);
}

// The last argument of call names the calling window, and without it the call comes from main.
// Both the window and the channel a handler receives belong to that caller.
TEST(Dispatch, ChannelsAndWindowsComeFromTheCaller) {
  auto app = testsupport::FakeApp::create();
  auto table = test_table();
  EXPECT_EQ(app->call(table, "label", json::object(), "eq").value, "eq");
  Answer ok = app->call(table, "subscribe", {{"channel", "__channel:3"}}, "eq");
  ASSERT_FALSE(ok.is_error()) << ok.error;
  // Asking for eq again must give back the window that made the call: a fresh one would have a
  // channel with no frames.
  EXPECT_EQ(app->add_window("eq")->fake_channel("__channel:3")->frames().size(), 1u);
  EXPECT_EQ(app->call(table, "subscribe", {{"channel", "nope"}}).error,
            "invalid args `channel` for command `subscribe`: not a channel identifier: nope");
  // A label outside the six has every shell operation refused.
  EXPECT_EQ(app->call(table, "plugin:event|listen", json::object(), "stranger").error,
            "Command plugin:event|listen not allowed by ACL");
}

// The latch fixes the order of answers whatever the scheduler does: "slow" blocks its worker until
// the reply of "fast" has run on the main thread. This needs a second task worker, since with a
// single one "slow" would hold it and "fast" could not start.
TEST(Dispatch, ThreadPlacementAndOutOfOrderAnswers) {
  auto app = testsupport::FakeApp::create();
  std::latch first_may_finish(1);
  // 0 means the handler did not run, -1 that it ran in the wrong place and 1 in the right one.
  // They are atomic because workers write them and this thread reads them.
  std::atomic<int> main_ok{0}, task_ok{0}, pool_ok{0};
  commands::Table t;
  t.main("m", [&] { main_ok = app->on_main_thread() ? 1 : -1; });
  t.task("slow", [&](std::string tag) {
    first_may_finish.wait();
    task_ok = (!app->on_main_thread() && commands::Runtime::on_task_worker()) ? 1 : -1;
    return tag;
  }, commands::arg<std::string>("tag"));
  t.task("fast", [&](std::string tag) { return tag; }, commands::arg<std::string>("tag"));
  t.pool("net", [&] { pool_ok = commands::Runtime::on_blocking_pool() ? 1 : -1; return 5; });

  // Has no lock because replies run on the main thread, which is also the one that reads it here.
  std::vector<std::pair<std::string, json>> answers;
  auto send = [&](const char* name, json args) {
    commands::Call c;
    c.name = name;
    c.body = std::move(args);
    c.window = app->add_window("main");
    // The name is kept as a std::string so that the comparison below looks at the text; two const
    // char pointers would be compared by address.
    c.reply = [&, name = std::string(name)](Answer a) {
      EXPECT_TRUE(app->on_main_thread()) << name;
      answers.emplace_back(name, a.value);
      // Counting down after the answer is stored makes sure "fast" is already in the list when
      // "slow" is let go.
      if (name == "fast") first_may_finish.count_down();
    };
    commands::dispatch(*app, t, std::move(c));
  };
  send("slow", {{"tag", "one"}});
  send("fast", {{"tag", "two"}});
  send("m", json::object());
  // The main command answered inside the dispatch, before any task.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, "m");
  send("net", json::object());
  // Replies from the workers and the pool are delivered on this thread, so it has to pump to
  // receive them.
  ASSERT_TRUE(app->pump_until([&] { return answers.size() == 4; }));
  EXPECT_EQ(main_ok, 1);
  EXPECT_EQ(task_ok, 1);
  EXPECT_EQ(pool_ok, 1);
  // "slow" was called first but answered after "fast", each with its own value.
  auto pos = [&](const char* n) {
    for (size_t i = 0; i < answers.size(); ++i)
      if (answers[i].first == n) return i;
    return answers.size();
  };
  EXPECT_LT(pos("fast"), pos("slow"));
  EXPECT_EQ(answers[pos("slow")].second, "one");
  EXPECT_EQ(answers[pos("fast")].second, "two");
  EXPECT_EQ(answers[pos("net")].second, 5);
}

// With reply_later() the handler receives the reply callback as a parameter, and returning Later
// tells the dispatcher to send nothing itself.
TEST(Dispatch, ACommandThatRepliesLaterAnswersOnceWhenItReplies) {
  auto app = testsupport::FakeApp::create();
  commands::Table t;
  commands::Reply kept;
  t.main("ask", [&](commands::Reply r, std::string q) {
    kept = std::move(r);
    return commands::Later{};
  }, commands::reply_later(), commands::arg<std::string>("q"));
  std::vector<Answer> answers;
  commands::Call c;
  c.name = "ask";
  c.body = json{{"q", "sure?"}};
  c.window = app->add_window("main");
  c.reply = [&](Answer a) { answers.push_back(std::move(a)); };
  commands::dispatch(*app, t, std::move(c));
  EXPECT_TRUE(answers.empty());  // nothing answered while the question is open
  // Stops the test before an empty callback is called, should the handler not have run.
  ASSERT_TRUE(kept);
  // The answer arrives inside this call, long after dispatch returned, and the count of one shows
  // that the dispatcher added none of its own.
  kept(Answer::ok(true));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].value, true);
  // Its arguments are still read strictly, and a refusal is answered at once.
  EXPECT_EQ(app->call(t, "ask", json::object()).error, missing("q", "ask"));
}
