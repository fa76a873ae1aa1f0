// Where a ROM's cycles go, function by function: runs it in mGBA's core one
// instruction at a time and charges the cycles each takes (wait states, and
// the DMA and interrupts that come in between, included) to the function
// whose code it is, by the ELF's symbols. Nothing is added to the ROM, so
// the figures are the ROM's own, to the cycle.
//
//   kelvo_gba_profile ROM SYMBOLS FRAMES [FIRST [WITHIN]]
//
// SYMBOLS is `arm-none-eabi-nm -n -S --defined-only ELF`'s output. Counts
// the frames from FIRST (default 1) to FRAMES and prints, for each function
// that took any cycles in them, the cycles and the entries (calls) per
// frame, the largest first. Code outside every symbol is counted by its
// region (the BIOS, ROM, IWRAM, EWRAM). With WITHIN, a function's name,
// only the cycles from its entry to its return count (interrupts taken in
// between too), as the ROM's own timers count around a call of it; and
// then the same for the call that took the most cycles.
#include <mgba/core/core.h>
#include <mgba/core/log.h>
#include <mgba/core/timing.h>
#include <mgba/internal/arm/arm.h>
#include <mgba-util/vfs.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

void QuietLog(struct mLogger*, int, enum mLogLevel, const char*, va_list) {}

struct Symbol {
  uint32_t address, size;
  std::string name;
  uint64_t cycles = 0, entries = 0;
  uint64_t now = 0, largest = 0;  // in the call under way, and the largest call
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s ROM SYMBOLS FRAMES [FIRST]\n", argv[0]);
    return 2;
  }
  const unsigned frames = static_cast<unsigned>(strtoul(argv[3], nullptr, 10));
  const unsigned first = argc > 4 ? static_cast<unsigned>(strtoul(argv[4], nullptr, 10)) : 1;
  const std::string within = argc > 5 ? argv[5] : "";
  std::vector<Symbol> symbols;
  {
    std::ifstream in(argv[2]);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string address, size, type, name;
      if (!(fields >> address >> size >> type >> name))
        continue;  // no size: a label, not a function or an object
      if (type != "t" && type != "T" && type != "W" && type != "w")
        continue;
      Symbol s;
      s.address = static_cast<uint32_t>(strtoul(address.c_str(), nullptr, 16)) & ~1u;
      s.size = static_cast<uint32_t>(strtoul(size.c_str(), nullptr, 16));
      s.name = name;
      if (s.size != 0)
        symbols.push_back(s);
    }
  }
  std::sort(symbols.begin(), symbols.end(),
            [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
  std::map<std::string, uint64_t> regions;

  static struct mLogger quiet = {QuietLog, nullptr};
  mLogSetDefaultLogger(&quiet);
  struct VFile* rom = VFileOpen(argv[1], O_RDONLY);
  struct mCore* core = rom ? mCoreFindVF(rom) : nullptr;
  if (!core || !core->init(core)) {
    fprintf(stderr, "cannot run %s\n", argv[1]);
    return 2;
  }
  mCoreInitConfig(core, nullptr);
  unsigned width = 0, height = 0;
  core->desiredVideoDimensions(core, &width, &height);
  std::vector<color_t> video(static_cast<size_t>(width) * height);
  core->setVideoBuffer(core, video.data(), width);
  if (!core->loadROM(core, rom)) {
    fprintf(stderr, "cannot load %s\n", argv[1]);
    return 2;
  }
  core->reset(core);
  struct ARMCore* cpu = static_cast<struct ARMCore*>(core->cpu);
  uint32_t withinAddress = 0;
  for (const Symbol& s : symbols)
    if (s.name == within)
      withinAddress = s.address;
  if (!within.empty() && withinAddress == 0) {
    fprintf(stderr, "no function %s\n", within.c_str());
    return 2;
  }
  // KELVO_PROFILE_DETAIL=NAME: the cycles of each instruction of that
  // function as well.
  const char* detailName = getenv("KELVO_PROFILE_DETAIL");
  std::map<uint32_t, uint64_t> detail;
  bool inside = within.empty();
  uint32_t returnAddress = 0;
  const Symbol* last = nullptr;
  uint64_t total = 0, call = 0, largestCall = 0;
  unsigned largestFrame = 0;
  auto callOver = [&](unsigned frame) {
    if (call > largestCall) {
      largestCall = call;
      largestFrame = frame;
      for (Symbol& s : symbols)
        s.largest = s.now;
    }
    for (Symbol& s : symbols)
      s.now = 0;
    call = 0;
  };
  for (;;) {
    const uint32_t frame = core->frameCounter(core);
    if (frame >= frames)
      break;
    const bool counted = frame + 1 >= first;
    // The instruction about to run: the pipeline holds the PC two ahead.
    const uint32_t pc = static_cast<uint32_t>(cpu->gprs[15]) -
                        (cpu->executionMode == MODE_THUMB ? 4u : 8u);
    if (!within.empty()) {
      if (!inside && pc == withinAddress) {
        inside = true;
        returnAddress = static_cast<uint32_t>(cpu->gprs[14]) & ~1u;
      } else if (inside && pc == returnAddress) {
        inside = false;
        callOver(frame);
      }
    }
    const uint64_t before = mTimingGlobalTime(core->timing);
    core->step(core);
    const uint64_t spent = mTimingGlobalTime(core->timing) - before;
    if (!counted || !inside)
      continue;
    total += spent;
    call += spent;
    auto it = std::upper_bound(symbols.begin(), symbols.end(), pc,
                               [](uint32_t a, const Symbol& s) { return a < s.address; });
    Symbol* s = nullptr;
    if (it != symbols.begin()) {
      --it;
      if (pc < it->address + it->size)
        s = &*it;
    }
    if (s) {
      s->cycles += spent;
      s->now += spent;
      if (detailName && s->name == detailName)
        detail[pc] += spent;
      if (s != last && pc == s->address)
        ++s->entries;
    } else {
      const char* region = pc < 0x02000000   ? "(bios)"
                           : pc < 0x03000000 ? "(ewram)"
                           : pc < 0x04000000 ? "(iwram)"
                                             : "(rom)";
      regions[region] += spent;
    }
    last = s;
  }
  const double counted = frames + 1.0 - first;
  std::vector<const Symbol*> used;
  for (const Symbol& s : symbols)
    if (s.cycles != 0)
      used.push_back(&s);
  std::sort(used.begin(), used.end(),
            [](const Symbol* a, const Symbol* b) { return a->cycles > b->cycles; });
  printf("%-34s %12s %10s  (frames %u to %u, %.0f cycles a frame)\n", "function",
         "cycles/frame", "calls/frame", first, frames, total / counted);
  for (const Symbol* s : used)
    printf("%-34s %12.1f %10.2f\n", s->name.c_str(), s->cycles / counted, s->entries / counted);
  for (const auto& region : regions)
    printf("%-34s %12.1f\n", region.first.c_str(), region.second / counted);
  if (!within.empty() && largestCall != 0) {
    printf("\nthe largest call of %s, in frame %u: %llu cycles\n", within.c_str(),
           largestFrame + 1, static_cast<unsigned long long>(largestCall));
    std::sort(used.begin(), used.end(),
              [](const Symbol* a, const Symbol* b) { return a->largest > b->largest; });
    for (const Symbol* s : used)
      if (s->largest != 0)
        printf("%-34s %12llu\n", s->name.c_str(), static_cast<unsigned long long>(s->largest));
  }
  for (const auto& d : detail)
    printf("  %08x %10.1f\n", d.first, d.second / counted);
  core->deinit(core);
  return 0;
}
