# Our own targets build with strict warnings turned into errors; third-party headers are system headers.
function(quorvel_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Werror
    # GCC 12 reports -Wrestrict falsely for std::string concatenation in optimised builds (GCC bug 105329).
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
endfunction()
