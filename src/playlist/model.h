// The queue model: songs and rows, natural ordering and the play queue.
#pragma once

#include "playlist/natural.h"
#include "playlist/queue.h"
#include "playlist/song.h"
