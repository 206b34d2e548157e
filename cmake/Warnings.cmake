# Project-wide warnings. Third-party headers come in as system headers and are not affected.
add_compile_options(
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wcast-qual -Wformat=2 -Wimplicit-fallthrough
    # State machines switch over enums: every value must be handled or defaulted on purpose.
    -Wswitch-enum)
if(T6420_WERROR)
    add_compile_options(-Werror)
endif()
if(T6420_SANITIZE)
    add_compile_options(-fsanitize=${T6420_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${T6420_SANITIZE})
endif()
if(T6420_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "T6420_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++")
    endif()
    # Every library gets the fuzzer's coverage, so that it sees into the parsers and not only
    # into the harness; the harnesses alone link libFuzzer itself (tests/fuzz).
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O2 reports inserting into a vector made from an initializer list as an access
    # out of bounds (GCC bug 107852). The sanitizer build checks bounds at run time instead.
    add_compile_options(-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
    # GCC 12 at -O3 (Release) reports "literal + std::string" as an overlapping copy (GCC bug
    # 105651).
    add_compile_options(-Wno-restrict)
endif()
