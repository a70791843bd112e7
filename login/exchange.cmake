# The login request and answer, without Qt, so pellorctl and the fuzzers read answers exactly as the
# login window does.
add_library(pellor_login_exchange STATIC ${CMAKE_CURRENT_LIST_DIR}/LoginExchange.cpp)
target_include_directories(pellor_login_exchange PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pellor_login_exchange PUBLIC pellor_core)
