# Warning and sanitizer flags, applied per target.
function(lzss_target_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Wnon-virtual-dtor -Wold-style-cast)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang's -Wconversion also flags sign changes, which gcc's leaves out for C++; keep
    # the same set of warnings for both compilers.
    target_compile_options(${target} PRIVATE -Wno-sign-conversion)
  endif()
  if(LZSS_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(LZSS_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(LZSS_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()
