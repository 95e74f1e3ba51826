// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dispatch/ThreadChecks.h"

#include <cstdio>
#include <cstdlib>

namespace Dispatch::detail {

// Reports a failed thread check on standard error, then aborts; an empty name drops its separating
// space too.
void threadContractBroken(const char* required, const std::string& name, const SourceLocation& where) {
  std::fprintf(stderr, "%s:%u: %s must run on %s%s%s\n", where.file, where.line, where.function, required,
               name.empty() ? "" : " ", name.c_str());
  // Returning here would break the declaration's noreturn promise.
  std::abort();
}

}  // namespace Dispatch::detail
