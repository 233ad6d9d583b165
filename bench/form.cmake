# Included by bench/CMakeLists.txt: the main window at a full warehouse, against the test server.
if(TARGET qv_marvik AND TARGET qv_test_support)
    add_executable(form_bench ${CMAKE_CURRENT_LIST_DIR}/form_bench.cpp)
    target_link_libraries(form_bench PRIVATE qv_alloc qv_marvik qv_test_support benchmark::benchmark Qt6::Test PkgConfig::SQLITE3)
    get_filename_component(QV_FORM_BENCH_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
    target_compile_definitions(form_bench PRIVATE QV_BENCH_SOURCE_DIR="${QV_FORM_BENCH_ROOT}")
endif()
