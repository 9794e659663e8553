# Linked without PIE, so that the addresses callgrind reports are the ones in
# the driver's disassembly.
add_executable(engine_ops_driver ${CMAKE_CURRENT_LIST_DIR}/driver.cpp)
target_link_libraries(engine_ops_driver PRIVATE bench)
target_link_options(engine_ops_driver PRIVATE -no-pie)
