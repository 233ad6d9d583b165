# Included by bench/CMakeLists.txt: connecting and listing account sets, beside tsql.
if(TARGET qv_test_support)
    add_executable(connect_bench ${CMAKE_CURRENT_LIST_DIR}/connect_bench.cpp)
    target_link_libraries(connect_bench PRIVATE qv_alloc qv_ado qv_test_support benchmark::benchmark)
endif()
