// Linked into kelvo_alloc_fault only: the converter with an array allocator
// that can be made to fail. The converter allocates with
// `new (std::nothrow) T[n]` alone; when KELVO_FAIL_ALLOCATION=N is set, the
// Nth such call returns null, so the fault tests can reach the check after
// every allocation in turn. Every array form of new and delete is replaced
// and forwards to malloc and free, so memory from one never reaches the
// other kind (a sanitizer build would report that as a mismatch).
#include <cstdlib>
#include <new>

namespace {

// 0 when no allocation is to fail.
unsigned long FailingCall() {
  static const unsigned long failing = [] {
    const char* text = std::getenv("KELVO_FAIL_ALLOCATION");
    return text ? std::strtoul(text, nullptr, 10) : 0ul;
  }();
  return failing;
}

unsigned long sNothrowArrayCalls;

void* Allocate(std::size_t size) {
  return std::malloc(size ? size : 1);
}

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (++sNothrowArrayCalls == FailingCall())
    return nullptr;
  return Allocate(size);
}

void* operator new[](std::size_t size) {
  if (void* memory = Allocate(size))
    return memory;
  throw std::bad_alloc();
}

void operator delete[](void* memory) noexcept {
  std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
