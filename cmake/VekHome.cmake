# Builds the installation tree VEKHOME under the build directory from home/ in the source
# tree: bin/, etc/, lib/, locale/msg/, locale/codepage/. Host programs add themselves to bin/.
set(VEK_HOME_DIR ${CMAKE_BINARY_DIR}/vekhome)
file(GLOB_RECURSE VEK_HOME_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/home
     ${CMAKE_SOURCE_DIR}/home/*)
list(FILTER VEK_HOME_FILES EXCLUDE REGEX "(^|/)(README\\.md|\\.keep)$")
set(VEK_HOME_OUTPUTS)
foreach(f IN LISTS VEK_HOME_FILES)
  add_custom_command(OUTPUT ${VEK_HOME_DIR}/${f}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/home/${f} ${VEK_HOME_DIR}/${f}
    DEPENDS ${CMAKE_SOURCE_DIR}/home/${f})
  list(APPEND VEK_HOME_OUTPUTS ${VEK_HOME_DIR}/${f})
endforeach()
add_custom_target(vekhome ALL DEPENDS ${VEK_HOME_OUTPUTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VEK_HOME_DIR}/bin ${VEK_HOME_DIR}/etc
          ${VEK_HOME_DIR}/lib ${VEK_HOME_DIR}/locale/msg ${VEK_HOME_DIR}/locale/codepage)

# vek_home_program(target): the program also lands in VEKHOME/bin.
function(vek_home_program target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VEK_HOME_DIR}/bin
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${VEK_HOME_DIR}/bin/)
endfunction()

# vek_home_library(target): the shared library also lands in VEKHOME/lib.
function(vek_home_library target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VEK_HOME_DIR}/lib
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${VEK_HOME_DIR}/lib/)
endfunction()

# cmake --install: the installation tree under the prefix (bin/, etc/, lib/, locale/), the
# host programs finding the libraries beside them in lib/.
function(vek_install_home)
  set(programs)
  foreach(p IN ITEMS vekinit valmond valwork vektable vekraster shp2vek)
    if(TARGET ${p})
      list(APPEND programs ${p})
    endif()
  endforeach()
  set(libraries)
  foreach(l IN ITEMS vekorasrvr vekgeom vekproj oci8 win32 vekapi vekshape vekfeat vekbase)
    if(TARGET ${l})
      list(APPEND libraries ${l})
    endif()
  endforeach()
  set_target_properties(${programs} ${libraries} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
  install(TARGETS ${programs} RUNTIME DESTINATION bin)
  install(TARGETS ${libraries} LIBRARY DESTINATION lib)
  install(DIRECTORY ${VEK_HOME_DIR}/etc ${VEK_HOME_DIR}/locale DESTINATION .)
endfunction()
