// The sequencer's effects, tick by tick, and the sound they make: exact
// periods, volumes and samples against ProTracker 2.3's rules, on modules
// built with the fixture builder.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "Kelvo.h"
#include "player_fixture.h"
#include "test.h"

namespace {

struct Cell {
  unsigned period, sample, effect, parameter;
};

struct EffectCase {
  const char* name;
  uint8_t volume;                          // of slot 0
  std::vector<Cell> rows;                  // channel 0, from row 0; speed 6
  std::vector<unsigned> volumes, periods;  // on each tick from the last row's first
  std::vector<int> playing = {};           // and whether the channel plays, where given
  uint8_t finetune = 0;                    // slot 0's finetune byte
  // Slot 0 played once, 200 words: at C-2 (and D-2) it lasts 2.4 ticks, so
  // a note sounds on its first three. Otherwise a 1,000-word loop.
  bool once = false;
  std::vector<Cell> beside = {};           // channel 1's cells, from row 0
};

void PrintTo(const EffectCase& c, std::ostream* out) {
  *out << c.name;
}

class Effect : public testing::TestWithParam<EffectCase> {};

TEST_P(Effect, StateOnEachTick) {
  const EffectCase& c = GetParam();
  ModBuilder mod = OnePattern(c.volume);
  if (c.once)
    mod.SetSample(0, 200, c.volume, 0, 1);
  mod.samples[0].finetune = c.finetune;
  for (size_t r = 0; r < c.rows.size(); ++r)
    mod.SetCell(0, int(r), 0, c.rows[r].period, c.rows[r].sample, c.rows[r].effect,
                c.rows[r].parameter);
  for (size_t r = 0; r < c.beside.size(); ++r)
    mod.SetCell(0, int(r), 1, c.beside[r].period, c.beside[r].sample, c.beside[r].effect,
                c.beside[r].parameter);
  Playing play(mod);
  // On to the last row's first tick, however many ticks the rows before
  // it take.
  const unsigned last = unsigned(c.rows.size() - 1);
  KelvoChannelState state = play.Tick();
  KelvoPosition position;
  KelvoGetPosition(&play.player, &position);
  for (int guard = 0; position.row != last; ++guard) {
    ASSERT_LT(guard, 1000) << "the last row never played";
    state = play.Tick();
    KelvoGetPosition(&play.player, &position);
  }
  std::vector<unsigned> volumes, periods;
  std::vector<int> playing;
  for (size_t t = 0; t < c.volumes.size(); ++t) {
    if (t > 0)
      state = play.Tick();
    volumes.push_back(state.volume);
    periods.push_back(state.period);
    playing.push_back(state.playing != 0);
  }
  EXPECT_EQ(volumes, c.volumes);
  EXPECT_EQ(periods, c.periods);
  if (!c.playing.empty()) {
    EXPECT_EQ(playing, c.playing);
  }
}

const std::vector<unsigned> k64(6, 64), k32(6, 32), k428(6, 428);

// Periods from ProTracker's tables: C-2 428, C#2 404, D-2 381, D#2 360,
// G-2 285, F-3 160, A#3 120, B-3 113; C-1 at finetune -8 907, B-3 at +7
// 108; C-1 at +1 850, C-2 at +1 425. 1712 and 57 are the header's lowest
// and highest notes, 906 and 107 the ones next to ProTracker's octaves.
const EffectCase kEffects[] = {
    {"Arpeggio", 64, {{428, 1, 0x0, 0x37}}, k64, {428, 360, 285, 428, 360, 285}},
    // Past the table's top: the first note too high is period 0, the next
    // ones come from the start of the next finetune's table.
    {"ArpeggioPastTheTopWrapsAround", 64, {{113, 1, 0x0, 0x12}}, k64,
     {113, 0, 850, 113, 0, 850}},
    {"ArpeggioPastTheTopReadsOn", 64, {{120, 1, 0x0, 0x2F}}, k64, {120, 0, 425, 120, 0, 425}},
    {"PortaUp", 64, {{428, 1, 0x1, 0x02}}, k64, {428, 426, 424, 422, 420, 418}},
    {"PortaUpStopsAtB3", 64, {{120, 1, 0x1, 0x04}}, k64, {120, 116, 113, 113, 113, 113}},
    // Below 113 (B-3 at finetune +7), a slide up goes down to 113.
    {"PortaUpFromBelowB3GoesTo113", 64, {{113, 1, 0x1, 0x01}}, k64,
     {108, 113, 113, 113, 113, 113}, {}, 7},
    // ProTracker's periods have 12 bits: past 0 a slide up wraps round to
    // the lowest notes, and the bits above stay in the period.
    {"PortaUpWrapsPastZeroIn12Bits", 64, {{428, 1, 0x1, 0xFF}}, k64,
     {428, 173, 4014, 3759, 3504, 3249}},
    {"PortaWrapKeepsItsHighBitsOnTheNextRow", 64, {{428, 1, 0x1, 0xFF}, {0, 0, 0, 0}}, k64,
     std::vector<unsigned>(6, 0xFCB1)},
    {"PortaDownAfterAWrapStopsAt856", 64, {{428, 1, 0x1, 0xFF}, {0, 0, 0x2, 0x01}}, k64,
     {0xFCB1, 856, 856, 856, 856, 856}},
    {"PortaDownAfterAWrapKeepsItsHighBits", 64,
     {{428, 1, 0x1, 0xFF}, {0, 0, 0x2, 0x01}, {0, 0, 0, 0}}, k64,
     std::vector<unsigned>(6, 0xF358)},
    {"PortaDownStopsAtC1", 64, {{856, 1, 0x2, 0x05}}, k64, {856, 856, 856, 856, 856, 856}},
    // Above 856 (C-1 at finetune -8), a slide down goes up to 856.
    {"PortaDownFromAboveC1GoesTo856", 64, {{856, 1, 0x2, 0x01}}, k64,
     {907, 856, 856, 856, 856, 856}, {}, 8},
    {"NoteBelowC1PlaysC1OfItsFinetune", 64, {{906, 1, 0, 0}}, k64, std::vector<unsigned>(6, 907),
     {}, 8},
    {"LowestNotePlaysC1", 64, {{1712, 1, 0, 0}}, k64, std::vector<unsigned>(6, 856)},
    {"NoteAboveB3PlaysB3OfItsFinetune", 64, {{107, 1, 0, 0}}, k64,
     std::vector<unsigned>(6, 108), {}, 7},
    {"HighestNotePlaysB3", 64, {{57, 1, 0, 0}}, k64, std::vector<unsigned>(6, 113)},
    {"TonePortaToTarget", 64, {{428, 1, 0, 0}, {381, 0, 0x3, 0x0A}}, k64,
     {428, 418, 408, 398, 388, 381}},
    {"TonePortaDownToTarget", 64, {{381, 1, 0, 0}, {428, 0, 0x3, 0x0A}}, k64,
     {381, 391, 401, 411, 421, 428}},
    {"TonePortaKeepsSpeed", 64, {{428, 1, 0, 0}, {381, 0, 0x3, 0x04}, {0, 0, 0x3, 0x00}}, k64,
     {408, 404, 400, 396, 392, 388}},
    // Glissando: the period of the note at or above the slide in pitch.
    {"GlissandoUp", 64, {{428, 1, 0xE, 0x31}, {381, 0, 0x3, 0x0A}}, k64,
     {428, 404, 404, 381, 381, 381}},
    {"GlissandoDown", 64, {{381, 1, 0xE, 0x31}, {428, 0, 0x3, 0x0A}}, k64,
     {381, 381, 381, 404, 404, 428}},
    {"TonePortaAndVolumeSlide", 32, {{428, 1, 0, 0}, {381, 0, 0x3, 0x04}, {0, 0, 0x5, 0x02}},
     {32, 30, 28, 26, 24, 22}, {408, 404, 400, 396, 392, 388}},
    {"Vibrato", 64, {{428, 1, 0x4, 0x84}}, k64, {428, 428, 433, 435, 433, 428}},
    {"VibratoDeepAndFast", 64, {{428, 1, 0x4, 0xFF}}, k64, {428, 428, 457, 433, 400, 417}},
    {"VibratoRampDown", 64, {{428, 1, 0xE, 0x41}, {0, 0, 0x4, 0x84}}, k64,
     {428, 428, 430, 432, 434, 421}},
    {"VibratoSquare", 64, {{428, 1, 0xE, 0x42}, {0, 0, 0x4, 0x84}}, k64,
     {428, 435, 435, 435, 435, 421}},
    {"VibratoWaveThreeIsSquare", 64, {{428, 1, 0xE, 0x43}, {0, 0, 0x4, 0x84}}, k64,
     {428, 435, 435, 435, 435, 421}},
    {"VibratoRestartsOnANote", 64, {{428, 1, 0x4, 0x84}, {428, 1, 0x4, 0x84}}, k64,
     {428, 428, 433, 435, 433, 428}},
    {"VibratoGoesOnOverANoteAfterE44", 64,
     {{0, 0, 0xE, 0x44}, {428, 1, 0x4, 0x84}, {428, 1, 0x4, 0x84}}, k64,
     {428, 423, 421, 423, 428, 433}},
    {"VibratoEndsOnTheNextRow", 64, {{428, 1, 0x4, 0x84}, {0, 0, 0, 0}}, k64, k428},
    {"VibratoAndVolumeSlide", 32, {{428, 1, 0x4, 0x84}, {0, 0, 0x6, 0x02}},
     {32, 30, 28, 26, 24, 22}, {428, 423, 421, 423, 428, 433}},
    {"Tremolo", 32, {{428, 1, 0x7, 0x84}}, {32, 32, 43, 47, 43, 32}, k428},
    {"TremoloClampsAt0And64", 40, {{428, 1, 0x7, 0xFF}}, {40, 40, 64, 51, 0, 18}, k428},
    {"TremoloSquare", 32, {{428, 1, 0xE, 0x72}, {0, 0, 0x7, 0x84}}, {32, 47, 47, 47, 47, 17},
     k428},
    // ProTracker's tremolo ramp takes its direction from the vibrato's
    // position: at rest here, then half way through its wave.
    {"TremoloRampWithTheVibratoAtRest", 32, {{428, 1, 0xE, 0x71}, {0, 0, 0x7, 0x84}},
     {32, 32, 36, 40, 44, 32}, k428},
    {"TremoloRampWithTheVibratoPastHalfWay", 32,
     {{428, 1, 0xE, 0x71}, {0, 0, 0x4, 0x80}, {0, 0, 0x7, 0x84}}, {32, 47, 43, 39, 35, 17},
     k428},
    {"TremoloGoesOnOverANoteAfterE74", 32,
     {{0, 0, 0xE, 0x74}, {428, 1, 0x7, 0x84}, {428, 1, 0x7, 0x84}}, {32, 21, 17, 21, 32, 43},
     k428},
    {"TremoloVolumeStaysOnTheNextRow", 40, {{428, 1, 0x7, 0xFF}, {0, 0, 0, 0}},
     std::vector<unsigned>(6, 18), k428},
    {"VolumeSlideUp", 32, {{428, 1, 0xA, 0x20}}, {32, 34, 36, 38, 40, 42}, k428},
    {"VolumeSlideUpStopsAt64", 58, {{428, 1, 0xA, 0x30}}, {58, 61, 64, 64, 64, 64}, k428},
    {"VolumeSlideDownFrom64AfterSlidingUp", 58, {{428, 1, 0xA, 0x30}, {0, 0, 0xA, 0x01}},
     {64, 63, 62, 61, 60, 59}, k428},
    {"VolumeSlideWithBothNibblesGoesUp", 32, {{428, 1, 0xA, 0x23}}, {32, 34, 36, 38, 40, 42},
     k428},
    {"VolumeSlideDownStopsAt0", 8, {{428, 1, 0xA, 0x03}}, {8, 5, 2, 0, 0, 0}, k428},
    {"SetVolumeAbove64", 32, {{428, 1, 0xC, 0x50}}, k64, k428},
    {"SetVolumeAbove64IsHeldThere", 32, {{428, 1, 0xC, 0x50}, {0, 0, 0xA, 0x01}},
     {64, 63, 62, 61, 60, 59}, k428},
    // Without a note, and with a sample named again: in the row's first
    // tick's own path for those cells.
    {"SetVolumeWithoutANote", 32, {{428, 1, 0, 0}, {0, 0, 0xC, 0x10}}, std::vector<unsigned>(6, 16),
     k428},
    {"SetVolumeAbove64WithASampleAndNoNoteIsHeldThere", 32,
     {{428, 1, 0, 0}, {0, 1, 0xC, 0x50}, {0, 0, 0xA, 0x01}}, {64, 63, 62, 61, 60, 59}, k428},
    {"SpeedBelow32SetsTicksPerRow", 64, {{0, 0, 0xF, 0x02}, {428, 1, 0x0, 0x37}}, k64,
     {428, 360, 428, 428, 428, 428}},
    {"FinePortaOnFirstTick", 64, {{428, 1, 0xE, 0x12}}, k64, std::vector<unsigned>(6, 426)},
    {"FinePortaDownOnFirstTick", 64, {{428, 1, 0xE, 0x22}}, k64, std::vector<unsigned>(6, 430)},
    // A pattern delay repeats a fine slide and a note delay each time.
    {"PatternDelayRepeatsAFineSlide", 64, {{428, 1, 0xE, 0x12}}, std::vector<unsigned>(12, 64),
     {426, 426, 426, 426, 426, 426, 424, 424, 424, 424, 424, 424}, {}, 0, false,
     {{0, 0, 0xE, 0xE1}}},
    {"PatternDelayRepeatsANoteDelay", 64, {{428, 1, 0xE, 0xD2}}, std::vector<unsigned>(12, 64),
     {0, 0, 428, 428, 428, 428, 428, 428, 428, 428, 428, 428},
     {0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0}, 0, true,
     {{0, 0, 0xE, 0xE1}}},
    {"FineVolumeUp", 40, {{428, 1, 0xE, 0xA5}}, std::vector<unsigned>(6, 45), k428},
    {"FineVolumeDown", 40, {{428, 1, 0xE, 0xB5}}, std::vector<unsigned>(6, 35), k428},
    {"FinetuneWithNote", 64, {{428, 1, 0xE, 0x58}}, k64, std::vector<unsigned>(6, 453)},
    {"FinetuneWithoutANoteTakesTheNextNote", 64,
     {{428, 1, 0, 0}, {0, 0, 0xE, 0x58}, {428, 0, 0, 0}}, k64, std::vector<unsigned>(6, 453)},
    {"NoteCut", 64, {{428, 1, 0xE, 0xC2}}, {64, 64, 0, 0, 0, 0}, k428},
    {"NoteCutOnTheFirstTick", 64, {{428, 1, 0xE, 0xC0}}, std::vector<unsigned>(6, 0), k428},
    // Retrigger: not on the first tick with a note, which has just started.
    {"RetriggerWithANote", 64, {{428, 1, 0xE, 0x94}}, k64, k428, {1, 1, 1, 0, 1, 1}, 0, true},
    {"RetriggerWithoutANote", 64, {{428, 1, 0, 0}, {0, 0, 0xE, 0x94}}, k64, k428,
     {1, 1, 1, 0, 1, 1}, 0, true},
    {"NoteDelay", 64, {{428, 1, 0, 0}, {381, 1, 0xE, 0xD2}}, k64,
     {428, 428, 381, 381, 381, 381}},
    {"NoteDelayPlaysTheNoteLate", 64, {{428, 1, 0, 0}, {381, 1, 0xE, 0xD3}}, k64,
     {428, 428, 428, 381, 381, 381}, {0, 0, 0, 1, 1, 1}, 0, true},
    {"NoteDelayWithoutANoteDoesNothing", 64, {{428, 1, 0, 0}, {0, 0, 0xE, 0xD2}}, k64, k428,
     {0, 0, 0, 0, 0, 0}, 0, true},
    {"NoteDelayOfZeroPlaysAtOnce", 64, {{428, 1, 0xE, 0xD0}}, k64, k428, {1, 1, 1, 0, 0, 0}, 0,
     true},
    {"InstrumentWithoutNoteSetsVolume", 64, {{428, 1, 0xC, 0x10}, {0, 1, 0, 0}}, k64, k428},
};

INSTANTIATE_TEST_SUITE_P(Player, Effect, testing::ValuesIn(kEffects), CaseName());

// ---- Finetune ----

// ProTracker 2.3's period table, C-1 to B-3 at each finetune, in the order
// of the finetune nibble: 0 to +7, then -8 to -1.
const uint16_t kProTrackerPeriods[16][36] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
     428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
     214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450,
     425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 239, 225,
     213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447,
     422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237, 224,
     211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444,
     419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235, 222,
     209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441,
     416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233, 220,
     208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437,
     413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232, 219,
     206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434,
     410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230, 217,
     205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431,
     407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228, 216,
     204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480,
     453, 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240,
     226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477,
     450, 425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 238,
     225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474,
     447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237,
     223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470,
     444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235,
     222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467,
     441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233,
     220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463,
     437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232,
     219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460,
     434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230,
     217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457,
     431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228,
     216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
};

// Every one of the header's 60 notes at each of the 16 finetunes, a note a
// row at speed 1 on the four channels in turn: ProTracker's three octaves
// take their period from the table above, the octave below and the one
// above are held at its C-1 and B-3.
TEST(Finetune, EveryNoteAtEveryFinetuneHasProTrackersPeriod) {
  const int kNotes = 60, kCells = 16 * kNotes;
  ModBuilder mod;
  mod.songLength = uint8_t((kCells + 255) / 256);
  for (int p = 0; p < mod.songLength; ++p)
    mod.order[p] = uint8_t(p);
  for (int ft = 0; ft < 16; ++ft) {
    mod.SetSample(ft, 100, 64, 0, 100);
    mod.samples[ft].finetune = uint8_t(ft);
  }
  // The stored period of each note: the octave below ProTracker's at twice
  // its periods, the one above at half.
  auto stored = [](int note) -> unsigned {
    if (note < 12)
      return 2u * kProTrackerPeriods[0][note];
    if (note >= 48)
      return kProTrackerPeriods[0][note - 24] / 2u;
    return kProTrackerPeriods[0][note - 12];
  };
  for (int k = 0; k < kCells; ++k)
    mod.SetCell(size_t(k / 256), (k % 256) / 4, k % 4, stored(k % kNotes), k / kNotes + 1,
                k == 0 ? 0xF : 0, k == 0 ? 0x01 : 0);
  Playing play(mod);
  for (int k = 0; k < kCells; k += 4) {
    KelvoMix16(&play.player, play.buffer.data(), 1);
    for (int c = 0; c < 4; ++c) {
      const int ft = (k + c) / kNotes, note = (k + c) % kNotes;
      const int n = note < 12 ? 0 : note >= 48 ? 35 : note - 12;
      KelvoChannelState state;
      KelvoGetChannel(&play.player, unsigned(c), &state);
      ASSERT_EQ(state.period, kProTrackerPeriods[ft][n])
          << "finetune " << ft << ", note " << note;
    }
    play.Mix(KelvoSamplesLeftInTick(&play.player));
  }
}

// ---- The sample model, by the sound ----

// Samples of a few constant values, played at a step of exactly a quarter
// byte a sample (E-2 at 41,850 Hz, where a tick is 837 samples), so that
// each output sample says which sample, and which part of it, plays.
const unsigned kQuarterRate = 41850, kQuarterPeriod = 339, kRowSamples = 6 * 837;

struct Part {
  int8_t value;
  unsigned bytes;
};

struct Slot {
  std::vector<Part> parts;
  uint8_t volume;
  uint16_t loopStart, loopLength;  // words
};

struct Span {
  int16_t value;  // a byte of the sample times its volume
  unsigned samples;
};

struct SoundCase {
  const char* name;
  std::vector<Slot> slots;  // from slot 0
  std::vector<Cell> rows;   // channel 0, from row 0; speed 6
  // The render, over the rows and one more: these spans, then those from
  // `repeat` on, again and again.
  std::vector<Span> spans;
  size_t repeat;
};

void PrintTo(const SoundCase& c, std::ostream* out) {
  *out << c.name;
}

class Sound : public testing::TestWithParam<SoundCase> {};

TEST_P(Sound, RenderSaysWhatPlays) {
  const SoundCase& c = GetParam();
  ModBuilder mod;
  mod.songLength = 1;
  mod.AddPatterns(1);
  for (size_t s = 0; s < c.slots.size(); ++s) {
    Bytes data;
    for (const Part& part : c.slots[s].parts)
      data.insert(data.end(), part.bytes, static_cast<uint8_t>(part.value));
    mod.SetSample(int(s), uint16_t(data.size() / 2), c.slots[s].volume, c.slots[s].loopStart,
                  c.slots[s].loopLength);
    mod.samples[s].data = data;
  }
  for (size_t r = 0; r < c.rows.size(); ++r)
    mod.SetCell(0, int(r), 0, c.rows[r].period, c.rows[r].sample, c.rows[r].effect,
                c.rows[r].parameter);
  Playing play(mod, kQuarterRate);
  const size_t count = (c.rows.size() + 1) * kRowSamples;
  std::vector<int16_t> want;
  for (size_t k = 0; want.size() < count; ++k) {
    const size_t again = c.spans.size() - c.repeat;
    const Span& span =
        k < c.spans.size() ? c.spans[k] : c.spans[c.repeat + (k - c.spans.size()) % again];
    want.insert(want.end(), span.samples, span.value);
  }
  want.resize(count);
  EXPECT_TRUE(SameSamples(Render(play.player, unsigned(count)), want));
}

const Slot kLoopedAfterAPart = {{{10, 16}, {20, 16}, {30, 16}}, 64, 8, 8};
const Slot kFourParts = {{{10, 256}, {20, 256}, {30, 256}, {40, 256}}, 64, 0, 1};
const SoundCase kSounds[] = {
    // A loop that starts later ends the first pass at its end...
    {"ALoopsFirstPassEndsAtTheLoopsEnd", {kLoopedAfterAPart}, {{kQuarterPeriod, 1, 0, 0}},
     {{640, 64}, {1280, 64}}, 1},
    // ...one from the start plays the whole sample first.
    {"ALoopFromTheStartFollowsTheWholeSample", {{{{10, 16}, {20, 16}, {30, 16}}, 64, 0, 16}},
     {{kQuarterPeriod, 1, 0, 0}}, {{640, 64}, {1280, 64}, {1920, 64}, {640, 64}, {1280, 64}}, 3},
    {"AnOffsetStartsPartWay", {kFourParts}, {{kQuarterPeriod, 1, 0x9, 0x01}},
     {{1280, 1024}, {1920, 1024}, {2560, 1024}, {0, 64}}, 3},
    // At or past the end, one word from the start is left.
    {"AnOffsetPastTheEndPlaysTheFirstWord", {kFourParts}, {{kQuarterPeriod, 1, 0x9, 0x04}},
     {{640, 8}, {0, 64}}, 1},
    // ProTracker adds an offset twice when it meets a note: the note
    // starts once offset, the next note without a sample number twice.
    {"AnOffsetCountsTwiceForTheNextNote", {kFourParts},
     {{kQuarterPeriod, 1, 0x9, 0x01}, {kQuarterPeriod, 0, 0, 0}},
     {{1280, 1024}, {1920, 1024}, {2560, 1024}, {0, kRowSamples - 3072}, {1920, 1024},
      {2560, 1024}, {0, 64}},
     6},
    // A sample number without a note sets the volume at once (from 5,022)
    // and gives the new sample's loop to the channel, which takes it when
    // the loop playing ends (at byte 1,264 of the first sample: 5,056).
    {"ASampleNamedWithoutANoteTakesOverAtTheLoopsEnd",
     {kLoopedAfterAPart, {{{40, 16}, {50, 16}, {60, 16}}, 32, 8, 8}},
     {{kQuarterPeriod, 1, 0, 0}, {0, 2, 0, 0}},
     {{640, 64}, {1280, kRowSamples - 64}, {640, 34}, {1600, 32}}, 3},
    // A note that has ended takes the loop up at once.
    {"AnEndedNoteTakesUpTheLoopOfASampleNamedLater",
     {{{{10, 16}}, 64, 0, 1}, {{{40, 16}, {50, 16}}, 32, 8, 8}},
     {{kQuarterPeriod, 1, 0, 0}, {0, 2, 0, 0}}, {{640, 64}, {0, kRowSamples - 64}, {1600, 32}},
     2},
};

INSTANTIATE_TEST_SUITE_P(Player, Sound, testing::ValuesIn(kSounds), CaseName());

}  // namespace
