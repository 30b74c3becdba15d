// Takes <count> ticket numbers from the project at <root>, printing each
// on a line of its own: the other half of the two-process counter test.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/allocator.hpp"
#include "domain/project.hpp"
#include "infrastructure/issues/counter.hpp"

int main(int argc, char** argv) {
  kavo::keep_freed_memory();
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <project root> <count>\n", argv[0]);
    return 2;
  }
  auto root = kavo::domain::ProjectPath::create(argv[1]);
  int count = 0;
  std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), count);
  if (!root || count <= 0) return 2;
  kavo::infrastructure::issues::FsIssueNumberAllocator allocator;
  for (int i = 0; i < count; ++i) {
    auto number = allocator.allocate_next(*root);
    if (!number) {
      std::fprintf(stderr, "%s\n", number.error().message().c_str());
      return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(*number));
  }
  return 0;
}
