// The queue and adding commands are in the program's table with their kinds.
#include <gtest/gtest.h>

#include "lib/command_table.h"

// Looks up each queue and adding command in the table the program itself builds and compares its
// kind with the expected one, so a command left out or registered under the wrong kind fails by
// name.
TEST(QueueRegistration, EveryCommandRunsWhereItShould) {
  using commands::Kind;
  const std::pair<const char*, Kind> expected[] = {
      {"queue", Kind::Task},          {"queue_locate", Kind::Main},        {"queue_sort", Kind::Main},
      {"queue_move", Kind::Main},     {"queue_remove", Kind::Main},        {"queue_remove_duplicates", Kind::Main},
      {"queue_clear", Kind::Main},    {"queue_crop", Kind::Main},          {"set_repeat", Kind::Main},
      {"set_shuffle", Kind::Main},    {"queue_reveal", Kind::Task},        {"queue_export", Kind::Task},
      {"queue_add", Kind::Task},      {"enqueue_tracks", Kind::Task},      {"list_enqueue", Kind::Task},
      {"enqueue_stations", Kind::Main}, {"play_tracks", Kind::Task},       {"play_files", Kind::Task},
      {"list_play", Kind::Task},      {"list_songs", Kind::Task},          {"list_save", Kind::Task},
  };
  const auto& table = korv_lib::command_table();
  for (const auto& [name, kind] : expected) {
    // Has to stop the test, because the next check dereferences the entry; a wrong kind only
    // records a failure and the loop goes on.
    const auto* entry = table.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->kind, kind) << name;
  }
}
