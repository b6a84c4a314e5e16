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
target_link_libraries(vek_server_objs INTERFACE ${VEK_SERVER_OBJECT_LIBS})

add_library(vekorasrvr SHARED)
target_link_libraries(vekorasrvr PRIVATE ${VEK_SERVER_OBJECT_LIBS})
target_link_options(vekorasrvr PRIVATE ${VEK_SHARED_LINK_OPTIONS})
