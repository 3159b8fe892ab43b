// Property checks for the fuzz targets. A broken property aborts, which libFuzzer records as a
// crash together with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

[[noreturn]] inline void Fail(const char* condition, const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: property broken: %s (%s)\n", file, line, what, condition);
    std::abort();
}

}  // namespace fuzzsupport

#define FUZZ_CHECK(condition, what) \
    ((condition) ? static_cast<void>(0) : ::fuzzsupport::Fail(#condition, what, __FILE__, __LINE__))
