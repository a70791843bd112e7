add_executable(bench_datafile ${CMAKE_CURRENT_LIST_DIR}/DataFileBench.cpp)
target_link_libraries(bench_datafile PRIVATE pellor_data)
