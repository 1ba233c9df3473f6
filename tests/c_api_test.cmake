# The C interface from plain C99, against the shared library, strict about the header. Needs
# no GoogleTest, so the Windows build makes it too, for running under wine.
find_package(Threads REQUIRED)
add_executable(c_api_test ${CMAKE_CURRENT_LIST_DIR}/c_api_test.c)
target_link_libraries(c_api_test PRIVATE lzss::shared Threads::Threads)
set_target_properties(c_api_test PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(c_api_test PRIVATE -Wall -Wextra -Werror -pedantic)
if(LZSS_SANITIZE)
  target_compile_options(c_api_test PRIVATE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(c_api_test PRIVATE -fsanitize=address,undefined)
endif()
if(LZSS_TSAN)
  target_compile_options(c_api_test PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(c_api_test PRIVATE -fsanitize=thread)
endif()
