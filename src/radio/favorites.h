// Favourite stations in "korv.db": the `favorites` rows and the station copies in
// `stations`, so that favourites play without the directory.
//
// Free functions over an open `library::db::Db`: `set_favorite` runs inside
// `Library::edit_lists`, listing through `Library::favorites`. Database failures throw
// `library::db::Error` ("library database: {}").
#pragma once

#include <vector>

#include "library/db.h"
#include "radio/browser_api.h"

namespace radio::favorites {

// On: stores the station's copy (its name untrimmed, its playing address, its compact
// JSON), replacing the copy of the same `stationuuid`, then makes it a favourite; a
// favourite already there keeps its first `added_at`. The two are separate statements: when
// the second fails the copy is stored and the station is not a favourite.
// Off: removes the favourite; the copy stays.
void set_favorite(library::db::Db& db, const browser_api::Station& station, bool on);

// The favourites' station copies ordered by stored name (ASCII case ignored). A row that
// cannot be read, or whose JSON does not read as a station, is left out; only a statement
// that cannot be prepared fails the call.
std::vector<browser_api::Station> favorites(library::db::Db& db);

}  // namespace radio::favorites
