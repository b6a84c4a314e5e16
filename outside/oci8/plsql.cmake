# The PL/SQL translator of the database stand-in, as a static library that the oci8 library
# links. Included once, from wherever the first user of it is defined.
include_guard(GLOBAL)
add_library(oci8_plsql STATIC
  ${CMAKE_CURRENT_LIST_DIR}/plsql.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plsql_block.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plsql_ddl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plsql_expr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plsql_lexer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plsql_adapter.cpp)
target_link_libraries(oci8_plsql PRIVATE vek_options)
set_target_properties(oci8_plsql PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Embedded SQL goes through the stand-in's SQL translator.
target_link_libraries(oci8_plsql PRIVATE oci8_sql)
