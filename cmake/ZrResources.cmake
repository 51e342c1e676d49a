# zr_add_resources(TARGET RC_FILE [INCLUDES folder...])
# Compiles a .rc file with scripts/rc/zr_rc.py into a C++ source that
# registers its resources with the platform layer when TARGET's module
# starts, and adds that source to TARGET.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(zr_add_resources target rc_file)
  cmake_parse_arguments(ARG "" "" "INCLUDES" ${ARGN})
  get_filename_component(rc_abs ${rc_file} ABSOLUTE)
  get_filename_component(rc_name ${rc_file} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${rc_name}_rc.cpp)
  set(includes)
  foreach(dir ${ARG_INCLUDES})
    list(APPEND includes -I ${dir})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/rc/zr_rc.py
            ${rc_abs} ${out} ${out}.d ${includes}
    DEPENDS ${rc_abs} ${CMAKE_SOURCE_DIR}/scripts/rc/zr_rc.py
    DEPFILE ${out}.d
    COMMENT "Compiling resources ${rc_file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
