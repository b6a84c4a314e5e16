# The server library vekorasrvr: the objects of base/system, dblayer/oci8 and server/svrsys.
# vek_server_objs carries the same objects for test programs, which also reach the hidden
# (unexported) functions.
add_library(vek_server_objs INTERFACE)
set(VEK_SERVER_OBJECT_LIBS vek_base)
foreach(lib IN ITEMS vek_dblayer vek_svrsys)
  if(TARGET ${lib})
    list(APPEND VEK_SERVER_OBJECT_LIBS ${lib})
  endif()
endforeach()
# Objects of an OBJECT library reach only direct dependents, so hand them over as sources.
foreach(lib IN LISTS VEK_SERVER_OBJECT_LIBS)
  target_sources(vek_server_objs INTERFACE $<TARGET_OBJECTS:${lib}>)
  target_link_libraries(vek_server_objs INTERFACE $<TARGET_PROPERTY:${lib},INTERFACE_LINK_LIBRARIES>)
  target_include_directories(vek_server_objs INTERFACE
    $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
endforeach()

add_library(vekorasrvr SHARED)
target_link_libraries(vekorasrvr PRIVATE ${VEK_SERVER_OBJECT_LIBS})
target_link_options(vekorasrvr PRIVATE ${VEK_SHARED_LINK_OPTIONS}
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/vekorasrvr.map)
set_property(TARGET vekorasrvr APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/vekorasrvr.map)
