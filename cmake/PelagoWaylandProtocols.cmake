# SPDX-License-Identifier: GPL-3.0-or-later
# pelago_wayland_protocols(<target> <protocol>...): generates the client header and code of each
# Wayland protocol description named (its file name without .xml, looked up in the folders of the
# descriptions Debian installs with librust-wayland-protocols-dev) with wayland-scanner, compiles the
# code into <target> (generated C, without the project's warning options or precompiled headers) and puts the headers on
# its include path.
function(pelago_wayland_protocols target)
  find_program(WAYLAND_SCANNER wayland-scanner)
  if(NOT WAYLAND_SCANNER)
    message(FATAL_ERROR "wayland-scanner is missing; install it with: apt-get install libwayland-bin")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-protocols)
  set(sources)
  foreach(protocol ${ARGN})
    file(GLOB_RECURSE xml /usr/share/cargo/registry/wayland-protocols-*/${protocol}.xml)
    if(NOT xml)
      message(FATAL_ERROR "The Wayland protocol description ${protocol}.xml is missing; "
                          "install it with: apt-get install librust-wayland-protocols-dev")
    endif()
    list(SORT xml COMPARE NATURAL)
    list(GET xml -1 xml)
    add_custom_command(
      OUTPUT ${dir}/${protocol}-client-protocol.h ${dir}/${protocol}-protocol.c
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${dir}/${protocol}-client-protocol.h
      COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${dir}/${protocol}-protocol.c
      DEPENDS ${xml}
      COMMENT "Generating the Wayland ${protocol} client code"
      VERBATIM)
    # C: no share in a target's C++ precompiled header.
    set_source_files_properties(${dir}/${protocol}-protocol.c PROPERTIES COMPILE_OPTIONS "-w" SKIP_PRECOMPILE_HEADERS ON)
    list(APPEND sources ${dir}/${protocol}-client-protocol.h ${dir}/${protocol}-protocol.c)
  endforeach()
  target_sources(${target} PRIVATE ${sources})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
