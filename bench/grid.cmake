# Included by bench/CMakeLists.txt: the data-aware grid over a full warehouse (32,767 rows).
if(TARGET qv_vcl)
    add_executable(grid_paint_bench ${CMAKE_CURRENT_LIST_DIR}/grid_paint_bench.cpp)
    target_include_directories(grid_paint_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests/db)
    target_link_libraries(grid_paint_bench PRIVATE qv_alloc qv_vcl benchmark::benchmark)
endif()
