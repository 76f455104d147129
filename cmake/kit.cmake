# Helpers that build one tool for each platform from the same sources.

set(KIT_SIM_DIR ${CMAKE_BINARY_DIR}/sim)
set(KIT_LINUX_DIR ${CMAKE_BINARY_DIR}/linux)
set(KIT_TOOL_INCLUDES ${CMAKE_SOURCE_DIR}/pcilib ${CMAKE_SOURCE_DIR}/platform ${CMAKE_SOURCE_DIR}/kitpci)

# The simulated programs start thousands of times in a test run: with the
# C++ runtime linked in, a start loads no libstdc++ (sanitizer builds keep
# theirs).
if(NOT KIT_SANITIZE)
  set(KIT_SIM_LINK_OPTIONS -static-libstdc++ -static-libgcc)
endif()

# add_version_option(TARGET PROGRAM VERSION): `PROGRAM --version` prints
# PROGRAM's own VERSION and the kit's, before anything else of it runs
# (platform/host/version_option.h); then the program judges the settings
# it reads, named as its build folder and PROGRAM ("linux/kepmora" for a
# target linux_*, else "sim/kepmora"; platform/host/settings.h).
function(add_version_option target program version)
  set(KIT_PROGRAM ${program})
  if(target MATCHES "^linux_")
    set(KIT_PROGRAM_ID linux/${program})
  else()
    set(KIT_PROGRAM_ID sim/${program})
  endif()
  set(KIT_PROGRAM_VERSION ${version})
  set(entry ${CMAKE_BINARY_DIR}/version/${target}.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/platform/host/version_entry.cpp.in ${entry} @ONLY)
  target_sources(${target} PRIVATE ${entry})
  target_link_libraries(${target} PRIVATE host_version)
endfunction()

# add_sim_program(NAME SOURCES...): the tool bound to the simulated fixture,
# built as build/sim/NAME.
function(add_sim_program name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${KIT_TOOL_INCLUDES})
  target_link_libraries(${name} PRIVATE sim_backend host_seam)
  target_link_options(${name} PRIVATE ${KIT_SIM_LINK_OPTIONS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KIT_SIM_DIR})
endfunction()

# add_linux_program(NAME SOURCES...): the tool on this machine's own PCI
# functions and serial ports, built as build/linux/NAME (target linux_NAME).
function(add_linux_program name)
  add_executable(linux_${name} ${ARGN})
  target_include_directories(linux_${name} PRIVATE ${KIT_TOOL_INCLUDES})
  target_link_libraries(linux_${name} PRIVATE linux_start host_seam)
  set_target_properties(linux_${name} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${KIT_LINUX_DIR})
endfunction()

# add_kit_program(SIMNAME DOSNAME VERSION SOURCES...): a tool for every
# platform; VERSION is the program's own, which its banner carries and
# --version prints on the host.
function(add_kit_program simname dosname version)
  add_sim_program(${simname} ${ARGN})
  add_version_option(${simname} ${simname} ${version})
  if(TARGET linux_backend)
    add_linux_program(${simname} ${ARGN})
    add_version_option(linux_${simname} ${simname} ${version})
  endif()
  add_dos_program(${dosname} ${ARGN} INCLUDES ${CMAKE_SOURCE_DIR}/kitpci)
endfunction()
