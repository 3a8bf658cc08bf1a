# Warnings are errors-in-waiting: the tree keeps them at zero.
add_compile_options(-Wall -Wextra -Wpedantic)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports false positives from libstdc++ internals at -O2 with std::expected/variant.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
  # GCC 12 inlines the frame allocation of a coroutine awaited in the same file
  # and then warns that the frame's own operator delete frees it; the frame is
  # allocated and freed by the same Asio allocator.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
  if(TARNIX_UNITY)
    # In a batch, a header's template instantiated with one file's internal
    # type looks to GCC like a header type using an anonymous namespace.
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endif()
if(TARNIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 offers std::expected only when __cpp_concepts reports C++20's
  # final value; clang 16 implements what it needs but reports the older one.
  # A wrapper of <expected> raises the value for that header alone (cmake/clang).
  include_directories(BEFORE SYSTEM ${CMAKE_SOURCE_DIR}/cmake/clang)
endif()
if(TARNIX_FUZZ)
  # Instrument every library for coverage feedback; only the targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
