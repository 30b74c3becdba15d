// Kavo holds a descriptor per terminal, pipe, watch and folder it walks;
// the usual desktop soft limit of 1,024 is met by an ordinary project.
// Raised at start to the hard limit, as servers and IDEs do.
#pragma once

#include <sys/resource.h>

namespace kavo {

// Sets the soft limit of open files to the hard one and answers the soft
// limit in force afterwards.
rlim_t raise_open_file_limit();

// The soft limit before it was raised, which a child gets back (programs
// that use select() meet no descriptor above 1,024); 0 when it never was.
// Async-signal-safe.
rlim_t open_file_limit_before_raise() noexcept;

}  // namespace kavo
