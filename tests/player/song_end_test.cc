// The song's end: where the player takes it, on modules built with the
// fixture builder, against the lengths the reference players give and
// against a record of every state that has no bound on its size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Kelvo.h"
extern "C" {
#include "kelvo_internal.h"  // KELVO_MAX_ROWS
}
#include "song_tables.h"
#include "test.h"

namespace {

// A player on a module loaded into gMod, run a tick at a time.
struct Song {
  SongTables tables;
  KelvoPlayer player;
  std::vector<int16_t> buffer = std::vector<int16_t>(4096);

  explicit Song(const ModBuilder& mod) {
    LoadModule(mod.Build());
    MakeSongTables(tables);
    EXPECT_EQ(KelvoStart(&player, &tables.song, 8000), 1);
  }
  // Runs one tick; returns 0 once the song has ended (and stopped, unless
  // it loops).
  bool Tick() {
    KelvoMix16(&player, buffer.data(), 1);
    const bool ended = KelvoEnded(&player);
    unsigned left = KelvoSamplesLeftInTick(&player);
    while (left > 0) {
      unsigned n = left < buffer.size() ? left : unsigned(buffer.size());
      KelvoMix16(&player, buffer.data(), n);
      left -= n;
    }
    return !ended;
  }
};

// The state that decides where play goes from the row about to be read:
// the position and, while any loop runs, each channel's loop count and
// start.
typedef std::tuple<unsigned, unsigned, std::vector<unsigned>> State;

State NextState(const KelvoPlayer& p) {
  std::vector<unsigned> loops;
  bool running = false;
  for (const KelvoChannel& ch : p.channels) {
    loops.push_back(ch.loopCount);
    loops.push_back(ch.loopRow);
    running = running || ch.loopCount;
  }
  return State(p.songPos, p.patternPos, running ? loops : std::vector<unsigned>());
}

// A row is read at the next tick.
bool ReadsARow(const KelvoPlayer& p) {
  return p.nextTick == 0 && p.delayTime2 == 0 && !p.stopped;
}

struct Length {
  unsigned rows = 0, ticks = 0;
};

// Plays the song to its end (or `limit` ticks), counting the rows read and
// the ticks.
Length Play(Song& song, unsigned limit = 200000) {
  Length length;
  while (length.ticks < limit) {
    const bool row = ReadsARow(song.player);
    if (!song.Tick())
      break;
    length.rows += row;
    ++length.ticks;
  }
  return length;
}

// Sets the cells of `cells` ("pattern:row:channel:effect:parameter"; the
// effect and parameter in hex) in a module of one looped sample, whose
// first row plays it at speed 6.
ModBuilder Module(unsigned songLength, const std::vector<std::string>& cells) {
  ModBuilder mod;
  mod.songLength = static_cast<uint8_t>(songLength);
  for (unsigned i = 0; i < songLength; ++i)
    mod.order[i] = static_cast<uint8_t>(i);
  mod.AddPatterns(songLength);
  mod.SetSample(0, 1000, 64, 0, 1000);
  mod.SetCell(0, 0, 0, 428, 1, 0, 0);
  for (const std::string& cell : cells) {
    unsigned p, row, channel, effect, parameter;
    EXPECT_EQ(sscanf(cell.c_str(), "%u:%u:%u:%x:%x", &p, &row, &channel, &effect, &parameter), 5)
        << cell;
    mod.SetCell(p, int(row), int(channel), 0, 0, effect, parameter);
  }
  return mod;
}

struct EndCase {
  const char* name;
  unsigned songLength;
  std::vector<std::string> cells;
  unsigned rows, ticks;             // what the player plays, at speed 6
  unsigned xmpTicks, openmptTicks;  // what libxmp and libopenmpt play
  const char* reason;  // where it is not within a row of either, why
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class SongEnd : public testing::TestWithParam<EndCase> {};

TEST_P(SongEnd, ComesWhereProTrackerWouldGoRound) {
  const EndCase& c = GetParam();
  Song song(Module(c.songLength, c.cells));
  Length length = Play(song);
  EXPECT_EQ(length.rows, c.rows);
  EXPECT_EQ(length.ticks, c.ticks);
  EXPECT_TRUE(KelvoEnded(&song.player));
  const int row = 6;
  const bool likeOne = std::abs(int(c.ticks) - int(c.xmpTicks)) <= row ||
                       std::abs(int(c.ticks) - int(c.openmptTicks)) <= row;
  EXPECT_TRUE(likeOne || *c.reason) << "neither reference plays " << c.ticks
                                    << " ticks, and no reason is given";
}

// The references' lengths, in ticks at 125 BPM, as tests/playback/xmp_trace.c
// and tests/openmpt/openmpt_render.c print them for the same modules.
const EndCase kEnds[] = {
    // E61 on row 0 and again on row 2 in one channel: row 2 takes play back
    // to row 0 with the loop's count run out, which starts it again, and so
    // for ever. The second jump back leads to the state of the first.
    {"LoopEndedAndBegunAgain", 1, {"0:0:0:E:61", "0:2:0:E:61"}, 4, 24, 30, 24, ""},
    // E60 on row 1, and E62 on row 2 under EEF: the loop is taken on each
    // of the row's 16 repeats, its count going 2, 1, 0, 2 ..., and on the
    // last ProTracker goes on to the row after the one the jump chose:
    // rows 0, 1, 2, 1, 2, 1, 2, then row 2 with no loop running, as first.
    {"LoopUnderRowDelay", 1, {"0:1:0:E:60", "0:2:0:E:62", "0:2:1:E:EF"}, 7, 312, 678, 300,
     "libxmp plays on through the pattern; libopenmpt repeats row 2 without going back to "
     "row 1 between the repeats"},
    // E60 on row 2, E62 and B00 on row 4, the loop in the first channel and
    // the jump in the second, then the other way round. ProTracker takes the
    // row the loop chose, clears it, and then takes the jump to the next
    // position (here the same one) at row 0, whichever channel comes first;
    // the loop's count stays and runs down on the next two passes, on the
    // last of which play goes on: rows 0 to 4 three times.
    {"LoopEndThenJump", 1, {"0:2:0:E:60", "0:4:0:E:62", "0:4:1:B:00"}, 15, 90, 30, 66,
     "libxmp ends at the jump, back to a row played; libopenmpt takes the loop before the "
     "jump, 0 to 4, 2 to 4, 2 to 4"},
    {"JumpThenLoopEnd", 1, {"0:2:1:E:60", "0:4:1:E:62", "0:4:0:B:00"}, 15, 90, 30, 66,
     "as LoopEndThenJump: ProTracker goes the same way whichever channel holds the jump"},
    // A loop of rows 2 to 4 played three times inside one of rows 0 to 6
    // played four times.
    {"LoopInsideALoop", 1, {"0:0:0:E:60", "0:6:0:E:63", "0:2:1:E:60", "0:4:1:E:62"}, 109, 654,
     654, 654, ""},
    // Sixteen times sixteen: still within the rows a song may read.
    {"LoopsOfSixteenInsideALoop", 1, {"0:0:0:E:60", "0:6:0:E:6F", "0:2:1:E:60", "0:4:1:E:6F"},
     889, 5334, 3078, 5334, ""},
    // Loops three deep, of 16 passes each: the song stops at the bound on
    // the rows it reads, 16 for each of its 64.
    {"LoopsThreeDeepStopAtTheBound", 1,
     {"0:0:0:E:60", "0:8:0:E:6F", "0:1:1:E:60", "0:7:1:E:6F", "0:2:2:E:60", "0:6:2:E:6F"},
     KELVO_MAX_ROWS(1), 6 * KELVO_MAX_ROWS(1), 3078, 126474,
     "ProTracker plays all 4,096 passes of the innermost loop, 21,079 rows, as libopenmpt "
     "does (libxmp stops at 513); the player "
     "stops at its bound, so that a game can count on the song's end"},
    // Play breaks into order 1 at row 4, whose E62 takes it back to row 0
    // (no E60 has set another) and so to the break on row 3 while the loop
    // runs, twice; the third time the loop has run out and play goes on
    // down the pattern and round to the first row.
    {"BreakOutOfARunningLoop", 2, {"0:0:1:D:04", "1:4:0:E:62", "1:3:1:D:00"}, 73, 438, 36, 438,
     ""},
    // The same break into order 1 at row 4, whose loop goes back to row 0;
    // row 2's jump takes play on to order 2, which jumps to itself for ever
    // with the loop's count left running.
    {"BreakOutOfALoopForEver", 3, {"0:0:1:D:04", "1:4:0:E:62", "1:2:1:B:02", "2:63:1:B:02"},
     69, 414, 414, 414, ""},
    // A loop of rows 0 to 2 (E63, third channel) inside one of rows 0 to 4
    // (E62, second channel), then rows 5 to 9 with no loop running; row 10's
    // E62 takes play back to row 0 (no E60 has set another) and through both
    // loops again, from a state the first time through them passed, which
    // the small record has let go. The loops' record begins afresh on the
    // first row in a loop after rows without one, so the end comes where
    // play reaches row 5 again, as libxmp has it, and not wherever a state
    // kept from the first loops is met (libopenmpt ends at the first: the
    // row 0 after row 10).
    {"LoopsPlayedAgainAfterRowsWithout", 1, {"0:2:2:E:63", "0:4:1:E:62", "0:10:1:E:62"}, 76,
     456, 456, 288, ""},
    // Order 0's E62 on row 7 plays rows 0 to 7 three times. In order 1, row
    // 0's E61 plays it twice, then row 6's E63 takes play back to row 0,
    // whose E61 runs the count down: at 1 play goes on from row 0 as after
    // the first E61, and the song ends there. That first row in a loop
    // follows rows without one: a change of the loops, kept as one though
    // its count and start are those of the last row a loop ran on.
    {"LoopAfterRowsWithoutAsTheLastLeftIt", 2, {"0:7:1:E:62", "1:0:1:E:61", "1:6:1:E:63"}, 90,
     540, 546, 540, ""},
    // F00 on row 2, inside the loop of rows 0 to 4: ProTracker stops there.
    {"F00InsideALoop", 1, {"0:0:0:E:60", "0:4:0:E:62", "0:2:1:F:00"}, 2, 12, 444, 444,
     "ProTracker stops at F00; both references play on through it"},
};

INSTANTIATE_TEST_SUITE_P(Player, SongEnd, testing::ValuesIn(kEnds), CaseName());

// Looping, a song that stops at F00 inside a running loop plays again as it
// did the first time: the loop begins afresh. Play breaks into order 1 at
// row 3; row 4's E61 takes it back to row 0, whose F00 is the end. Had the
// loop's count stayed, the second pass would run on past row 4.
TEST(SongEnd, F00LoopingPlaysTheSongAgainAsAtFirst) {
  Song song(Module(2, {"0:0:1:D:03", "1:4:0:E:61", "1:1:1:F:00"}));
  KelvoSetLoop(&song.player, 1);
  std::vector<unsigned> rows;
  for (int t = 0; t < 60; ++t) {
    const bool row = ReadsARow(song.player);
    song.Tick();
    if (row) {
      KelvoPosition position;
      KelvoGetPosition(&song.player, &position);
      rows.push_back(position.order * 64 + position.row);
    }
  }
  const std::vector<unsigned> pass = {0, 64 + 3, 64 + 4, 64 + 0, 64 + 1};
  std::vector<unsigned> passes;
  while (passes.size() < rows.size())
    passes.insert(passes.end(), pass.begin(), pass.end());
  passes.resize(rows.size());
  EXPECT_EQ(rows, passes);
  EXPECT_TRUE(KelvoEnded(&song.player));
}

// Random modules of loops, breaks, jumps and row delays, against a record of
// every state gone on from. The player's end never comes before play is
// about to go on from a row in a state it has gone on from before. When
// that state has no loop running, as where every song whose loops all end
// comes round, the end is there; inside loops that run for ever, the small
// record may find it later, by at most twice as many rows again.
TEST(SongEnd, ComesOnceAStateIsSeenTwice) {
  std::mt19937 random(16);
  for (unsigned s = 0; s < 1000; ++s) {
    const unsigned songLength = 1 + random() % 3;
    ModBuilder mod;
    mod.songLength = static_cast<uint8_t>(songLength);
    mod.AddPatterns(songLength);
    for (unsigned i = 0; i < songLength; ++i)
      mod.order[i] = static_cast<uint8_t>(random() % songLength);
    mod.SetSample(0, 100, 64, 0, 100);
    mod.SetCell(0, 0, 0, 428, 1, 0xF, 1);
    const unsigned effects = 2 + random() % 8;
    for (unsigned e = 0; e < effects; ++e) {
      // Loops mostly in channel 1, as songs put them, else anywhere.
      const unsigned kind = random() % 10, p = random() % songLength, row = random() % 12;
      unsigned c = 1 + random() % 3, effect = 0xE, parameter = 0;
      if (kind < 5)
        parameter = 0x60 | (random() % 2 ? random() % 4 : 0), c = s % 2 ? c : 1;
      else if (kind < 7)
        effect = 0xD, parameter = random() % 12;
      else if (kind < 8)
        effect = 0xB, parameter = random() % songLength;
      else
        parameter = 0xE0 | random() % 3;
      mod.SetCell(p, int(row), int(c), 0, 0, effect, parameter);
    }
    Song song(mod);
    std::set<State> seen;
    unsigned rows = 0, repeat = 0;
    bool inLoop = false;
    while (rows < 100000) {
      if (ReadsARow(song.player)) {
        const State state = NextState(song.player);
        if (!repeat && !seen.insert(state).second) {
          repeat = rows + 1;  // the row read now would be the first to repeat
          inLoop = !std::get<2>(state).empty();
        }
        if (!song.Tick())
          break;
        ++rows;
      } else if (!song.Tick()) {
        break;
      }
    }
    ASSERT_TRUE(KelvoEnded(&song.player)) << "song " << s;
    ASSERT_NE(repeat, 0u) << "song " << s << " ended before any state was seen twice";
    // The row that ended the song is the one not read: row rows + 1.
    EXPECT_GE(rows + 1, repeat) << "song " << s;
    if (!inLoop) {
      EXPECT_EQ(rows + 1, repeat) << "song " << s;
    }
    EXPECT_LE(rows + 1, 3 * repeat) << "song " << s;
  }
}

}  // namespace
