# fetchwick_query: the update state, the message texts and the update-server exchange.
add_library(fetchwick_query STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/update_state.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/messages.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/update_query.cpp)
target_include_directories(fetchwick_query PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(fetchwick_query PUBLIC zq_net)
