# Included by bench/CMakeLists.txt: the workbook export benchmark.
add_executable(xls_export_bench ${CMAKE_CURRENT_LIST_DIR}/xls_export_bench.cpp)
target_link_libraries(xls_export_bench PRIVATE qv_alloc qv_xls benchmark::benchmark)
get_filename_component(QV_XLS_BENCH_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
target_compile_definitions(xls_export_bench PRIVATE QV_SOURCE_DIR="${QV_XLS_BENCH_ROOT}")
