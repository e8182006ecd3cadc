# Our own targets build with these warnings; call kodr_warnings(target). KODR_WERROR makes
# them errors: on in the presets and CI, off for whoever builds or packages kodr with a
# compiler that warns about something new.
option(KODR_WERROR "Treat compiler warnings as errors" OFF)

function(kodr_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  # GCC 12 at -O3 takes the copies inside libstdc++'s "text" + std::string for
  # overlapping ones (GCC bug 105329); those reports say nothing about our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(KODR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
