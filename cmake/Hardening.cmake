# The hardening Debian builds its packages with (dpkg-buildflags with hardening=+all on Debian 12:
# fortify, stackprotectorstrong, format, relro, bindnow; PIE is the compiler's default there).
# Linux only: mingw-w64 would need libssp for the first two, and PE has no RELRO.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

check_cxx_compiler_flag(-fstack-protector-strong T6420_HAS_STACK_PROTECTOR)
if(T6420_HAS_STACK_PROTECTOR)
    add_compile_options(-fstack-protector-strong)
endif()
# -Wformat=2 (Warnings.cmake) already warns; a user's build without T6420_WERROR still stops.
add_compile_options(-Werror=format-security)

# Relocations resolved at start and then read-only: no writable GOT to overwrite.
check_linker_flag(CXX "LINKER:-z,relro,-z,now" T6420_HAS_BINDNOW)
if(T6420_HAS_BINDNOW)
    add_link_options("LINKER:-z,relro,-z,now")
endif()

# glibc's checked string and I/O calls. They need optimisation (without it glibc warns, and
# -Werror fails the build), so only the optimised configurations get them. A compiler or
# CXXFLAGS that defines _FORTIFY_SOURCE already is left alone: a second definition is a
# warning too. The sanitizers do not see into the checked calls (google/sanitizers#247) and
# check the same accesses better, so their builds go without.
set(CMAKE_REQUIRED_FLAGS -O2)
check_cxx_source_compiles("
#ifdef _FORTIFY_SOURCE
#error _FORTIFY_SOURCE is already defined
#endif
int main() { return 0; }" T6420_FORTIFY_UNSET)
unset(CMAKE_REQUIRED_FLAGS)
if(T6420_FORTIFY_UNSET AND NOT T6420_SANITIZE AND NOT T6420_FUZZ)
    add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
