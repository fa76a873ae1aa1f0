// Takes the place of src/header_file.cc in the fuzz build. Putting the file
// in place does not depend on the module, while the file system took a
// large share of every run; so the text goes to memory instead, through a
// stream that appends to gHeaderText and keeps its storage from run to run.
#include "header_in_memory.h"

#include <cstdio>
#include <cstdlib>

#include "header_writer.h"

std::string gHeaderText;
bool gHeaderWritten;

namespace {

ssize_t Append(void*, const char* bytes, size_t count) {
  gHeaderText.append(bytes, count);
  return static_cast<ssize_t>(count);
}

}  // namespace

void WriteHeaderFile(const char*) {
  gHeaderText.clear();
  cookie_io_functions_t functions = {nullptr, Append, nullptr, nullptr};
  FILE* out = fopencookie(nullptr, "w", functions);
  if (!out)
    abort();
  // The writer hands over blocks of its own; no second buffer in between.
  setvbuf(out, nullptr, _IONBF, 0);
  WriteHeaderText(out);
  fclose(out);
  gHeaderWritten = true;
}
