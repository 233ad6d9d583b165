# Included by bench/CMakeLists.txt: the local store at a full warehouse (32,767 rows).
add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp)
target_link_libraries(store_bench PRIVATE qv_alloc qv_ado benchmark::benchmark PkgConfig::SQLITE3)
get_filename_component(QV_STORE_BENCH_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
target_compile_definitions(store_bench PRIVATE QV_SOURCE_DIR="${QV_STORE_BENCH_ROOT}")
