#include "Dispatch/ThreadChecks.h"

#include <cstdio>
#include <cstdlib>

namespace Dispatch::detail {

void threadContractBroken(const char* required, const std::string& name, const std::source_location& where) {
  std::fprintf(stderr, "%s:%u: %s must run on %s%s%s\n", where.file_name(), static_cast<unsigned>(where.line()),
               where.function_name(), required, name.empty() ? "" : " ", name.c_str());
  std::abort();
}

}  // namespace Dispatch::detail
