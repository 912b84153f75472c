# Options every target of the suite links, as INTERFACE targets so that each
# target states what it takes instead of inheriting global flags.

# Warnings, optionally fatal (CI turns that on).
# GCC 12 at -O3 reports impossible overlapping copies inside std::string's
# operator+, assignment and map<string, ...>::operator[] (GCC bug 105651);
# that one false positive is silenced for GCC.
add_library(bench-warnings INTERFACE)
target_compile_options(bench-warnings INTERFACE -Wall -Wextra -Wpedantic
                       $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
                       $<$<BOOL:${BENCH_WARNINGS_AS_ERRORS}>:-Werror>)

# Floating point exactly as written: no fused multiply-add, and none of the
# value-changing optimisations (fast-math and its reassociation, or code
# tuned to the build host) that would reorder the additions whose digits
# are printed.
add_library(bench-exact-fp INTERFACE)
target_compile_options(bench-exact-fp INTERFACE -ffp-contract=off)
target_compile_features(bench-exact-fp INTERFACE cxx_std_20)

add_library(bench-options INTERFACE)
target_link_libraries(bench-options INTERFACE bench-warnings bench-exact-fp)

# Extra flags for sanitizer builds, passed by a preset.
set(BENCH_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
if(BENCH_SANITIZE)
  target_compile_options(bench-options INTERFACE -fsanitize=${BENCH_SANITIZE}
                         -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(bench-options INTERFACE -fsanitize=${BENCH_SANITIZE})
  # GCC 12 reports false maybe-uninitialized warnings inside libstdc++
  # (std::function in <regex>) once sanitizer instrumentation is on.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(bench-options INTERFACE -Wno-maybe-uninitialized)
  endif()
endif()

set(CMAKE_CXX_EXTENSIONS OFF)
