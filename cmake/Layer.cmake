# Platform code lives only in files named *_posix.cpp or *_win32.cpp (tests: *_posix_test.cpp,
# *_win32_test.cpp); a build compiles those of its own OS and never the others.
function(t6420_platform_filter var)
    if(WIN32)
        list(FILTER ${var} EXCLUDE REGEX "_posix(_test)?\\.cpp$")
    else()
        list(FILTER ${var} EXCLUDE REGEX "_win32(_test)?\\.cpp$")
    endif()
    set(${var} ${${var}} PARENT_SCOPE)
endfunction()

# One static library per layer folder. Sources are picked up from the folder (and the
# sub-folders given), so adding a file needs no edit here.
function(t6420_layer name dir)
    cmake_parse_arguments(L "" "" "SUBDIRS;DEPS" ${ARGN})
    set(globs ${dir}/*.cpp)
    foreach(sub IN LISTS L_SUBDIRS)
        list(APPEND globs ${dir}/${sub}/*.cpp)
    endforeach()
    file(GLOB srcs CONFIGURE_DEPENDS ${globs})
    list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
    t6420_platform_filter(srcs)
    if(srcs)
        add_library(${name} STATIC ${srcs})
        set(scope PUBLIC)
    else()
        add_library(${name} INTERFACE)  # a layer that has only headers so far
        set(scope INTERFACE)
    endif()
    t6420_own_includes(${name} ${scope} ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    target_link_libraries(${name} ${scope} ${L_DEPS})
endfunction()

# A library's include path holds only its own folder; the layers below come with what it links.
# Neither src/ nor the repository root is on it, so an include that points upward or sideways
# does not compile. The folder is reached through a link in the build tree, so that includes
# keep their "<layer>/<file>.h" form.
function(t6420_own_includes target scope folder)
    get_filename_component(layer ${folder} NAME)
    set(root ${PROJECT_BINARY_DIR}/include/${target})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${folder} ${root}/${layer} SYMBOLIC)
    target_include_directories(${target} ${scope} ${root})
endfunction()

# One test binary per test folder, linked against the libraries given. SERIAL: each of its tests
# runs with no other test beside it.
function(t6420_tests name dir)
    # SERIAL_CASES: a gtest filter of cases that run with nothing beside them (a simulator thread
    # that must answer within a bus's slot time), the rest in parallel as usual.
    cmake_parse_arguments(T "SERIAL" "SERIAL_CASES" "DEPS;ENV" ${ARGN})
    set(serial FALSE)
    if(T_SERIAL)
        set(serial TRUE)
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    t6420_platform_filter(srcs)
    if(NOT srcs)
        return()
    endif()
    add_executable(${name} ${srcs})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    # Tests find the samples and man pages from here: __FILE__ may be relative (ccache's base_dir).
    target_compile_definitions(${name} PRIVATE T6420_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(CMAKE_CROSSCOMPILING)
        # Under Wine each start costs a second: one CTest test per binary, not per case.
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}" TIMEOUT 600
                                                RUN_SERIAL ${serial})
    elseif(T_SERIAL_CASES)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${T_SERIAL_CASES}"
                             PROPERTIES ENVIRONMENT "${T_ENV}" RUN_SERIAL TRUE)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${T_SERIAL_CASES}"
                             PROPERTIES ENVIRONMENT "${T_ENV}" RUN_SERIAL ${serial})
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                             PROPERTIES ENVIRONMENT "${T_ENV}" RUN_SERIAL ${serial})
    endif()
endfunction()
