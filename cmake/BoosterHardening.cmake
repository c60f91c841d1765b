# Hardening of the programs, as Debian's own packages are built: fortified libc calls, a
# stack protector, read-only relocations bound at start (BINDNOW) and position-independent
# executables. The MinGW build gets what its linker offers without extra run-time DLLs
# (ASLR with high entropy, DEP); its libssp would have to be shipped beside the programs.
# The sanitizer and fuzz builds keep their own instrumentation.
if(MSVC OR BOOSTER_SANITIZE OR BOOSTER_FUZZ)
  return()
endif()

if(WIN32)
  add_link_options(-Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
  return()
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
# Fortification needs the optimiser; a Debug build would only warn about it.
add_compile_options(-fstack-protector-strong -fstack-clash-protection
                    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro -Wl,-z,now)
